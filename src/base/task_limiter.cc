#include "base/task_limiter.h"

#include <cassert>
#include <utility>

namespace gavelry {

struct TaskLimiter::State {
  std::size_t limit = 1;
  std::size_t running = 0;
  std::deque<Work> queue;
  // Set while pump() starts work: a done() called meanwhile only frees its
  // place and the running pump takes the next item, so a long run of work
  // that ends at once does not nest calls.
  bool pumping = false;
};

TaskLimiter::TaskLimiter(std::size_t limit) : state_(std::make_shared<State>()) {
  assert(limit >= 1);
  state_->limit = limit;
}

TaskLimiter::~TaskLimiter() {
  cancel();
}

void TaskLimiter::add(Work work) {
  state_->queue.push_back(std::move(work));
  pump(state_);
}

void TaskLimiter::cancel() {
  // Destroyed outside the queue: a work's captures may add or cancel.
  std::deque<Work> dropped;
  dropped.swap(state_->queue);
}

std::size_t TaskLimiter::running() const {
  return state_->running;
}
std::size_t TaskLimiter::queued() const {
  return state_->queue.size();
}

void TaskLimiter::pump(const std::shared_ptr<State> &state) {
  if (state->pumping) return;
  // Held for the whole loop: work may destroy the limiter that owns `state`.
  std::shared_ptr<State> keep = state;
  keep->pumping = true;
  while (keep->running < keep->limit && !keep->queue.empty()) {
    Work work = std::move(keep->queue.front());
    keep->queue.pop_front();
    ++keep->running;
    auto called = std::make_shared<bool>(false);
    work([weak = std::weak_ptr<State>(keep), called] {
      if (*called) return;
      *called = true;
      auto alive = weak.lock();
      if (!alive) return;
      --alive->running;
      pump(alive);
    });
  }
  keep->pumping = false;
}

} // namespace gavelry
