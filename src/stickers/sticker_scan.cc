/*
 * Runs a sticker scan as a chain of callbacks over one Run, the copy of the pool taken when it
 * starts. Photos are first searched for codes; if asked for, those without one go to the detection
 * service, one request after another. The readings then become a proposal for review, and
 * accepting it moves the photos into new lots. Callbacks hold the run weakly and ask current()
 * before touching it, so late answers to a cancelled scan are dropped. Since the pool may change
 * meanwhile, photos are matched by id at the end.
 */
#include "stickers/sticker_scan.h"

#include "base/task_pool.h"
#include "detection/lot_stickers_api.h"
#include "stickers/lot_number_text.h"
#include "stickers/printed_numbers.h"
#include "stickers/sticker_code_reader.h"
#include "stickers/sticker_grouping.h"
#include "workflow/lot_workflow.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace gavelry {
namespace {

Error cancelledError() {
  return Error{"The sticker scan was cancelled"};
}

} // namespace

// One scan, from its start to the review's answer: the pool as it was at the
// start, and what was read in each photo.
struct StickerScan::Run {
  // ids, files, isPicture and readings are parallel: the same index means the same photo in each.
  std::vector<std::string> ids;
  std::vector<PhotoFile> files;
  std::vector<bool> isPicture;
  std::vector<StickerReading> readings;
  bool readPrintedNumbers = false;
  int done = 0;
  // Photos without a code, in pool order, for the detection service.
  std::vector<std::size_t> unmarked;
  // Set when the service stage stops early; the review shows it beside the proposal made from the
  // readings so far.
  std::optional<std::string> serviceProblem;
  // Read by worker jobs, so a cancelled scan's queued photos are not decoded.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

StickerScan::StickerScan(BatchState &state, EventLoop &loop, WorkerPool &workers,
                         FetchPhotoBytes fetch, ReadSticker read, RecordIdSource &ids,
                         PreferenceStore &preferences, std::function<DetectionClient *()> service)
    : state_(state), loop_(loop), workers_(workers), fetch_(std::move(fetch)),
      read_(std::move(read)), ids_(ids), preferences_(preferences), service_(std::move(service)) {}

// Worker jobs share ownership of the flag, so jobs still queued can see it after the run is gone
// and return without decoding.
StickerScan::~StickerScan() {
  if (run_) *run_->cancelled = true;
}

// Builds a fresh status each time, so no proposal is carried over from an earlier one. While
// reading, the counts are of all photos; while asking the service, of the photos without a code.
void StickerScan::setStatus(StickerScanPhase phase, int done, int total) {
  StickerScanStatus status;
  status.phase = phase;
  status.done = done;
  status.total = total;
  status.serviceAvailable = service_() != nullptr;
  status.leaveStickersInPool = preferences_.get(kLeaveStickersInPoolKey) == "true";
  state_.setStickerScan(std::move(status));
}

// Starts from a closed scan only, so opening twice does nothing. Without a service there is no
// choice to offer, and reading begins at once.
void StickerScan::open() {
  if (run_ || state_.stickerScan().phase != StickerScanPhase::None) return;
  if (state_.pool().empty() || state_.intakeStatus().busy) return;
  if (service_()) {
    setStatus(StickerScanPhase::Choosing, 0, 0);
  } else {
    start(false);
  }
}

void StickerScan::start(bool readPrintedNumbers) {
  const StickerScanPhase phase = state_.stickerScan().phase;
  if (run_ || (phase != StickerScanPhase::None && phase != StickerScanPhase::Choosing)) return;
  // The pool may have emptied or an intake begun while the choice was open; cancel() closes that
  // choice too.
  if (state_.pool().empty() || state_.intakeStatus().busy) {
    cancel();
    return;
  }
  auto run = std::make_shared<Run>();
  for (const auto &image : state_.pool()) {
    run->ids.push_back(image.id);
    run->files.push_back(image.file);
    run->isPicture.push_back(image.isPicture);
  }
  const std::size_t count = run->ids.size();
  run->readings.resize(count);
  // The service may have gone since the choice was made; the request for printed numbers is then
  // ignored.
  run->readPrintedNumbers = readPrintedNumbers && service_() != nullptr;
  run_ = run;
  setStatus(StickerScanPhase::Reading, 0, static_cast<int>(count));

  // Beyond this function run_ is what keeps the run alive. A strong pointer in the callbacks would
  // hold it until pending fetches finish, even after a cancel.
  const std::weak_ptr<Run> weak = run;
  runWithLimit(
      count, kReadsAtOnce,
      [this, weak](std::size_t index, TaskDone done) {
        const auto live = weak.lock();
        if (!current(live)) return done(cancelledError());
        readCode(live, index, std::move(done));
      },
      [this, weak, count] {
        const auto live = weak.lock();
        if (!current(live)) return;
        setStatus(StickerScanPhase::Reading, ++live->done, static_cast<int>(count));
      },
      [this, weak](const Status &) {
        // The overall status is not looked at: a photo that fails has NotRead in its reading, and
        // errors are reported by readCode only for a scan no longer current.
        const auto live = weak.lock();
        if (!current(live)) return;
        if (!live->readPrintedNumbers) return review(live);
        // Only Plain photos are worth asking about. Readings of Sticker, Plain, NotRead, Plain
        // give the indexes 1 and 3.
        for (std::size_t i = 0; i < live->readings.size(); ++i) {
          if (live->readings[i].kind == StickerReading::Kind::Plain) live->unmarked.push_back(i);
        }
        askService(live, 0);
      });
}

// Fills one slot of the readings and calls `done` once on each path. Photos may finish in any
// order, since each writes to its own index.
void StickerScan::readCode(const std::shared_ptr<Run> &run, std::size_t index,
                           std::function<void(Status)> done) {
  const PhotoFile &file = run->files[index];
  // Checked before the fetch, so a file that is too large is not even loaded.
  if (!run->isPicture[index] || file.key.empty() || file.size > kMaxStickerPhotoBytes) {
    run->readings[index] = {StickerReading::Kind::NotRead, {}};
    return done(Status());
  }
  const std::weak_ptr<Run> weak = run;
  fetch_(file, [this, weak, index, done = std::move(done)](Result<std::string> bytes) mutable {
    const auto live = weak.lock();
    if (!current(live)) return done(cancelledError());
    if (!bytes) {
      live->readings[index] = {StickerReading::Kind::NotRead, {}};
      return done(Status());
    }
    // The job takes the flag and a copy of the reader, not the run. A cancelled job's blank
    // reading would count as Plain; the current() check in the reply keeps it from being stored.
    workers_.run([bytes = std::move(bytes).value(), cancelled = live->cancelled,
                  read = read_] { return cancelled->load() ? StickerReading{} : read(bytes); },
                 loop_,
                 [this, weak, index, done = std::move(done)](StickerReading reading) {
                   const auto stillLive = weak.lock();
                   if (!current(stillLive)) return done(cancelledError());
                   stillLive->readings[index] = std::move(reading);
                   done(Status());
                 });
  });
}

// Handles the unmarked photos from position `from`, then calls itself with the end of that batch,
// and goes to review when none are left. With 40 photos and 16 to a request, it is entered with 0,
// 16, 32 and at last 40.
void StickerScan::askService(const std::shared_ptr<Run> &run, std::size_t from) {
  const std::size_t total = run->unmarked.size();
  if (from >= total) return review(run);
  setStatus(StickerScanPhase::AskingService, static_cast<int>(from), static_cast<int>(total));

  // One request's photos: their small images, made a few at a time.
  struct Request {
    // photos[slot] is an index into the run's readings and images[slot] its data URL, which stays
    // empty when the photo could not be fetched or converted.
    std::vector<std::size_t> photos;
    std::vector<std::optional<std::string>> images;
  };
  auto request = std::make_shared<Request>();
  const std::size_t end = std::min(total, from + kMaxStickerImagesPerRequest);
  request->photos.assign(run->unmarked.begin() + static_cast<std::ptrdiff_t>(from),
                         run->unmarked.begin() + static_cast<std::ptrdiff_t>(end));
  // Sized before the jobs start, so each can fill its own slot in whatever order they end.
  request->images.resize(request->photos.size());

  const std::weak_ptr<Run> weak = run;
  runWithLimit(
      request->photos.size(), kReadsAtOnce,
      [this, weak, request](std::size_t slot, TaskDone done) {
        const auto live = weak.lock();
        if (!current(live)) return done(cancelledError());
        const PhotoFile &file = live->files[request->photos[slot]];
        fetch_(file, [this, weak, request, slot, type = file.type,
                      done = std::move(done)](Result<std::string> bytes) mutable {
          const auto stillLive = weak.lock();
          if (!current(stillLive)) return done(cancelledError());
          if (!bytes) return done(Status()); // not sent: stays a plain photo
          workers_.run(
              [bytes = std::move(bytes).value(), type, cancelled = stillLive->cancelled] {
                return cancelled->load() ? Result<std::string>(cancelledError())
                                         : stickerServiceImage(bytes, type);
              },
              loop_,
              [this, weak, request, slot, done = std::move(done)](Result<std::string> image) {
                const auto liveNow = weak.lock();
                if (!current(liveNow)) return done(cancelledError());
                if (image) request->images[slot] = std::move(image).value();
                done(Status());
              });
        });
      },
      nullptr,
      [this, weak, request, end](const Status &) {
        const auto live = weak.lock();
        if (!current(live)) return;
        std::vector<std::string> images;
        // Skipped slots shift the positions: if slots 0, 1 and 2 are photos 4, 7 and 9 and slot 1
        // has no image, `sent` is 4, 9, and the service's index 1 means photo 9.
        std::vector<std::size_t> sent; // request index -> photo
        for (std::size_t slot = 0; slot < request->photos.size(); ++slot) {
          if (!request->images[slot]) continue;
          images.push_back(std::move(*request->images[slot]));
          sent.push_back(request->photos[slot]);
        }
        // A batch in which no image could be made sends no request; the next batch still gets its
        // turn.
        if (images.empty()) return askService(live, end);
        // Looked up anew for each request, as the client may have gone while the images were made.
        DetectionClient *service = service_();
        if (!service) {
          // The settings changed during the scan.
          live->serviceProblem = "Image detection no longer uses the detection service";
          return review(live);
        }
        readPrintedNumbers(
            *service, std::move(images),
            [this, weak, sent = std::move(sent), end](Result<std::vector<PrintedNumber>> found) {
              const auto stillLive = weak.lock();
              if (!current(stillLive)) return;
              if (!found) {
                // The codes read so far still make a proposal.
                stillLive->serviceProblem = found.error().message;
                return review(stillLive);
              }
              for (const auto &number : found.value()) {
                const auto lotNumber = lotNumberFromCode(number.text);
                // The index is within `sent`, because printedNumbersFromAnswer drops those outside
                // the images of this request. Photos the answer leaves out stay Plain, while a
                // number that cleans to nothing usable becomes Unreadable and still ends a lot.
                stillLive->readings[sent[number.index]] =
                    lotNumber ? StickerReading{StickerReading::Kind::Sticker, *lotNumber}
                              : StickerReading{StickerReading::Kind::Unreadable, {}};
              }
              askService(stillLive, end);
            });
      });
}

// Builds the proposal from the readings and the lots as they are now. The run is kept, so this can
// be called again when the sticker preference changes, without reading the photos anew.
void StickerScan::review(const std::shared_ptr<Run> &run) {
  std::vector<std::string> existing;
  existing.reserve(state_.lots().size());
  for (const auto &lot : state_.lots())
    existing.push_back(lot.lotNumber);
  StickerScanStatus status;
  status.phase = StickerScanPhase::Review;
  status.serviceAvailable = service_() != nullptr;
  status.leaveStickersInPool = preferences_.get(kLeaveStickersInPoolKey) == "true";
  status.proposal =
      proposeStickerLots(run->ids, run->readings, existing, status.leaveStickersInPool);
  status.proposal.serviceProblem = run->serviceProblem;
  state_.setStickerScan(std::move(status));
}

void StickerScan::cancel() {
  // The flag is reached through run_, so it must be set before run_ is dropped.
  if (run_) *run_->cancelled = true;
  run_.reset();
  state_.setStickerScan({});
}

void StickerScan::setLeaveStickersInPool(bool on) {
  preferences_.set(kLeaveStickersInPoolKey, on ? "true" : "false");
  // The preference is saved in any phase; only a proposal already on show has to be worked out
  // again, since its lots' photo lists depend on it.
  if (current(run_) && state_.stickerScan().phase == StickerScanPhase::Review) review(run_);
}

// Applies the reviewed proposal in two steps: the plans are copied out of the state, then the pool
// and the lots are changed together in one batch update.
void StickerScan::createLots() {
  if (!run_ || state_.stickerScan().phase != StickerScanPhase::Review) return;

  struct Plan {
    std::string id;
    std::optional<std::string> lotNumber;
    std::vector<std::string> photoIds;
  };
  std::vector<Plan> plans;
  std::set<std::string> wanted;
  for (const auto &lot : state_.stickerScan().proposal.lots) {
    plans.push_back({ids_.next(loop_.nowMillis()), lot.lotNumber, lot.photoIds});
    wanted.insert(lot.photoIds.begin(), lot.photoIds.end());
  }
  // This clears the proposal the plans were read from, so it has to come after the loop above.
  run_.reset();
  state_.setStickerScan({});
  if (plans.empty()) return;

  state_.updateBatch([&state = state_, wanted = std::move(wanted), plans = std::move(plans)](
                         std::vector<PoolImage> &pool, std::vector<Lot> &lots) {
    std::map<std::string, PoolImage> taken;
    std::vector<PoolImage> kept;
    kept.reserve(pool.size());
    for (auto &image : pool) {
      // Photos after the last sticker, and stickers meant to stay, are not in `wanted` and keep
      // their order in the pool.
      if (wanted.contains(image.id)) {
        // The id is copied first because the same call moves the image that holds it.
        std::string id = image.id;
        taken.emplace(std::move(id), std::move(image));
      } else {
        kept.push_back(std::move(image));
      }
    }
    pool = std::move(kept);
    for (const auto &plan : plans) {
      std::vector<PoolImage> photos;
      for (const auto &id : plan.photoIds) {
        // A photo removed from the pool since the scan is passed over. Erasing a used entry keeps
        // an image from going into two lots.
        if (auto found = taken.find(id); found != taken.end()) {
          photos.push_back(std::move(found->second));
          taken.erase(found);
        }
      }
      // Every photo gone from the pool since the scan: no lot of nothing.
      if (photos.empty() && !plan.photoIds.empty()) continue;
      // draftLot sees the lots added earlier in this loop as well. A sticker's number replaces the
      // draft's; an unreadable sticker keeps what draftLot gave. A lone sticker that stays in the
      // pool has no photo ids and still makes an empty lot.
      Lot lot = draftLot(plan.id, state.settings(), lots, std::move(photos));
      if (plan.lotNumber) lot.lotNumber = *plan.lotNumber;
      lots.push_back(std::move(lot));
    }
  });
  // The selection may name photos that have just moved into lots.
  if (!state_.selection().empty()) state_.setSelection({}, std::nullopt);
}

} // namespace gavelry
