#pragma once

#include "base/event_loop.h"
#include "base/task_limiter.h"
#include "base/worker_pool.h"
#include "catalog/batch_state.h"
#include "catalog/photo_store.h"
#include "detection/detection_client.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>

namespace gavelry {

// Has the detection service write lots' titles and descriptions: one lot from
// its card, or every lot that needs it, four at a time. A lot goes
// "generating", its photos (as they were at the start) are read from the
// photo store and scaled on worker threads, all at once, then sent in lot
// order in one request; the answer, or the failure's message, is written
// into the lot as it is then, found by id. Every failure ends on its lot, so
// nothing here fails to its caller. UI thread only.
class DetectionRunner {
public:
  static constexpr std::size_t kLotsAtOnce = 4;

  // REQUIRES: all arguments outlive the runner.
  DetectionRunner(BatchState &state, EventLoop &loop, WorkerPool &workers, PhotoStore &photos,
                  DetectionClient &client);
  DetectionRunner(const DetectionRunner &) = delete;
  DetectionRunner &operator=(const DetectionRunner &) = delete;
  // Answers still on their way are dropped.
  ~DetectionRunner();

  // Runs the lot now, beside any batch run. Nothing happens if the lot is
  // gone or generating.
  void runDetection(const std::string &lotId);

  // Lists the lots that need detection now, in lot order, and runs them four
  // at a time. Each is looked up again when its turn comes: skipped if gone
  // or generating by then, run otherwise.
  void runDetectionOnAll();

  // The batch is being cleared: drops the lots still waiting their turn and
  // every answer still on its way, so a later run starts at once.
  void dropRuns();

private:
  struct Run;
  void start(const std::string &lotId, TaskLimiter::Done finished);
  void makeImage(const std::shared_ptr<Run> &run, std::size_t index);
  void send(const std::shared_ptr<Run> &run);
  void fail(const std::shared_ptr<Run> &run, std::string message);
  void end(const std::shared_ptr<Run> &run, std::function<void(Lot &)> change);

  BatchState &state_;
  EventLoop &loop_;
  WorkerPool &workers_;
  PhotoStore &photos_;
  DetectionClient &client_;
  // Runs in flight. Callbacks hold their run weakly: a run dropped from
  // here (ended, dropRuns, destruction) ignores whatever still arrives.
  std::set<std::shared_ptr<Run>> runs_;
  TaskLimiter batch_{kLotsAtOnce};
};

} // namespace gavelry
