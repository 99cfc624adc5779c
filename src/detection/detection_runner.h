#pragma once

#include "base/event_loop.h"
#include "base/task_limiter.h"
#include "base/worker_pool.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "detection/lot_detector.h"

#include <cstddef>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace gavelry {

// Has the detection service write lots' titles and descriptions: one lot from
// its card, or every lot that needs it, four at a time. A lot goes
// "generating", its photos (as they were at the start) are read from the
// photo store and scaled on worker threads, all at once, then sent in lot
// order in one request; the answer is written into the lot as it is then,
// found by id. A failure ends the lot in "error" with the reason in its
// detectionError and keeps the title and description the user had: the
// reason goes into the description only while that is still the draft's
// text (or the last failure's). A later answer for a failed lot keeps a
// title somebody wrote; it goes in only over the draft's, a marker or none.
// Every failure ends on its lot, so nothing here fails to its caller. UI
// thread only.
class DetectionRunner {
public:
  static constexpr std::size_t kLotsAtOnce = 4;

  // REQUIRES: all arguments outlive the runner.
  DetectionRunner(BatchState &state, EventLoop &loop, WorkerPool &workers, BatchStore &photos,
                  LotDetector &client);
  DetectionRunner(const DetectionRunner &) = delete;
  DetectionRunner &operator=(const DetectionRunner &) = delete;
  // Answers still on their way are dropped.
  ~DetectionRunner();

  // Runs the lot now, beside any batch run. Nothing happens if the lot is
  // gone or generating.
  void runDetection(const std::string &lotId);

  // Lists the lots that need detection now, in lot order, and runs them four
  // at a time, beside any earlier batch run (each has its own four places).
  // Each is looked up again when its turn comes: skipped if gone or
  // generating by then, run otherwise.
  void runDetectionOnAll();

  // The lot was deleted: its run ends now, freeing its place in its batch
  // run, and its answer is dropped when it comes.
  void dropLot(const std::string &lotId);

  // The batch is being cleared: drops the lots still waiting their turn and
  // every answer still on its way, so a later run starts at once.
  void dropRuns();

  // Lots of batch runs that have not started yet.
  std::size_t waitingLots() const;

  // Each answer written to a lot goes through `record` (the undo history's
  // step), which must run the change it is given.
  using AnswerRecorder =
      std::function<void(const std::string &lotId, const std::function<void()> &write)>;
  void recordAnswersWith(AnswerRecorder record) { recordAnswer_ = std::move(record); }

private:
  struct Run;
  void start(const std::string &lotId, TaskLimiter::Done finished);
  void makeImage(const std::shared_ptr<Run> &run, std::size_t index);
  void send(const std::shared_ptr<Run> &run);
  void fail(const std::shared_ptr<Run> &run, std::string message);
  void end(const std::shared_ptr<Run> &run, std::function<void(Lot &)> change);
  // Forgets batch runs with nothing left to start or finish.
  void pruneBatches();

  BatchState &state_;
  EventLoop &loop_;
  WorkerPool &workers_;
  BatchStore &photos_;
  LotDetector &client_;
  // Runs in flight. Callbacks hold their run weakly: a run dropped from
  // here (ended, dropRuns, destruction) ignores whatever still arrives.
  std::set<std::shared_ptr<Run>> runs_;
  // One per "run all" still at work, oldest first.
  std::vector<std::unique_ptr<TaskLimiter>> batches_;
  AnswerRecorder recordAnswer_;
};

} // namespace gavelry
