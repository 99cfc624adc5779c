#include "imaging/task_pool.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>

namespace gavelry {

namespace {

struct Run {
  std::size_t count = 0;
  TaskWork work;
  std::function<void()> progress;
  std::function<void(std::optional<Error>)> finished;
  std::size_t cursor = 0;  // next item to take
  std::size_t workers = 0; // not yet ended
  bool settled = false;

  void settle(std::optional<Error> outcome) {
    if (settled) return;
    settled = true;
    // Let go of whatever the caller's callback holds once it has run.
    auto callback = std::exchange(finished, nullptr);
    if (callback) callback(std::move(outcome));
  }

  void workerEnded() {
    if (--workers == 0) settle(std::nullopt);
  }

  // Returns whether the worker goes on to another item.
  bool itemDone(std::optional<Error> error) {
    if (error) {
      settle(std::move(error));
      workerEnded();
      return false;
    }
    if (progress) progress();
    return true;
  }
};

// One taken item: whether its work is still inside work() and how it ended.
struct Step {
  bool insideWork = true;
  bool completed = false;
  std::optional<Error> error;
};

// A worker's loop. Items that complete synchronously are handled here, so a
// long run of them does not nest calls; an item that completes later resumes
// the loop from its done callback.
void runWorker(std::shared_ptr<Run> run) {
  for (;;) {
    if (run->cursor >= run->count) {
      run->workerEnded();
      return;
    }
    const std::size_t index = run->cursor++;
    auto step = std::make_shared<Step>();
    run->work(index, [run, step](std::optional<Error> error) {
      // The caller may destroy this callable while it runs (dropping its
      // stored callbacks from progress or finished), so work on copies.
      auto self = run;
      auto current = step;
      assert(!current->completed && "TaskDone called twice");
      if (current->completed) return;
      current->completed = true;
      if (current->insideWork) {
        current->error = std::move(error);
        return;
      }
      if (self->itemDone(std::move(error))) runWorker(std::move(self));
    });
    step->insideWork = false;
    if (!step->completed) return;
    if (!run->itemDone(std::move(step->error))) return;
  }
}

} // namespace

void runWithLimit(std::size_t count, int limit, TaskWork work, std::function<void()> progress,
                  std::function<void(std::optional<Error>)> finished) {
  if (count == 0 || limit < 1) {
    if (finished) finished(std::nullopt);
    return;
  }
  auto run = std::make_shared<Run>();
  run->count = count;
  run->work = std::move(work);
  run->progress = std::move(progress);
  run->finished = std::move(finished);
  // All workers are counted before any starts, so one that ends at once
  // cannot complete the run early.
  const std::size_t workers = std::min(count, static_cast<std::size_t>(limit));
  run->workers = workers;
  for (std::size_t i = 0; i < workers; ++i)
    runWorker(run);
}

} // namespace gavelry
