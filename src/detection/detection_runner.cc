#include "detection/detection_runner.h"

#include "detection/data_url.h"
#include "detection/detection_rules.h"
#include "imaging/image_scaler.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace gavelry {
namespace {

// Worker thread: the photo as the service gets it.
Result<std::string> detectionDataUrl(const PhotoData &photo) {
  auto image = makeDetectionImage(&photo);
  if (!image) return image.error();
  return toDataUrl(image.value());
}

void changeLot(BatchState &state, const std::string &lotId, std::function<void(Lot &)> change) {
  state.updateLots([&lotId, &change](std::vector<Lot> &lots) {
    const auto lot =
        std::find_if(lots.begin(), lots.end(), [&](const Lot &each) { return each.id == lotId; });
    if (lot != lots.end()) change(*lot);
  });
}

} // namespace

struct DetectionRunner::Run {
  std::string lotId;
  std::vector<PoolImage> photos; // as they were when the run started
  std::vector<std::string> images;
  std::size_t waiting = 0;
  TaskLimiter::Done finished; // frees a batch run's place; empty for a single run
};

DetectionRunner::DetectionRunner(BatchState &state, EventLoop &loop, WorkerPool &workers,
                                 PhotoStore &photos, DetectionClient &client)
    : state_(state), loop_(loop), workers_(workers), photos_(photos), client_(client) {}

DetectionRunner::~DetectionRunner() = default;

void DetectionRunner::runDetection(const std::string &lotId) {
  start(lotId, {});
}

void DetectionRunner::runDetectionOnAll() {
  for (const Lot &lot : state_.lots()) {
    if (!needsDetection(lot)) continue;
    batch_.add([this, lotId = lot.id](TaskLimiter::Done done) { start(lotId, std::move(done)); });
  }
}

void DetectionRunner::dropRuns() {
  batch_.cancel();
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
    if (finished) finished();
    return;
  }

  auto run = std::make_shared<Run>();
  run->lotId = lotId;
  run->photos = lot->images;
  run->images.resize(run->photos.size());
  run->waiting = run->photos.size();
  run->finished = std::move(finished);
  runs_.insert(run);

  changeLot(state_, lotId, [](Lot &changed) { changed.status = LotStatus::Generating; });
  if (run->photos.empty()) {
    send(run);
    return;
  }
  for (std::size_t index = 0; index < run->photos.size(); ++index) {
    makeImage(run, index);
    if (!runs_.contains(run)) return; // a photo without a file ended it
  }
}

void DetectionRunner::makeImage(const std::shared_ptr<Run> &run, std::size_t index) {
  const PhotoFile &file = run->photos[index].file;
  if (file.key.empty()) {
    fail(run, std::string(kNotAFileMessage));
    return;
  }
  photos_.run([key = file.key](BatchDatabase &database) { return database.getPhoto(key); },
              [this, weak = std::weak_ptr<Run>(run), index,
               type = file.type](Result<std::optional<StoredPhoto>> row) {
                const auto read = weak.lock();
                if (!read || !runs_.contains(read)) return;
                if (!row) return fail(read, row.error().message);
                if (!row.value()) return fail(read, std::string(kNotAFileMessage));
                PhotoData photo{std::move(row.value()->bytes), type};
                workers_.run([photo = std::move(photo)] { return detectionDataUrl(photo); }, loop_,
                             [this, weak, index](Result<std::string> url) {
                               const auto made = weak.lock();
                               if (!made || !runs_.contains(made)) return;
                               if (!url) return fail(made, url.error().message);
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
      end(answered, [details = std::move(*details)](Lot &lot) {
        lot.title = details.title;
        lot.description = details.description;
        lot.status = LotStatus::Done;
      });
    } else {
      fail(answered, failureMessage(reply));
    }
  });
}

void DetectionRunner::fail(const std::shared_ptr<Run> &run, std::string message) {
  if (message.empty()) message = "Image detection failed for an unknown reason";
  end(run, [message = std::move(message)](Lot &lot) {
    lot.status = LotStatus::Error;
    lot.description = message;
  });
}

void DetectionRunner::end(const std::shared_ptr<Run> &run, std::function<void(Lot &)> change) {
  runs_.erase(run);
  changeLot(state_, run->lotId, std::move(change));
  if (run->finished) std::exchange(run->finished, {})();
}

} // namespace gavelry
