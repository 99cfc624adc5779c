#include "base/task_pool.h"

#include "base/task_limiter.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>

namespace gavelry {

namespace {

// One run: the items queue in a limiter of min(limit, count) places. An item
// that fails keeps its place taken, so its worker takes no further items.
struct Run {
  explicit Run(std::size_t workers) : limiter(workers) {}

  TaskLimiter limiter;
  TaskWork work;
  std::function<void()> progress;
  std::function<void(Status)> finished;
  std::size_t left = 0; // items not yet worked successfully
  bool settled = false;

  void settle(Status outcome) {
    if (settled) return;
    settled = true;
    // Let go of whatever the caller's callback holds once it has run.
    auto callback = std::exchange(finished, nullptr);
    if (callback) callback(std::move(outcome));
  }
};

} // namespace

void runWithLimit(std::size_t count, int limit, TaskWork work, std::function<void()> progress,
                  std::function<void(Status)> finished) {
  if (count == 0 || limit < 1) {
    if (finished) finished(Status());
    return;
  }
  auto run = std::make_shared<Run>(std::min(count, static_cast<std::size_t>(limit)));
  run->work = std::move(work);
  run->progress = std::move(progress);
  run->finished = std::move(finished);
  run->left = count;
  // Queued items hold the run weakly (it owns them); an item in flight holds
  // it through its done callback, so the run lives until its last worker ends.
  const std::weak_ptr<Run> weak = run;
  for (std::size_t index = 0; index < count; ++index) {
    run->limiter.add([weak, index](TaskLimiter::Done place) {
      auto self = weak.lock();
      if (!self) return;
      auto called = std::make_shared<bool>(false);
      self->work(index, [self, place = std::move(place), called](Status status) {
        assert(!*called && "TaskDone called twice");
        if (*called) return;
        *called = true;
        // The caller may destroy this callable while it runs (dropping its
        // stored callbacks from progress or finished), so work on copies.
        auto kept = self; // NOLINT(performance-unnecessary-copy-initialization)
        auto freePlace = place;
        if (!status.ok()) {
          kept->settle(std::move(status));
          return;
        }
        if (kept->progress) kept->progress();
        if (--kept->left == 0) kept->settle(Status());
        freePlace();
      });
    });
  }
}

} // namespace gavelry
