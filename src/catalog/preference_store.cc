#include "catalog/preference_store.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace gavelry {

PreferenceStore::PreferenceStore(std::filesystem::path file, Logger &log)
    : file_(std::move(file)), log_(log) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return; // first start
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    log_.write("Preferences unreadable, using defaults: " + file_.string());
    return;
  }
  for (const auto &[key, value] : parsed.items()) {
    if (value.is_string()) values_[key] = value.get<std::string>();
  }
}

std::optional<std::string> PreferenceStore::get(const std::string &key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void PreferenceStore::set(const std::string &key, std::string value) {
  values_[key] = std::move(value);
  writeFile();
}

void PreferenceStore::writeFile() {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const std::filesystem::path temporary = file_.string() + ".tmp";
  const std::string text =
      nlohmann::json(values_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  FILE *out = std::fopen(temporary.c_str(), "wb");
  bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out) {
    written = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0 && written;
    written = std::fclose(out) == 0 && written;
  }
  if (written) std::filesystem::rename(temporary, file_, ec);
  if (!written || ec) {
    log_.write("Preferences not saved: cannot write " + file_.string());
    std::filesystem::remove(temporary, ec);
  }
}

} // namespace gavelry
