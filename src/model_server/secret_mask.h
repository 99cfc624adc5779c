#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace gavelry {

// Keeps an API key out of what the service writes or answers. A backend may
// quote the key changed (upper case, cut short), and a model may repeat it,
// so any run of kMaskedRun or more of its characters, in any case, is
// masked; a key shorter than that, wherever it stands whole.
class SecretMask {
public:
  static constexpr std::size_t kMaskedRun = 8;
  static constexpr std::string_view kMask = "[API key]";

  // An empty secret masks nothing.
  explicit SecretMask(std::string_view secret);

  std::string apply(std::string_view text) const;
  // Every text in `value`, names of members too.
  nlohmann::json applyToTexts(const nlohmann::json &value) const;

private:
  std::size_t run_ = 0;     // the length of a masked run; 0: mask nothing
  std::string lowerSecret_; // owns the texts `runs_` views
  std::unordered_set<std::string_view> runs_;
};

} // namespace gavelry
