/*
 * Takes a lot through detection in callbacks: start() copies what it needs into a Run, makeImage()
 * reads and scales each photo, send() hands the finished data URLs to the detector, and end()
 * writes the outcome into the lot, for failures as well. Being in runs_ is what makes a run count,
 * so erasing it there cancels it without stopping work already under way. A batch run feeds the
 * same start() through a TaskLimiter, whose place stays taken until the run's finished callback is
 * called.
 */
#include "detection/detection_runner.h"

#include "detection/data_url.h"
#include "detection/detection_client.h"
#include "detection/detection_rules.h"
#include "imaging/image_scaler.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace gavelry {
namespace {

std::string missingPhotoMessage(const std::string &name) {
  return "The batch no longer holds the file of photo \"" + name + "\"";
}

std::string photoFailureMessage(const std::string &name, const Error &error) {
  return "Could not prepare photo \"" + name + "\" for detection: " + error.message;
}

// Worker thread: the photo as the service gets it.
Result<std::string> detectionDataUrl(const PhotoData &photo) {
  auto image = makeDetectionImage(&photo);
  if (!image) return image.error();
  return toDataUrl(image.value());
}

// Whether the description is one nobody typed: the draft's, or the reason of
// the lot's last failure that the runner wrote there.
bool untouchedDescription(const Lot &lot, const std::optional<std::string> &lastFailure) {
  return lot.description == kDraftLotDescription ||
         (lastFailure && !lastFailure->empty() && lot.description == *lastFailure);
}

// Whether the title is one nobody wrote: the draft's, a marker, or none.
bool untouchedTitle(const std::string &title) {
  return title == kDraftLotTitle || title == kErrorMarkerTitle || title == kMissingKeyMarkerTitle ||
         title.find_first_not_of(" \t\r\n") == std::string::npos;
}

void changeLot(BatchState &state, const std::string &lotId, std::function<void(Lot &)> change) {
  state.updateLot(lotId, std::move(change));
}

} // namespace

// What one run carries between its callbacks. The lot's own fields cannot serve, since start()
// overwrites its status and clears detectionError while the run still needs the earlier values.
struct DetectionRunner::Run {
  std::string lotId;
  std::optional<std::string> lastFailure; // the lot's detectionError when the run started
  // The lot was "error" when the run started: a title it holds then was kept
  // through the failure or written since, by the user.
  bool failedBefore = false;
  std::vector<PoolImage> photos; // as they were when the run started
  std::vector<std::string> images;
  std::size_t waiting = 0;
  TaskLimiter::Done finished; // frees a batch run's place; empty for a single run
};

DetectionRunner::DetectionRunner(BatchState &state, EventLoop &loop, WorkerPool &workers,
                                 BatchStore &photos, LotDetector &client)
    : state_(state), loop_(loop), workers_(workers), photos_(photos), client_(client) {}

DetectionRunner::~DetectionRunner() = default;

void DetectionRunner::runDetection(const std::string &lotId) {
  start(lotId, {});
}

void DetectionRunner::runDetectionOnAll() {
  pruneBatches();
  std::vector<std::string> due;
  for (const Lot &lot : state_.lots()) {
    if (needsDetection(lot)) due.push_back(lot.id);
  }
  if (due.empty()) return;
  TaskLimiter &batch = *batches_.emplace_back(std::make_unique<TaskLimiter>(kLotsAtOnce));
  for (auto &lotId : due) {
    batch.add([this, lotId = std::move(lotId)](TaskLimiter::Done done) {
      start(lotId, std::move(done));
    });
  }
}

std::size_t DetectionRunner::waitingLots() const {
  std::size_t waiting = 0;
  for (const auto &batch : batches_)
    waiting += batch->queued();
  return waiting;
}

void DetectionRunner::pruneBatches() {
  std::erase_if(batches_, [](const std::unique_ptr<TaskLimiter> &batch) {
    return batch->running() == 0 && batch->queued() == 0;
  });
}

void DetectionRunner::dropLot(const std::string &lotId) {
  // Collected first, because erasing from runs_ would break a loop over it, and finished() may let
  // the batch start another lot, which inserts there.
  std::vector<std::shared_ptr<Run>> dropped;
  for (const auto &run : runs_) {
    if (run->lotId == lotId) dropped.push_back(run);
  }
  for (const auto &run : dropped) {
    runs_.erase(run);
    if (run->finished) std::exchange(run->finished, {})();
  }
}

void DetectionRunner::dropRuns() {
  // Destroyed outside the member: a queued work's captures may call back.
  const auto batches = std::move(batches_);
  batches_.clear();
  for (const auto &batch : batches)
    batch->cancel();
  // The queues are cancelled before places are freed, or a finished() below could start the next
  // waiting lot. The limiters themselves live on in the local until the loop is over.
  const auto dropped = std::move(runs_);
  runs_.clear();
  for (const auto &run : dropped) {
    if (run->finished) std::exchange(run->finished, {})();
  }
}

