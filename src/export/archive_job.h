#pragma once

#include "base/logger.h"
#include "base/result.h"
#include "catalog/batch_state.h"
#include "catalog/records.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

inline constexpr std::string_view kStartingExportMessage = "Starting export preparation...";
inline constexpr std::string_view kPackagingMessage = "Packaging files into ZIP archive...";
inline constexpr std::string_view kDownloadingMessage = "Downloading your ZIP archive...";
inline constexpr std::string_view kNoImagesMessage = "No images found in cataloged lots to export.";
inline constexpr std::string_view kUnknownExportError = "An unknown error occurred during export.";
inline constexpr std::string_view kExportErrorLog = "Export zip error: ";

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
// returns the saved file. Photos are taken in lot order, then photo order:
// for each, its entry name (ArchiveNames: unique), its bytes (from the batch store, else its
// preview), with `optimize` a copy scaled to at most 1920 px, then its entry
// (folder entries first); the messages and percentages reported are those of
// handling one photo after another, although several may be scaled at once.
// Then the entries are written, each read only then, with the writer's
// progress. Ends early with an error when `stop` turns true.
// Blocks: runs on a thread of its own. REQUIRES: the lots hold a photo.
Result<SavedArchive> writeArchive(const ArchiveJob &job, const ReportStatus &report, Logger &log,
                                  const std::atomic<bool> &stop);

// Number of photos over all lots.
std::size_t photoCount(const std::vector<Lot> &lots);

// `fraction` (0..1) as a whole percentage, halves rounded up.
int roundedPercent(double fraction);

// `done` of `total` as a whole percentage, halves rounded up, exactly.
int countPercent(std::size_t done, std::size_t total);

} // namespace gavelry
