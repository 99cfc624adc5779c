#include "export/archive_job.h"

#include "base/boundary.h"
#include "base/worker_pool.h"
#include "export/archive_entry_name.h"
#include "export/archive_names.h"
#include "export/download_folder.h"
#include "export/photo_content.h"
#include "export/scratch_folder.h"
#include "export/zip_writer.h"
#include "imaging/image_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>

namespace gavelry {
namespace {

constexpr int kExportBound = 1920;
constexpr double kExportQuality = 0.82;

const Error kStopped{"The export was stopped"};

// One photo's scaling as the export takes it, in photo order.
struct Scaled {
  std::optional<EntryContent> copy; // the scaled copy, when it differs
  std::optional<Error> scaleError;  // scaling failed: the photo goes in as it is
  std::optional<Error> failure;     // its bytes could not be read or written
};

// Scales photos a few ahead of the one being added, on worker threads: each
// photo's bytes are read here, scaled there and written to a file of their
// own, so only the photos in flight are in memory.
class ScalingAhead {
public:
  ScalingAhead(std::size_t threads, std::filesystem::path folder, ExportScaler scaler,
               ExportControl &control)
      : folder_(std::move(folder)), scaler_(std::move(scaler)), control_(control), pool_(threads) {}

  std::size_t inFlight() const { return pool_.size() + 1; }

  void start(std::size_t index, const PhotoContent &photo) {
    std::promise<Scaled> promise;
    pending_.emplace(index, promise.get_future());
    auto bytes = readWhole(photo.content);
    if (!bytes) {
      promise.set_value({std::nullopt, std::nullopt, bytes.error()});
      return;
    }
    control_.step();
    const std::filesystem::path file = folder_ / std::to_string(index);
    pool_.submit(
        [promise = std::make_shared<std::promise<Scaled>>(std::move(promise)),
         data = std::make_shared<PhotoData>(PhotoData{std::move(bytes).value(), photo.mediaType}),
         file, &scaler = scaler_, &control = control_]() mutable {
          Scaled scaled;
          try {
            scaled = scale(scaler, *data, file);
          } catch (...) {
            scaled.scaleError = Error{uncaughtText("scaling a photo", std::current_exception())};
          }
          control.step();
          promise->set_value(std::move(scaled));
        });
  }

  // REQUIRES: start(index) was called. Blocks until it is scaled.
  Scaled take(std::size_t index) {
    auto found = pending_.find(index);
    Scaled scaled = found->second.get();
    pending_.erase(found);
    return scaled;
  }

private:
  static Scaled scale(const ExportScaler &scaler, const PhotoData &data,
                      const std::filesystem::path &file) {
    auto resized = scaler(data);
    if (!resized) return {std::nullopt, resized.error(), std::nullopt};
    if (resized.value().bytes == data.bytes) return {};
    if (const Status written = writeWholeFile(file, resized.value().bytes); !written.ok()) {
      return {std::nullopt, std::nullopt,
              Error{"Could not keep a scaled photo: " + written.error().message}};
    }
    const std::uint64_t size = resized.value().bytes.size();
    return {fileContent(file, size), std::nullopt, std::nullopt};
  }

  std::filesystem::path folder_;
  ExportScaler scaler_;
  ExportControl &control_;
  std::map<std::size_t, std::future<Scaled>> pending_;
  WorkerPool pool_; // last: stops before the promises it fulfils go
};

// Stage one, the entry plan: every photo of the export in lot order, then
// photo order, with its entry name.
struct PlannedEntry {
  const PoolImage *image;
  const Lot *lot;
  std::string name;  // as the messages show it
  std::string entry; // its entry in the archive
};

std::vector<PlannedEntry> planEntries(const ArchiveJob &job) {
  std::vector<PlannedEntry> plan;
  ArchiveNames names(job.namingPattern);
  for (std::size_t lot = 0; lot < job.lots.size(); ++lot) {
    for (const PoolImage &image : job.lots[lot].images) {
      std::string name(archivePhotoName(image));
      std::string entry = names.next(lot, job.lots[lot].lotNumber, name).entry;
      plan.push_back({&image, &job.lots[lot], std::move(name), std::move(entry)});
    }
  }
  return plan;
}

// The photo as the notice names it.
std::string noticeName(const PlannedEntry &photo) {
  return photo.name + (photo.lot->lotNumber.empty() ? " (a lot without a number)"
                                                    : " (lot " + photo.lot->lotNumber + ")");
}

// "2 photos were exported as small previews: a (lot 1), b (lot 2)", naming
// the first few.
std::string photosNote(const std::vector<std::string> &photos, std::string_view one,
                       std::string_view many) {
  constexpr std::size_t kNamed = 10;
  std::string note = std::to_string(photos.size()) + " " + std::string(photos.size() == 1 ? one : many) + ": ";
  for (std::size_t i = 0; i < photos.size() && i < kNamed; ++i) {
    if (i > 0) note += ", ";
    note += photos[i];
  }
  if (photos.size() > kNamed) {
    note += " and " + std::to_string(photos.size() - kNamed) + " more (the log names them all)";
  }
  return note;
}

// The one place the export's progress is kept: the steps of work counted for
// the watchdog, and the status the user reads. The messages and percentages
// are those of handling one photo after another, then of writing the archive.
class ExportProgress {
public:
  ExportProgress(const ReportStatus &report, ExportControl &control, bool optimize,
                 std::size_t photos)
      : report_(report), control_(control), optimize_(optimize), photos_(photos) {}

