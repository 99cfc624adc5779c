#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "catalog/batch_state.h"
#include "export/archive_job.h"
#include "export/downloads.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace gavelry {

// The archive of every lot's photos, renamed by lot, saved as a download.
// The export's status lives in the state's ExportStatus, which only this
// object writes (downloads' failures and the banner's "Dismiss" come through
// it); the work runs on a
// thread of its own (the photos' bytes are read from the batch store one
// entry at a time while the archive is written), so the UI thread never
// waits for it.
//
// Its end is certain: an export whose work takes no step for kStallLimit is
// stopped and fails into the "Export Failed" banner, and destroying the
// exporter (closing the window) stops a running export. A thread that does
// not end when stopped (stuck in a library call) is left behind: it holds
// nothing of this object's and reports to nobody. UI thread only.
class ArchiveExport {
public:
  // No step of work for this long: the export is stuck.
  static constexpr std::chrono::seconds kStallLimit{60};
  // How often a running export's steps are counted.
  static constexpr std::chrono::seconds kWatchInterval{5};
  // How long the destructor waits for a stopped export's thread.
  static constexpr std::chrono::seconds kStopWait{5};

  // `database` is the batch store's file. REQUIRES: the references outlive
  // this object.
  ArchiveExport(BatchState &state, EventLoop &loop, Logger &log, Downloads &downloads,
                std::filesystem::path database);
  ArchiveExport(const ArchiveExport &) = delete;
  ArchiveExport &operator=(const ArchiveExport &) = delete;
  // Stops a running export (it saves nothing) and waits for its thread, and
  // for any stopped earlier, at most kStopWait (or what setStopWait says).
  ~ArchiveExport();

  // Exports the batch's lots as they are now, under the naming pattern and
  // the optimize preference as they are now. Nothing without lots or while
  // an export runs.
  void exportArchive();

  // The "Export Failed" banner: shows `message` (a failed download), or
  // takes it away, without touching an export that runs.
  void showError(const std::string &message);
  void dismissError();

  // How many photos are scaled at once when optimizing (at least 1).
  void setScalers(std::size_t count) { scalers_ = count; }
  // How the optimized copies are made.
  void setScaler(ExportScaler scaler) { scaler_ = std::move(scaler); }
  void setStopWait(std::chrono::milliseconds wait) { stopWait_ = wait; }

  // Threads of exports stopped as stuck that have not ended yet.
  std::size_t stuckThreads();

private:
  struct Run;
  struct Worker {
    std::shared_ptr<Run> run;
    std::thread thread;
  };

  void watch();
  void fail(const std::string &message);
  void finish(Worker worker);

  BatchState &state_;
  EventLoop &loop_;
  Logger &log_;
  Downloads &downloads_;
  std::filesystem::path database_;
  std::size_t scalers_;
  ExportScaler scaler_ = defaultExportScaler();
  std::chrono::milliseconds stopWait_ = kStopWait;
  std::optional<Worker> current_;
  std::vector<Worker> stuck_; // stopped, not ended yet
  std::optional<EventLoop::TimerId> watchTimer_;
  std::uint64_t lastSteps_ = 0;
  std::int64_t lastStepMillis_ = 0; // when the steps last moved
  // Reports still on their way to the UI thread hold this weakly.
  std::shared_ptr<ArchiveExport *> self_ = std::make_shared<ArchiveExport *>(this);
};

} // namespace gavelry
