#pragma once

#include "base/event_loop.h"
#include "base/lifetime.h"
#include "base/logger.h"
#include "base/worker_pool.h"
#include "catalog/batch_state.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gavelry {

// The download facility as the screen meets it: files go into the user's
// download folder (which the desktop names) without the UI thread waiting,
// then a notice names the saved file; the reason a save failed goes to
// whoever listens (the archive export, which shows it in its banner). UI
// thread only.
class Downloads {
public:
  using Folder = std::function<std::filesystem::path()>;

  // REQUIRES: the references outlive this object.
  Downloads(BatchState &state, EventLoop &loop, WorkerPool &workers, Logger &log, Folder folder);
  Downloads(const Downloads &) = delete;
  Downloads &operator=(const Downloads &) = delete;

  std::filesystem::path folder() const { return folder_(); }

  // Hears the reason of each save that fails; empty stops it.
  void onFailed(std::function<void(const std::string &reason)> failed) {
    failed_ = std::move(failed);
  }

  // Saves `bytes` under `suggestedName` on a worker thread.
  void save(std::string suggestedName, std::string bytes);

  // Removes, on a worker thread, what downloads cut off by a crash left in
  // the download folder (each removal logged).
  void removeLeftovers();

  // Shows the notice for a file saved into the download folder, with
  // `notes` on what it lacks.
  void announce(std::filesystem::path saved, std::vector<std::string> notes = {});
  void dismissNotice();

private:
  BatchState &state_;
  EventLoop &loop_;
  WorkerPool &workers_;
  Logger &log_;
  Folder folder_;
  std::function<void(const std::string &)> failed_;
  Lifetime lifetime_; // for the results of saves still running
};

} // namespace gavelry
