/*
 * Runs one archive export at a time on its own thread and brings its progress and its end back to
 * the UI thread as posted tasks. exportArchive starts the thread and a watch timer; the run ends
 * either through its posted result or through watch(), which gives up on it. Whichever comes first
 * empties `current_`, and the other then does nothing. A run given up on waits in `stuck_` until
 * its thread can be joined.
 */
#include "export/archive_export.h"

#include "base/boundary.h"
#include "base/mutex.h"
#include "export/download_names.h"

#include <algorithm>
#include <utility>

namespace gavelry {

// What an export's thread shares with the exporter. The thread reaches the
// UI thread and the log only through it, and the exporter lets go of both
// when it stops waiting for the thread, so a thread that ends late touches
// nothing that has gone.
struct ArchiveExport::Run final : Logger {
  ExportControl control;
  Mutex mutex;
  CondVar changed;
  bool ended GUARDED_BY(mutex) = false;
  EventLoop *loop GUARDED_BY(mutex);
  Logger *log GUARDED_BY(mutex);

  Run(EventLoop &uiLoop, Logger &uiLog) : loop(&uiLoop), log(&uiLog) {}

  // The lock is held during the call, so letGo() cannot return while a line is being written;
  // later lines are dropped. post() works the same way.
  void write(std::string_view line) override {
    MutexLock lock(mutex);
    if (log) log->write(line);
  }
  void post(EventLoop::Task task) {
    MutexLock lock(mutex);
    if (loop) loop->post(std::move(task));
  }
  void letGo() {
    MutexLock lock(mutex);
    loop = nullptr;
    log = nullptr;
  }
  // The thread's last act.
  void markEnded() {
    {
      MutexLock lock(mutex);
      ended = true;
    }
    changed.notifyAll();
  }
  bool waitEnded(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mutex);
    while (!ended) {
      // A timeout still returns `ended`, read under the lock, so an end that arrives right at the
      // deadline counts.
      if (!changed.waitUntil(mutex, deadline)) return ended;
    }
    return true;
  }
  bool hasEnded() {
    MutexLock lock(mutex);
    return ended;
  }
};

ArchiveExport::ArchiveExport(BatchState &state, EventLoop &loop, Logger &log, Downloads &downloads,
                             std::filesystem::path database)
    : state_(state), loop_(loop), log_(log), downloads_(downloads), database_(std::move(database)),
      scalers_(std::max(2u, std::thread::hardware_concurrency())) {
  // The callback holds a bare `this`, so the destructor takes it away first. hardware_concurrency
  // may return 0, hence the minimum of 2 above.
  downloads_.onFailed([this](const std::string &reason) { showError(reason); });
}

ArchiveExport::~ArchiveExport() {
  downloads_.onFailed(nullptr);
  if (watchTimer_) loop_.cancelTimer(*watchTimer_);
  if (current_) {
    current_->run->control.stop = true;
    // Joins the earlier stuck runs so that one loop waits for them all.
    stuck_.push_back(std::move(*current_));
    current_.reset();
  }
  // One deadline for every thread: three stuck threads together still take at most stopWait_.
  const auto deadline = std::chrono::steady_clock::now() + stopWait_;
  for (Worker &worker : stuck_) {
    worker.run->control.stop = true;
    if (worker.run->waitEnded(deadline)) {
      worker.thread.join();
    } else {
      log_.write("Export zip error: the export's thread did not stop; leaving it");
      // Must come before detach: from here on the thread can reach neither the loop nor the log,
      // both of which may go after this object.
      worker.run->letGo();
      worker.thread.detach();
    }
  }
}

std::size_t ArchiveExport::stuckThreads() {
  std::erase_if(stuck_, [](Worker &worker) {
    if (!worker.run->hasEnded()) return false;
    // Returns almost at once, since setting `ended` is the thread's last act.
    worker.thread.join();
    return true;
  });
  return stuck_.size();
}

void ArchiveExport::fail(const std::string &message) {
  log_.write(std::string(kExportErrorLog) + message);
  ExportStatus status = state_.exportStatus();
  status.error = message.empty() ? std::string(kUnknownExportError) : message;
  status.isExporting = false;
  status.phase = ExportPhase::None;
  state_.setExportStatus(std::move(status));
}

void ArchiveExport::showError(const std::string &message) {
  ExportStatus status = state_.exportStatus();
  status.error = message;
  state_.setExportStatus(std::move(status));
}

void ArchiveExport::dismissError() {
  ExportStatus status = state_.exportStatus();
  status.error.reset();
  state_.setExportStatus(std::move(status));
}

