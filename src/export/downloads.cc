/*
 * Runs saves and clean-ups on worker threads and shows saved files in the screen's notices. The
 * result of save() comes back through the event loop to a callback that either announces the file
 * or logs the reason and tells the failure listener.
 */
#include "export/downloads.h"

#include "export/download_folder.h"

namespace gavelry {

Downloads::Downloads(BatchState &state, EventLoop &loop, WorkerPool &workers, Logger &log,
                     Folder folder)
    : state_(state), loop_(loop), workers_(workers), log_(log), folder_(std::move(folder)) {}

void Downloads::save(std::string suggestedName, std::string bytes) {
  // The folder is asked for here, on the calling thread, so the worker gets a plain path and does
  // not touch this object.
  workers_.run(
      [folder = folder(), name = std::move(suggestedName), bytes = std::move(bytes)] {
        return saveDownload(folder, name, [&bytes](const std::filesystem::path &temp) {
          return writeWholeFile(temp, bytes);
        });
      },
      loop_,
      [this, life = lifetime_.watch()](Result<std::filesystem::path> saved) {
        // This object may be gone when the save ends: the file stays saved, but nothing is
        // announced.
        if (!life.alive()) return;
        if (saved) {
          announce(std::move(saved).value());
          return;
        }
        log_.write("Download failed: " + saved.error().message);
        if (failed_) failed_(saved.error().message);
      });
}

void Downloads::removeLeftovers() {
  workers_.submit([folder = folder(), &log = log_] {
    for (const auto &removed : removeLeftoverDownloads(folder))
      log.write("Removed an unfinished download: " + removed.string());
  });
}

void Downloads::announce(std::filesystem::path saved, std::vector<std::string> notes) {
  changeScreen(state_, [&saved, &notes](ScreenNotices &screen) {
    screen.savedDownload = std::move(saved);
    screen.downloadNotes = std::move(notes);
  });
}

void Downloads::dismissNotice() {
  changeScreen(state_, [](ScreenNotices &screen) {
    screen.savedDownload.reset();
    screen.downloadNotes.clear();
  });
}

} // namespace gavelry
