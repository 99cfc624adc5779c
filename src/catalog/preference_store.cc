#include "catalog/preference_store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace gavelry {

PreferenceStore::PreferenceStore(std::filesystem::path file, Logger &log)
    : file_(std::move(file)), log_(log) {
  std::error_code ec;
  const auto status = std::filesystem::status(file_, ec);
  if (!std::filesystem::exists(status)) return; // first start
  if (!std::filesystem::is_regular_file(status)) {
    // A folder or a device in its place: nothing to read, and writes will
    // fail and be logged; the program still starts.
    log_.write("Preferences are not a file, using defaults: " + file_.string());
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    log_.write("Preferences cannot be read, using defaults: " + file_.string());
    return;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    // Kept aside before the defaults are written over it, so a hand edit
    // gone wrong can be mended.
    const std::filesystem::path aside = file_.string() + ".bad";
    std::filesystem::rename(file_, aside, ec);
    log_.write("Preferences unreadable, using defaults" +
               (ec ? ": " + file_.string() : "; kept as " + aside.string()));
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
  int error = out ? 0 : errno;
  bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out) {
    written = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0 && written;
    if (!written && error == 0) error = errno;
    written = std::fclose(out) == 0 && written;
  }
  if (written) {
    std::filesystem::rename(temporary, file_, ec);
    if (ec) error = ec.value();
  }
  if (written && !ec) {
    writeFailure_.reset();
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  if (error == 0) error = EIO;
  std::error_code status;
  const std::string reason = std::filesystem::is_directory(file_, status)
                                 ? "a folder has its name"
                                 : std::generic_category().message(error);
  const std::string failure = file_.string() + " cannot be written (" + reason + ")";
  if (writeFailure_ != failure) log_.write("Preferences not saved: " + failure);
  writeFailure_ = failure;
}

} // namespace gavelry
