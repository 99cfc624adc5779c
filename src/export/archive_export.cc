#include "export/archive_export.h"

#include "export/archive_job.h"
#include "export/download_names.h"

namespace gavelry {

ArchiveExport::ArchiveExport(BatchState &state, EventLoop &loop, Logger &log, Downloads &downloads,
                             std::filesystem::path database)
    : state_(state), loop_(loop), log_(log), downloads_(downloads), database_(std::move(database)),
      scalers_(std::max(2u, std::thread::hardware_concurrency())) {}

ArchiveExport::~ArchiveExport() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ArchiveExport::fail(const std::string &message) {
  log_.write(std::string(kExportErrorLog) + message);
  ExportStatus status = state_.exportStatus();
  status.error = message.empty() ? std::string(kUnknownExportError) : message;
  status.isExporting = false;
  status.phase = ExportPhase::None;
  state_.setExportStatus(std::move(status));
}

void ArchiveExport::exportArchive() {
  if (state_.lots().empty() || state_.exportStatus().isExporting) return;
  ExportStatus status = state_.exportStatus();
  status.isExporting = true;
  status.error.reset();
  status.phase = ExportPhase::Preparing;
  status.percent = 0;
  status.message = kStartingExportMessage;
  state_.setExportStatus(std::move(status));

  if (photoCount(state_.lots()) == 0) {
    fail(std::string(kNoImagesMessage));
    return;
  }

  ArchiveJob job{state_.lots(),
                 state_.settings().namingPattern,
                 state_.settings().optimizeExport,
                 database_,
                 downloads_.folder(),
                 archiveFileName(loop_.nowMillis()),
                 scalers_};
  // The previous export's thread has posted its end; it is gone or going.
  if (thread_.joinable()) thread_.join();
  const std::weak_ptr<ArchiveExport *> self = self_;
  ReportStatus report = [this, self](StatusChange change) {
    loop_.post([self, change = std::move(change)] {
      if (const auto alive = self.lock()) {
        ExportStatus changed = (*alive)->state_.exportStatus();
        change(changed);
        (*alive)->state_.setExportStatus(std::move(changed));
      }
    });
  };
  thread_ = std::thread([this, self, job = std::move(job), report = std::move(report)] {
    auto saved = writeArchive(job, report, log_, stop_);
    loop_.post([self, saved = std::move(saved)] {
      const auto alive = self.lock();
      if (!alive) return;
      ArchiveExport &exporter = **alive;
      if (!saved) {
        exporter.fail(saved.error().message);
        return;
      }
      ExportStatus ended = exporter.state_.exportStatus();
      ended.isExporting = false;
      ended.phase = ExportPhase::None;
      exporter.state_.setExportStatus(std::move(ended));
      exporter.downloads_.announce(saved.value());
    });
  });
}

} // namespace gavelry
