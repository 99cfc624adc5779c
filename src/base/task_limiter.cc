#include "base/task_limiter.h"

#include <cassert>
#include <utility>

namespace gavelry {

struct TaskLimiter::State : std::enable_shared_from_this<State> {
  std::size_t limit = 1;
  std::size_t running = 0;
  std::deque<Work> queue;
  // Set while pump() starts work: a done() called meanwhile only frees its
  // place and the running pump takes the next item, so a long run of work
  // that ends at once does not nest calls.
  bool pumping = false;

  // Starts queued work while places are free.
  void pump();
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
  state_->pump();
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

void TaskLimiter::State::pump() {
  if (pumping) return;
  // Held for the whole loop: work may destroy the limiter that owns this.
  const std::shared_ptr<State> keep = shared_from_this();
  pumping = true;
  while (running < limit && !queue.empty()) {
    Work work = std::move(queue.front());
    queue.pop_front();
    ++running;
    auto called = std::make_shared<bool>(false);
    work([weak = weak_from_this(), called] {
      if (*called) return;
      *called = true;
      const auto alive = weak.lock();
      if (!alive) return;
      --alive->running;
      alive->pump();
    });
  }
  pumping = false;
}

} // namespace gavelry