  bool stopped() const { return control_.stop; }
  void step() { control_.step(); }

  void photoStarted(std::size_t index, const std::string &name) {
    std::string message = std::string(optimize_ ? "Optimizing & Resizing image " : "Preparing image ") +
                          std::to_string(index + 1) + " of " + std::to_string(photos_) + ": " +
                          name + "...";
    report_([message = std::move(message)](ExportStatus &status) { status.message = message; });
  }
  void photoDone(std::size_t index) {
    const int percent = countPercent(index + 1, photos_);
    report_([percent](ExportStatus &status) { status.percent = percent; });
  }
  void packagingStarted() {
    report_([](ExportStatus &status) {
      status.phase = ExportPhase::Packaging;
      status.percent = 0;
      status.message = kPackagingMessage;
    });
  }
  void packaged(double fraction) {
    step();
    const int percent = roundedPercent(fraction);
    if (percent == packaged_) return;
    packaged_ = percent;
    report_([percent](ExportStatus &status) {
      status.percent = percent;
      status.message = "Packaging progress: " + std::to_string(percent) + "%";
    });
  }
  void saving() {
    report_([](ExportStatus &status) { status.message = kSavingArchiveMessage; });
  }

private:
  const ReportStatus &report_;
  ExportControl &control_;
  bool optimize_;
  std::size_t photos_;
  int packaged_ = -1;
};

// Stage two, fetching: each planned photo's bytes, found in the batch store
// (else its preview), and with optimize a copy scaled a few photos ahead.
// Taken in plan order.
class EntryFetch {
public:
  EntryFetch(const ArchiveJob &job, const std::vector<PlannedEntry> &plan,
             PhotoContents &contents, const ScratchFolder *scratch, ExportControl &control) {
    found_.reserve(plan.size());
    for (const auto &photo : plan)
      found_.push_back(contents.photoContent(*photo.image));
    if (scratch) {
      scaling_.emplace(std::max<std::size_t>(job.scalers, 1), scratch->path(), job.scale, control);
    }
  }

  // Whether photo `index` has bytes to give. REQUIRES: not taken yet.
  bool found(std::size_t index) const { return found_[index].has_value(); }

