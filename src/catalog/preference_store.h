#pragma once

#include "base/logger.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace gavelry {

// A small per-user store of text keys and text values, kept apart from the
// batch in one JSON file. Reads and writes are immediate. A missing,
// unreadable or malformed file reads as empty; it never stops the program.
// Each write replaces the file atomically (write a temporary, then rename).
class PreferenceStore {
public:
  // REQUIRES: `log` outlives the store.
  PreferenceStore(std::filesystem::path file, Logger &log);
  PreferenceStore(const PreferenceStore &) = delete;
  PreferenceStore &operator=(const PreferenceStore &) = delete;

  std::optional<std::string> get(const std::string &key) const;
  // Writing fails only on a disk problem; the value is kept in memory
  // either way. A failure is logged once, not at every write, until a write
  // succeeds again.
  void set(const std::string &key, std::string value);

  // Why the last write failed, as the user is told; nullopt once one lands.
  const std::optional<std::string> &writeFailure() const { return writeFailure_; }

private:
  void writeFile();

  std::filesystem::path file_;
  Logger &log_;
  std::map<std::string, std::string> values_;
  std::optional<std::string> writeFailure_;
};

} // namespace gavelry