void DetectionRunner::start(const std::string &lotId, TaskLimiter::Done finished) {
  const auto &lots = state_.lots();
  const auto lot =
      std::find_if(lots.begin(), lots.end(), [&](const Lot &each) { return each.id == lotId; });
  if (lot == lots.end() || lot->status == LotStatus::Generating) {
    // A skipped lot still gives its place back, or the batch would go on with one place fewer.
    if (finished) finished();
    return;
  }

  auto run = std::make_shared<Run>();
  run->lotId = lotId;
  // Copied before changeLot() below clears the error and sets the status to Generating; send() and
  // fail() judge the lot's texts by these earlier values.
  run->lastFailure = lot->detectionError;
  run->failedBefore = lot->status == LotStatus::Error;
  run->photos = lot->images;
  run->images.resize(run->photos.size());
  run->waiting = run->photos.size();
  run->finished = std::move(finished);
  runs_.insert(run);

  changeLot(state_, lotId, [](Lot &changed) {
    changed.status = LotStatus::Generating;
    changed.detectionError.reset();
  });
  // With no photos, no callback would ever count waiting down to 0, so the request is sent from
  // here.
  if (run->photos.empty()) {
    send(run);
    return;
  }
  for (std::size_t index = 0; index < run->photos.size(); ++index) {
    makeImage(run, index);
    if (!runs_.contains(run)) return; // a photo without a file ended it
  }
}

// Goes through two asynchronous steps, the read and the scaling, and checks after each that the
// run still counts. The first photo to fail ends the run, so the others' results are ignored and
// the lot gets one reason.
void DetectionRunner::makeImage(const std::shared_ptr<Run> &run, std::size_t index) {
  const PoolImage &image = run->photos[index];
  const PhotoFile &file = image.file;
  std::string name = image.name.empty() ? file.name : image.name;
  if (file.key.empty()) {
    fail(run, missingPhotoMessage(name));
    return;
  }
  photos_.run([key = file.key](BatchDatabase &database) { return database.getPhoto(key); },
              [this, weak = std::weak_ptr<Run>(run), index, name = std::move(name),
               type = file.type](Result<std::optional<StoredPhoto>> row) {
                const auto read = weak.lock();
                if (!read || !runs_.contains(read)) return;
                if (!row) return fail(read, row.error().message);
                if (!row.value()) return fail(read, missingPhotoMessage(name));
                if (row.value()->bytes.empty()) {
                  return fail(read, "The file of photo \"" + name + "\" is empty");
                }
                PhotoData photo{std::move(row.value()->bytes), type};
                workers_.run([photo = std::move(photo)] { return detectionDataUrl(photo); }, loop_,
                             [this, weak, index, name](Result<std::string> url) {
                               const auto made = weak.lock();
                               if (!made || !runs_.contains(made)) return;
                               if (!url) return fail(made, photoFailureMessage(name, url.error()));
                               // Each result goes to its photo's own slot, so finishing order does
                               // not matter: three photos done in the order 2, 0, 1 take waiting
                               // from 3 to 0, and the last one sends images 0, 1, 2.
                               made->images[index] = std::move(url).value();
                               if (--made->waiting == 0) send(made);
                             });
              });
}

void DetectionRunner::send(const std::shared_ptr<Run> &run) {
  client_.generateLotDetails(std::move(run->images), [this, weak = std::weak_ptr<Run>(run)](
                                                         DetectionReply<LotDetails> reply) {
    const auto answered = weak.lock();
    if (!answered || !runs_.contains(answered)) return;
    if (auto *details = std::get_if<LotDetails>(&reply)) {
      end(answered, [details = std::move(*details), lastFailure = answered->lastFailure,
                     failedBefore = answered->failedBefore](Lot &lot) {
        // A lot that was not in error takes the new title even over one typed during the run.
        // After a failure, "Oak chair" stays while a marker title is replaced.
        if (!failedBefore || untouchedTitle(lot.title)) lot.title = details.title;
        if (details.description) {
          lot.description = *details.description;
        } else if (untouchedDescription(lot, lastFailure)) {
          lot.description = kNoDescriptionText;
        }
        lot.status = LotStatus::Done;
        lot.detectionError.reset();
      });
    } else {
      fail(answered, failureMessage(reply));
    }
  });
}

void DetectionRunner::fail(const std::shared_ptr<Run> &run, std::string message) {
  // The text must not be empty: untouchedDescription() ignores an empty failure, so the next run
  // could not tell a description written here from the user's.
  if (message.empty()) message = "Image detection failed for an unknown reason";
  end(run, [message = std::move(message), lastFailure = run->lastFailure](Lot &lot) {
    lot.status = LotStatus::Error;
    if (untouchedDescription(lot, lastFailure)) lot.description = message;
    lot.detectionError = message;
  });
}

void DetectionRunner::end(const std::shared_ptr<Run> &run, std::function<void(Lot &)> change) {
  // `run` must be the caller's own pointer, not the element in runs_, which this line destroys.
  // Erasing first also means that nothing set off by the write finds the run still in flight.
  runs_.erase(run);
  // Good for one call, made before end() returns: it moves `change` away and refers to this call's
  // locals.
  const auto write = [&] { changeLot(state_, run->lotId, std::move(change)); };
  if (recordAnswer_) {
    recordAnswer_(run->lotId, write);
  } else {
    write();
  }
  // Comes last, so the lot has its outcome before the freed place can start another.
  if (run->finished) std::exchange(run->finished, {})();
}

} // namespace gavelry