  // Photo `index`'s content, nullopt when nothing of it is left; an error
  // when its bytes could not be read or its scaled copy kept.
  Result<std::optional<PhotoContent>> take(std::size_t index, Logger &log) {
    std::optional<PhotoContent> content = std::move(found_[index]);
    found_[index].reset();
    if (!content || !scaling_) return content;
    for (; started_ < found_.size() && started_ <= index + scaling_->inFlight() - 1; ++started_) {
      if (started_ == index) {
        scaling_->start(started_, *content);
      } else if (found_[started_]) {
        scaling_->start(started_, *found_[started_]);
      }
    }
    Scaled scaled = scaling_->take(index);
    if (scaled.failure) return *scaled.failure;
    if (scaled.scaleError) {
      log.write("Resize for export failed, using original file: " + scaled.scaleError->message);
    }
    if (scaled.copy) content->content = std::move(*scaled.copy);
    return content;
  }

private:
  std::vector<std::optional<PhotoContent>> found_;
  std::optional<ScalingAhead> scaling_;
  std::size_t started_ = 0; // photos handed to the scaling so far (in order)
};

// Stage three, writing: a photo's folder entries, then its own.
Status addEntry(ZipWriter &writer, const PlannedEntry &photo, EntryContent content) {
  for (const auto &folder : entryFolders(photo.entry)) {
    if (Status added = writer.addFolder(folder); !added.ok()) return added;
  }
  return writer.put(photo.entry, std::move(content));
}

// Takes every planned photo through fetching into the writer, then writes
// the archive; notes in `saved` what is not in it as taken.
Status writeEntries(const ArchiveJob &job, const std::vector<PlannedEntry> &plan,
                    PhotoContents &contents, const ScratchFolder *scratch, ZipWriter &writer,
                    ExportProgress &progress, Logger &log, ExportControl &control,
                    SavedArchive &saved) {
  EntryFetch fetch(job, plan, contents, scratch, control);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (progress.stopped()) return kStopped;
    progress.step();
    const PlannedEntry &photo = plan[i];
    // Said before the photo is scaled, while the user waits for it.
    if (fetch.found(i)) progress.photoStarted(i, photo.name);
    auto content = fetch.take(i, log);
    if (!content) return content.error();
    if (content.value()) {
      if (content.value()->fromPreview) {
        log.write("Exported the preview of " + photo.name + ": the batch store lost its file");
        saved.previews.push_back(noticeName(photo));
      }
      if (Status added = addEntry(writer, photo, std::move(content.value()->content)); !added.ok())
        return added;
    } else {
      log.write("Could not retrieve file content for image: " + photo.name);
      saved.missing.push_back(noticeName(photo));
    }
    progress.photoDone(i);
  }

  progress.packagingStarted();
  if (Status closed = writer.close([&progress](double fraction) { progress.packaged(fraction); },
                                   [&progress] { return progress.stopped(); });
      !closed.ok()) {
    return progress.stopped() ? Status(kStopped) : closed;
  }
  progress.saving();
  return Status();
}

} // namespace

std::size_t photoCount(const std::vector<Lot> &lots) {
  std::size_t count = 0;
  for (const auto &lot : lots)
    count += lot.images.size();
  return count;
}

std::vector<std::string> archiveNotes(const SavedArchive &saved) {
  std::vector<std::string> notes;
  if (!saved.previews.empty()) {
    notes.push_back(photosNote(saved.previews, "photo was exported as a small preview",
                               "photos were exported as small previews"));
  }
  if (!saved.missing.empty()) {
    notes.push_back(photosNote(saved.missing, "photo could not be exported",
                               "photos could not be exported"));
  }
  return notes;
}

int roundedPercent(double fraction) {
  return static_cast<int>(std::floor(fraction * 100 + 0.5));
}

int countPercent(std::size_t done, std::size_t total) {
  return static_cast<int>((done * 200 + total) / (2 * total));
}

ExportScaler defaultExportScaler() {
  return
      [](const PhotoData &photo) { return resizeForExport(&photo, kExportBound, kExportQuality); };
}

Result<SavedArchive> writeArchive(const ArchiveJob &job, const ReportStatus &report, Logger &log,
                                  ExportControl &control) {
  // Exports killed before their end left their scaled copies behind.
  std::error_code noTemp;
  const std::filesystem::path tempFolder = std::filesystem::temp_directory_path(noTemp);
  if (!noTemp) {
    if (const std::size_t removed = removeAbandonedScratchFolders(tempFolder)) {
      log.write("Removed " + std::to_string(removed) +
                (removed == 1 ? " scratch folder" : " scratch folders") + " left in " +
                tempFolder.string() + " by exports killed before their end");
    }
  }
  const std::vector<PlannedEntry> plan = planEntries(job);
  ExportProgress progress(report, control, job.optimize, plan.size());
  PhotoContents contents(job.database);
  if (const Status found = contents.find(job.lots); !found.ok()) return found.error();
  std::optional<ScratchFolder> scratch; // read until the archive is written
  if (job.optimize) {
    auto folder = ScratchFolder::make();
    if (!folder) return folder.error();
    scratch.emplace(std::move(folder).value());
  }

  SavedArchive saved;
  auto file = saveDownload(job.folder, job.fileName, [&](const std::filesystem::path &temp) {
    auto created = ZipWriter::create(temp);
    if (!created) return Status(created.error());
    return writeEntries(job, plan, contents, scratch ? &*scratch : nullptr, *created.value(),
                        progress, log, control, saved);
  });
  if (!file) return file.error();
  saved.file = std::move(file).value();
  return saved;
}

} // namespace gavelry
