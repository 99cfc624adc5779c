#include "export/archive_job.h"

#include "base/boundary.h"
#include "base/worker_pool.h"
#include "export/archive_entry_name.h"
#include "export/archive_names.h"
#include "export/download_folder.h"
#include "export/photo_content.h"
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

// A private folder for the scaled copies, removed with everything in it.
class ScratchFolder {
public:
  static Result<ScratchFolder> make() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
      return Error{"Could not make a folder for the scaled photos: no temporary folder (" +
                   error.message() + "; check TMPDIR)"};
    }
    std::string pattern = (temp / "gavelry-export-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      return Error{"Could not make a folder for the scaled photos: " +
                   std::generic_category().message(errno)};
    }
    return ScratchFolder(pattern);
  }
  ScratchFolder(ScratchFolder &&other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder &operator=(ScratchFolder &&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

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

// One photo of the export, in order.
struct ArchivePhoto {
  const PoolImage *image;
  const Lot *lot;
  std::string name;  // as the messages show it
  std::string entry; // its entry in the archive
};

std::vector<ArchivePhoto> archivePhotos(const ArchiveJob &job) {
  std::vector<ArchivePhoto> photos;
  ArchiveNames names(job.namingPattern);
  for (std::size_t lot = 0; lot < job.lots.size(); ++lot) {
    for (const PoolImage &image : job.lots[lot].images) {
      std::string name(archivePhotoName(image));
      std::string entry = names.next(lot, job.lots[lot].lotNumber, name).entry;
      photos.push_back({&image, &job.lots[lot], std::move(name), std::move(entry)});
    }
  }
  return photos;
}

// The photo as the notice names it.
std::string noticeName(const ArchivePhoto &photo) {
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

std::string photoMessage(bool optimize, std::size_t number, std::size_t total,
                         const std::string &name) {
  return std::string(optimize ? "Optimizing & Resizing image " : "Preparing image ") +
         std::to_string(number) + " of " + std::to_string(total) + ": " + name + "...";
}

// Adds every photo's entry to `writer`, reporting as it goes.
// `scratch` holds the scaled copies when optimizing.
Status prepareEntries(const ArchiveJob &job, PhotoContents &contents, const ScratchFolder *scratch,
                      ZipWriter &writer, const ReportStatus &report, Logger &log,
                      ExportControl &control, SavedArchive &saved) {
  const std::vector<ArchivePhoto> photos = archivePhotos(job);
  std::vector<std::optional<PhotoContent>> found;
  found.reserve(photos.size());
  for (const auto &photo : photos)
    found.push_back(contents.photoContent(*photo.image));

  std::optional<ScalingAhead> scaling;
  if (scratch) {
    scaling.emplace(std::max<std::size_t>(job.scalers, 1), scratch->path(), job.scale, control);
  }
  std::size_t started = 0; // photos handed to the scaling so far (in order)

  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (control.stop) return kStopped;
    control.step();
    const ArchivePhoto &photo = photos[i];
    std::optional<PhotoContent> &content = found[i];
    if (content) {
      if (content->fromPreview) {
        log.write("Exported the preview of " + photo.name + ": the batch store lost its file");
        saved.previews.push_back(noticeName(photo));
      }
      const std::string message = photoMessage(job.optimize, i + 1, photos.size(), photo.name);
      report([message](ExportStatus &status) { status.message = message; });
      if (scaling) {
        for (; started < photos.size() && started <= i + scaling->inFlight() - 1; ++started) {
          if (found[started]) scaling->start(started, *found[started]);
        }
        Scaled scaled = scaling->take(i);
        if (scaled.failure) return *scaled.failure;
        if (scaled.scaleError) {
          log.write("Resize for export failed, using original file: " + scaled.scaleError->message);
        }
        if (scaled.copy) content->content = std::move(*scaled.copy);
      }
      for (const auto &folder : entryFolders(photo.entry)) {
        if (Status added = writer.addFolder(folder); !added.ok()) return added;
      }
      if (Status put = writer.put(photo.entry, std::move(content->content)); !put.ok()) return put;
      content.reset();
    } else {
      log.write("Could not retrieve file content for image: " + photo.name);
      saved.missing.push_back(noticeName(photo));
    }
    const int percent = countPercent(i + 1, photos.size());
    report([percent](ExportStatus &status) { status.percent = percent; });
  }
  return {};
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
    ZipWriter &writer = *created.value();
    if (Status prepared = prepareEntries(job, contents, scratch ? &*scratch : nullptr, writer,
                                         report, log, control, saved);
        !prepared.ok()) {
      return prepared;
    }

    report([](ExportStatus &status) {
      status.phase = ExportPhase::Packaging;
      status.percent = 0;
      status.message = kPackagingMessage;
    });
    int reported = -1;
    auto progress = [&report, &reported, &control](double fraction) {
      control.step();
      const int percent = roundedPercent(fraction);
      if (percent == reported) return;
      reported = percent;
      report([percent](ExportStatus &status) {
        status.percent = percent;
        status.message = "Packaging progress: " + std::to_string(percent) + "%";
      });
    };
    if (Status closed = writer.close(progress, [&control] { return control.stop.load(); });
        !closed.ok()) {
      return control.stop ? Status(kStopped) : closed;
    }
    report([](ExportStatus &status) { status.message = kDownloadingMessage; });
    return Status();
  });
  if (!file) return file.error();
  saved.file = std::move(file).value();
  return saved;
}

} // namespace gavelry