void ArchiveExport::finish(Worker worker) {
  if (watchTimer_) loop_.cancelTimer(*watchTimer_);
  watchTimer_.reset();
  // It has posted its end: its thread is gone or going.
  worker.thread.join();
}

void ArchiveExport::watch() {
  watchTimer_.reset();
  if (!current_) return;
  const std::uint64_t steps = current_->run->control.steps.load();
  const std::int64_t now = loop_.nowMillis();
  // A step is noticed up to kWatchInterval late, so a stuck run is stopped roughly 60 to 65
  // seconds after its last step.
  if (steps != lastSteps_) {
    lastSteps_ = steps;
    lastStepMillis_ = now;
  } else if (now - lastStepMillis_ >= std::chrono::milliseconds(kStallLimit).count()) {
    // Stuck: it will never post its end. Its thread stays ours until it
    // ends, if it ever does.
    Worker worker = std::move(*current_);
    // Emptied so that an end already posted by this run is ignored and a new export can start.
    current_.reset();
    worker.run->control.stop = true;
    worker.run->letGo();
    const std::string at = state_.exportStatus().message;
    stuck_.push_back(std::move(worker));
    fail("The export was stopped because it made no progress for " +
         std::to_string(kStallLimit.count()) + " seconds" +
         (at.empty() ? std::string() : " (at \"" + at + "\")") +
         ". Nothing was saved. Please try again.");
    return;
  }
  watchTimer_ = loop_.startTimer(kWatchInterval, [this] { watch(); });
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

  // Lots can exist without photos; this ends with a banner and starts no thread.
  if (photoCount(state_.lots()) == 0) {
    fail(std::string(kNoImagesMessage));
    return;
  }
  stuckThreads(); // joins those that have ended since

  // Gathered here on the UI thread, because the export's thread must not read `state_`.
  ArchiveJob job{state_.lots(),
                 state_.settings().namingPattern,
                 state_.settings().optimizeExport,
                 database_,
                 downloads_.folder(),
                 archiveFileName(loop_.nowMillis()),
                 scalers_,
                 scaler_};
  auto run = std::make_shared<Run>(loop_, log_);
  const std::weak_ptr<ArchiveExport *> self = self_;
  ReportStatus report = [run, self](StatusChange change) {
    // Each report counts as work, so a run that keeps reporting is not taken for stuck.
    run->control.step();
    run->post([self, change = std::move(change)] {
      if (const auto alive = self.lock()) {
        // Starts from the status as it is when the task runs, so an error shown meanwhile is kept.
        ExportStatus changed = (*alive)->state_.exportStatus();
        change(changed);
        (*alive)->state_.setExportStatus(std::move(changed));
      }
    });
  };
  std::thread thread([run, self, job = std::move(job), report = std::move(report)] {
    // An exception leaving a thread's function would end the process, so the work runs inside a
    // boundary with an error to fall back on.
    Result<SavedArchive> saved =
        atBoundary(run.get(), "exporting the archive",
                   Result<SavedArchive>(Error{"An unexpected error stopped the export"}),
                   [&] { return writeArchive(job, report, *run, run->control); });
    run->post([self, run, saved = std::move(saved)] {
      const auto alive = self.lock();
      if (!alive) return;
      ArchiveExport &exporter = **alive;
      // Compares the run itself, since another export may have started after this one was given
      // up.
      if (!exporter.current_ || exporter.current_->run != run) return; // stopped meanwhile
      Worker worker = std::move(*exporter.current_);
      exporter.current_.reset();
      // Comes before isExporting is cleared, which is what lets exportArchive run again: a new
      // export needs `current_` and `watchTimer_` free.
      exporter.finish(std::move(worker));
      if (!saved) {
        exporter.fail(saved.error().message);
        return;
      }
      ExportStatus ended = exporter.state_.exportStatus();
      ended.isExporting = false;
      ended.phase = ExportPhase::None;
      exporter.state_.setExportStatus(std::move(ended));
      exporter.downloads_.announce(saved.value().file, archiveNotes(saved.value()));
    });
    // After the post, so whoever sees `ended` knows the result is already queued.
    run->markEnded();
  });
  // Even if the thread has finished by now, its result is a task for this same UI thread and finds
  // `current_` set.
  current_ = Worker{std::move(run), std::move(thread)};
  lastSteps_ = 0;
  lastStepMillis_ = loop_.nowMillis();
  watchTimer_ = loop_.startTimer(kWatchInterval, [this] { watch(); });
}

} // namespace gavelry
