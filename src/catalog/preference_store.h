#pragma once

#include "base/event_loop.h"
#include "base/lifetime.h"
#include "base/logger.h"
#include "base/worker_pool.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>

namespace gavelry {

// A small per-user store of text keys and text values, kept apart from the
// batch in one JSON file. A missing, unreadable or malformed file reads as
// empty; it never stops the program.
//
// Reads and writes of values are immediate, in memory. The file follows: a
// change is written kWriteDelay after the last change (typing in a field
// writes once, when it pauses), the whole file at once, on a thread of its
// own, so the UI thread never waits for the disk. Each write replaces the
// file atomically (write and sync a temporary, then rename). UI thread only.
class PreferenceStore {
public:
  static constexpr std::chrono::milliseconds kWriteDelay{500};

  // REQUIRES: `log` and `loop` outlive the store; `log` may be written from
  // the writing thread.
  PreferenceStore(std::filesystem::path file, Logger &log, EventLoop &loop);
  PreferenceStore(const PreferenceStore &) = delete;
  PreferenceStore &operator=(const PreferenceStore &) = delete;
  // Writes what is pending and waits for it.
  ~PreferenceStore();

  std::optional<std::string> get(const std::string &key) const;
  // Keeps the value; a changed value is written to the file later (above).
  // Writing fails only on a disk problem; the value is kept in memory either
  // way. A failure is logged once, not at every write, until a write succeeds
  // again.
  void set(const std::string &key, std::string value);

  // Writes a pending change now and waits until every write has ended. The
  // outcome reaches writeFailure() through the loop.
  void flush();

  // Why the last write failed, as the user is told; nullopt once one lands.
  const std::optional<std::string> &writeFailure() const { return writeFailure_; }
  // Called on the loop when writeFailure() changes; nullptr to stop.
  void setOnWriteFailureChanged(std::function<void()> changed) {
    onFailureChanged_ = std::move(changed);
  }

private:
  void startWrite();
  void writeFile(const std::string &text);

  std::filesystem::path file_;
  Logger &log_;
  EventLoop &loop_;
  std::map<std::string, std::string> values_;
  std::optional<EventLoop::TimerId> timer_; // armed while a change waits
  std::optional<std::string> writeFailure_;
  std::function<void()> onFailureChanged_;
  // Tasks the writer posts back ask it first: they do nothing once the
  // store is gone.
  Lifetime lifetime_;
  std::optional<std::string> lastLogged_; // the writing thread's own
  WorkerPool writer_{1};                  // last: stops before the rest goes
};

} // namespace gavelry
