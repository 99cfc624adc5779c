#include "catalog/preference_store.h"

#include "base/atomic_file.h"
#include "base/boundary.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <iterator>
#include <system_error>

namespace gavelry {
PreferenceStore::PreferenceStore(std::filesystem::path file, Logger &log, EventLoop &loop)
    : file_(std::move(file)), log_(log), loop_(loop) {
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
  const auto found = values_.find(key);
  if (found != values_.end() && found->second == value) return;
  values_[key] = std::move(value);
  if (timer_) loop_.cancelTimer(*timer_);
  timer_ = loop_.startTimer(kWriteDelay, [this] {
    timer_.reset();
    startWrite();
  });
}

void PreferenceStore::startWrite() {
  std::string text =
      nlohmann::json(values_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // One thread, in order: the last write holds the newest values.
  writer_.submit([this, text = std::move(text)] { writeFile(text); });
}

// On the writing thread: the whole file, atomically. Only the outcome goes
// back to the loop.
void PreferenceStore::writeFile(const std::string &text) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::optional<std::string> failure;
  if (const Status written = replaceFileContents(file_, text, 0666); !written.ok()) {
    std::error_code status;
    const std::string reason = std::filesystem::is_directory(file_, status)
                                   ? "a folder has its name"
                                   : written.error().message;
    failure = file_.string() + " cannot be written (" + reason + ")";
    if (lastLogged_ != failure) log_.write("Preferences not saved: " + *failure);
  }
  lastLogged_ = failure;
  loop_.post([this, life = lifetime_.watch(), failure = std::move(failure)] {
    if (!life.alive() || writeFailure_ == failure) return;
    writeFailure_ = failure;
    if (onFailureChanged_) onFailureChanged_();
  });
}

void PreferenceStore::flush() {
  if (timer_) {
    loop_.cancelTimer(*timer_);
    timer_.reset();
    startWrite();
  }
  std::promise<void> ended;
  std::future<void> waited = ended.get_future();
  writer_.submit([&ended] { ended.set_value(); });
  waited.wait();
}

PreferenceStore::~PreferenceStore() {
  atBoundary(&log_, "saving the preferences", [this] { flush(); });
}

} // namespace gavelry
