#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "catalog/batch_state.h"
#include "export/downloads.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace gavelry {

// The archive of every lot's photos, renamed by lot, saved as a download.
// The export's status lives in the state's ExportStatus; the work runs on a
// thread of its own (the photos' bytes are read from the batch store one
// entry at a time while the archive is written), so the UI thread never
// waits for it. UI thread only.
class ArchiveExport {
public:
  // `database` is the batch store's file. REQUIRES: the references outlive
  // this object.
  ArchiveExport(BatchState &state, EventLoop &loop, Logger &log, Downloads &downloads,
                std::filesystem::path database);
  ArchiveExport(const ArchiveExport &) = delete;
  ArchiveExport &operator=(const ArchiveExport &) = delete;
  // Stops a running export, waits for its thread; it saves nothing.
  ~ArchiveExport();

  // Exports the batch's lots as they are now, under the naming pattern and
  // the optimize preference as they are now. Nothing without lots or while
  // an export runs.
  void exportArchive();

  // How many photos are scaled at once when optimizing (at least 1).
  void setScalers(std::size_t count) { scalers_ = count; }

private:
  void fail(const std::string &message);

  BatchState &state_;
  EventLoop &loop_;
  Logger &log_;
  Downloads &downloads_;
  std::filesystem::path database_;
  std::size_t scalers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Reports still on their way to the UI thread hold this weakly.
  std::shared_ptr<ArchiveExport *> self_ = std::make_shared<ArchiveExport *>(this);
};

} // namespace gavelry
