#pragma once

#include "base/logger.h"
#include "base/result.h"
#include "catalog/batch_state.h"
#include "catalog/records.h"
#include "imaging/image_scaler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

inline constexpr std::string_view kStartingExportMessage = "Starting export preparation...";
inline constexpr std::string_view kPackagingMessage = "Packaging files into ZIP archive...";
// Shown while the written archive is published into the download folder.
inline constexpr std::string_view kSavingArchiveMessage = "Downloading your ZIP archive...";
inline constexpr std::string_view kNoImagesMessage = "No images found in cataloged lots to export.";
inline constexpr std::string_view kUnknownExportError = "An unknown error occurred during export.";
inline constexpr std::string_view kExportErrorLog = "Export zip error: ";

// Makes a photo's archive copy when optimizing: resizeForExport at 1920 px
// and quality 0.82 unless a test says otherwise. Runs on worker threads.
using ExportScaler = std::function<Result<PhotoData>(const PhotoData &photo)>;
ExportScaler defaultExportScaler();

// What an export's thread shares with whoever watches it: a request to stop,
// and a count of the steps of work done (a photo read, scaled or written, a
// piece of the archive written), which stands still while the work is stuck.
struct ExportControl {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> steps{0};
  void step() { steps.fetch_add(1, std::memory_order_relaxed); }
};

// One archive export as it started: the lots, the two preferences and where
// things are, copied so the export is unaffected by what changes meanwhile.
struct ArchiveJob {
  std::vector<Lot> lots;
  std::string namingPattern;
  bool optimize = false;
  std::filesystem::path database; // the batch store, for the photos' bytes
  std::filesystem::path folder;   // where the archive is saved
  std::string fileName;           // the suggested name
  std::size_t scalers = 2;        // photos scaled at once when optimizing
  ExportScaler scale = defaultExportScaler();
};

// A change of the export's status, applied on the UI thread.
using StatusChange = std::function<void(ExportStatus &)>;
// Hands a change to the UI thread. Callable from the export's thread.
using ReportStatus = std::function<void(StatusChange)>;

// What an export saved, and the photos that are not in it as they were
// taken, each as "IMG_0042.JPG (lot 10)".
struct SavedArchive {
  std::filesystem::path file;
  std::vector<std::string> previews; // only the photo's preview was left
  std::vector<std::string> missing;  // nothing was left: not in the archive
};

// The notice's lines about the photos that are not in the archive as taken;
// empty when all are.
std::vector<std::string> archiveNotes(const SavedArchive &saved);

// Writes the archive of `job` and saves it through the download facility;
// returns the saved file. First removes the scratch folders of exports killed
// before their end (removeAbandonedScratchFolders). Photos are taken in lot order, then photo
// order: for each, its entry name (ArchiveNames: unique), its bytes (from the batch store, else its
// preview), with `optimize` a copy scaled to at most 1920 px, then its entry
// (folder entries first); the messages and percentages reported are those of
// handling one photo after another, although several may be scaled at once.
// Then the entries are written, each read only then, with the writer's
// progress. Counts each step of work in `control`, and ends early with an
// error when its stop turns true. Failures are errors, never exceptions.
// Blocks: runs on a thread of its own. REQUIRES: the lots hold a photo.
Result<SavedArchive> writeArchive(const ArchiveJob &job, const ReportStatus &report, Logger &log,
                                  ExportControl &control);

// Number of photos over all lots.
std::size_t photoCount(const std::vector<Lot> &lots);

// `fraction` (0..1) as a whole percentage, halves rounded up.
int roundedPercent(double fraction);

// `done` of `total` as a whole percentage, halves rounded up, exactly.
int countPercent(std::size_t done, std::size_t total);

} // namespace gavelry
