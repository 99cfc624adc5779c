/*
 * Turns picked files into photo records of the batch. Both uploads go through makePoolImages,
 * which starts a limited number of makePoolImage calls at once and files each result under the
 * index of its file, so pick order survives whatever order the files finish in. The uploads differ
 * in what a failure means: bulkUpload adds whatever could be made, uploadToLot adds all or
 * nothing. Pool and lots change in the closing callback, through asStep, so one pick becomes one
 * recorded step.
 */
#include "workflow/intake.h"

#include "base/task_pool.h"
#include "imaging/image_scaler.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace gavelry {
namespace {

// What the worker hands back to the loop; the bytes travel with the thumbnail because the store
// row needs both.
struct ReadPhoto {
  std::string bytes;
  EncodedImage thumbnail;
  // False does not fail the file: it is still stored and added, and ends up named in the
  // notPictures notice.
  bool isPicture = false;
};

// Worker thread: the photo's bytes and its thumbnail.
Result<ReadPhoto> readAndThumbnail(const PickedFile &file) {
  auto bytes = readWholeFile(file.path);
  if (!bytes) return Error{std::string(kThumbnailReadFailedMessage)};
  // The bytes are moved in here and moved out again in the return, so a large photo is not copied;
  // they must stay in place until the thumbnail is made from them.
  PhotoData data{std::move(bytes).value(), file.type};
  auto thumbnail = makeThumbnailOf(&data);
  if (!thumbnail) return thumbnail.error();
  Thumbnail made = std::move(thumbnail).value();
  return ReadPhoto{std::move(data.bytes), std::move(made.image), made.isPicture};
}

// Only name and size count: a different photo with the same name and the same number of bytes is
// taken for one already in the batch.
std::set<std::string> duplicateKeysInBatch(const BatchState &state) {
  std::set<std::string> keys;
  forEachPhoto(state.pool(), state.lots(), [&keys](const PoolImage &image) {
    keys.insert(duplicateKey(image.name, image.file.size));
  });
  return keys;
}

std::string joinedNames(const std::vector<std::string> &names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return joined;
}

} // namespace

// The singular form is for exactly one name. An empty list would read "0 photos", so callers check
// that there are names first.
std::string skippedFilesMessage(const std::vector<std::string> &names) {
  std::string message = names.size() == 1 ? "Could not read 1 photo, so it was not added: "
                                          : "Could not read " + std::to_string(names.size()) +
                                                " photos, so they were not added: ";
  return message + joinedNames(names);
}

std::string notPicturesMessage(const std::vector<std::string> &names) {
  std::string message =
      names.size() == 1
          ? "1 file was added but could not be read as a picture; check it before you export: "
          : std::to_string(names.size()) +
                " files were added but could not be read as pictures; check them before you "
                "export: ";
  return message + joinedNames(names);
}

std::string refusedByStoreMessage(const std::vector<std::string> &names,
                                  const std::string &reason) {
  std::string message = "The batch could not be saved (" + reason + "), so " +
                        (names.size() == 1 ? std::string("1 photo was")
                                           : std::to_string(names.size()) + " photos were") +
                        " not added: ";
  return message + joinedNames(names);
}

std::string lotUploadFailedMessage(const std::vector<std::string> &names) {
  std::string message = "No photos were added to the lot, because this could not be read: ";
  if (names.size() > 1)
    message = "No photos were added to the lot, because these could not be read: ";
  return message + joinedNames(names);
}

Intake::Intake(BatchState &state, EventLoop &loop, WorkerPool &workers, BatchStore &store,
               RecordIdSource &ids)
    : state_(state), loop_(loop), workers_(workers), store_(store), ids_(ids) {}

// Runs in three stages: the record is drawn up here, the worker reads the file, and the store
// writes the row. `done` gets an error from whichever stage fails first. The id is drawn before
// the read, so a file that fails still uses one up.
void Intake::makePoolImage(PickedFile file, std::function<void(Result<PoolImage>)> done) {
  PoolImage image;
  image.id = ids_.next(loop_.nowMillis());
  image.name = file.name;
  // The store key is fixed at intake; the record's id may be repaired later.
  image.file = {file.name, file.size, file.type, image.id};

  // `file` is moved into the worker's function, so the record above has to copy its name, size and
  // type first.
  workers_.run(
      [file = std::move(file)] { return readAndThumbnail(file); }, loop_,
      [this, image = std::move(image), done = std::move(done)](Result<ReadPhoto> read) mutable {
        if (!read) {
          done(read.error());
          return;
        }
        ReadPhoto photo = std::move(read).value();
        image.isPicture = photo.isPicture;
        // The descriptive fields are copied, since the record is still needed when the store
        // answers; only the bulky bytes are moved.
        StoredPhoto row{image.file.key,
                        image.file.name,
                        image.file.size,
                        image.file.type,
                        std::move(photo.bytes),
                        photo.thumbnail.mediaType,
                        std::move(photo.thumbnail.bytes)};
        // The record is handed on only after the store has accepted the row, so no record enters
        // the batch without its bytes.
        store_.put(std::move(row), [image = std::move(image),
                                    done = std::move(done)](const Status &stored) mutable {
          if (!stored.ok()) {
            // The kind is what lets makePoolImages tell a store refusal from an unreadable file;
            // the store's own message is kept as the reason.
            done(Error{stored.error().message, ErrorKind::kStoreRefused});
          } else {
            done(std::move(image));
          }
        });
      });
}

