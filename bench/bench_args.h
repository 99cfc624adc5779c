#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gavelry {

// A bench's command line: "--name value" pairs from the first argument on,
// a name given twice meaning its last value, a lone last word ignored.
class BenchArgs {
public:
  BenchArgs(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2)
      pairs_.emplace_back(argv[i], argv[i + 1]);
  }

  // Whether every name given is one of `known`.
  bool onlyNames(std::initializer_list<std::string_view> known) const {
    for (const auto &[name, value] : pairs_) {
      bool found = false;
      for (const std::string_view one : known)
        found = found || name == one;
      if (!found) return false;
    }
    return true;
  }

  std::optional<std::string> text(std::string_view name) const {
    std::optional<std::string> last;
    for (const auto &[given, value] : pairs_)
      if (given == name) last = value;
    return last;
  }

  // The value as atoi/atof read it, or `otherwise` when the name is not given.
  int number(std::string_view name, int otherwise) const {
    const auto value = text(name);
    return value ? std::atoi(value->c_str()) : otherwise;
  }
  double decimal(std::string_view name, double otherwise) const {
    const auto value = text(name);
    return value ? std::atof(value->c_str()) : otherwise;
  }

private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

} // namespace gavelry