void Intake::bulkUpload(std::vector<PickedFile> picked) {
  // A pick made while a bulk upload is running is dropped, not queued.
  if (picked.empty() || state_.intakeStatus().busy) return;

  // Files already in the batch, as it is at the pick; files of one pick are
  // not compared with each other.
  const std::set<std::string> present = duplicateKeysInBatch(state_);
  std::vector<PickedFile> kept;
  for (auto &file : picked) {
    if (!present.contains(duplicateKey(file.name, file.size))) kept.push_back(std::move(file));
  }
  // With nothing but duplicates the status is never set to busy and no notice appears.
  if (kept.empty()) return;

  // Duplicates are not counted: 10 files picked with 4 already present show progress from 0 to 6.
  const int total = static_cast<int>(kept.size());
  state_.setIntakeStatus({true, {0, total}});
  // Shared, because the progress callback goes on counting after this function has returned.
  auto finished = std::make_shared<int>(0);
  makePoolImages(
      std::move(kept),
      [this, finished, total] {
        state_.setIntakeStatus({true, {++*finished, total}});
      },
      [this](MadeImages made) {
        std::vector<PoolImage> added;
        added.reserve(made.slots.size());
        for (auto &slot : made.slots) {
          // Empty slots are skipped without disturbing the order: photo A, a failed file and photo
          // C add A, then C.
          if (slot) added.push_back(std::move(*slot));
        }
        // The change refers to `added` by reference, so the recorder has to run it before asStep
        // returns.
        asStep("Add Photos", [&] {
          state_.updatePool([&added](std::vector<PoolImage> &pool) {
            pool.insert(pool.end(), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
          });
        });
        // Cleared after the pool has its photos, so the next bulk pick compares its files with
        // these too.
        state_.setIntakeStatus({});
        // Up to three sentences are joined with ". "; when all files went well the notice on
        // screen is left as it was.
        std::string notice;
        if (!made.unreadable.empty()) notice = skippedFilesMessage(made.unreadable);
        if (!made.refused.empty()) {
          if (!notice.empty()) notice += ". ";
          notice += refusedByStoreMessage(made.refused, made.refusedReason);
        }
        if (!made.notPictures.empty()) {
          if (!notice.empty()) notice += ". ";
          notice += notPicturesMessage(made.notPictures);
        }
        if (!notice.empty())
          changeScreen(state_, [&](ScreenNotices &screen) { screen.intakeNotice = notice; });
      });
}

void Intake::uploadToLot(std::string lotId, std::vector<PickedFile> picked) {
  if (picked.empty()) return;
  // There is no progress callback and the busy status is neither read nor set, so this can run
  // beside a bulk upload.
  makePoolImages(std::move(picked), nullptr, [this, lotId = std::move(lotId)](MadeImages made) {
    if (!made.unreadable.empty() || !made.refused.empty()) {
      changeScreen(state_, [&](ScreenNotices &screen) {
        // When files failed in both ways, only the unreadable ones are named.
        screen.intakeNotice = made.unreadable.empty()
                                  ? "No photos were added to the lot. " +
                                        refusedByStoreMessage(made.refused, made.refusedReason)
                                  : lotUploadFailedMessage(made.unreadable);
      });
      return;
    }
    std::vector<PoolImage> added;
    added.reserve(made.slots.size());
    // Dereferenced without a check: with no unreadable and no refused file, each slot was filled.
    for (auto &slot : made.slots)
      added.push_back(std::move(*slot));
    asStep("Add Photos to Lot", [&] { addUploadedImages(state_, lotId, std::move(added)); });
    if (!made.notPictures.empty()) {
      changeScreen(state_, [&](ScreenNotices &screen) {
        screen.intakeNotice = notPicturesMessage(made.notPictures);
      });
    }
  });
}

void Intake::makePoolImages(std::vector<PickedFile> files, std::function<void()> progress,
                            std::function<void(MadeImages)> done) {
  // Shared by the callbacks of the whole run, which keeps the file names and results alive until
  // the last one ends.
  struct Run {
    std::vector<PickedFile> files;
    MadeImages made;
  };
  auto run = std::make_shared<Run>();
  run->files = std::move(files);
  // Sized up front so that each file can write to its own index, whichever finishes first.
  run->made.slots.resize(run->files.size());

  // An unreadable file is recorded, not failed, so the run goes through every
  // file and the caller decides.
  runWithLimit(
      run->files.size(), kThumbnailsAtOnce,
      [this, run](std::size_t index, TaskDone itemDone) {
        makePoolImage(run->files[index],
                      [run, index, itemDone = std::move(itemDone)](Result<PoolImage> made) {
                        if (made) {
                          run->made.slots[index] = std::move(made).value();
                        } else if (made.error().kind == ErrorKind::kStoreRefused) {
                          // Refused and unreadable names are listed in the order the files
                          // finished, which need not be pick order.
                          run->made.refused.push_back(run->files[index].name);
                          // One reason is kept for the whole run; a later refusal replaces it.
                          run->made.refusedReason = made.error().message;
                        } else {
                          run->made.unreadable.push_back(run->files[index].name);
                        }
                        itemDone(Status());
                      });
      },
      std::move(progress),
      [run, done = std::move(done)](const Status &) {
        // Collected after all files have ended, so these names do come in pick order.
        for (std::size_t i = 0; i < run->files.size(); ++i) {
          const auto &slot = run->made.slots[i];
          if (slot && !slot->isPicture) run->made.notPictures.push_back(run->files[i].name);
        }
        done(std::move(run->made));
      });
}

void addUploadedImages(BatchState &state, const std::string &lotId, std::vector<PoolImage> images) {
  state.updateLots([&](std::vector<Lot> &lots) {
    for (auto &lot : lots) {
      if (lot.id != lotId) continue;
      lot.images.insert(lot.images.end(), std::make_move_iterator(images.begin()),
                        std::make_move_iterator(images.end()));
      // The photos have been moved out by now, so the search must stop at this lot.
      return;
    }
  });
}

} // namespace gavelry
