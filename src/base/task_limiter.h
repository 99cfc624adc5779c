#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace gavelry {

// Runs asynchronous work with at most `limit` items in flight; work added
// while others run waits its turn (first in, first out). The work runs on
// the UI thread; it is asynchronous only through what it starts itself
// (worker threads, timers), so the limiter holds no threads and no locks.
// UI thread only.
class TaskLimiter {
public:
  // Ends one item's work. Call it on the UI thread when the work has ended;
  // it may be called before the work returns. Calls after the first are
  // ignored, and so are calls after the limiter is gone.
  using Done = std::function<void()>;
  using Work = std::function<void(Done done)>;

  // REQUIRES: limit >= 1
  explicit TaskLimiter(std::size_t limit);
  TaskLimiter(const TaskLimiter &) = delete;
  TaskLimiter &operator=(const TaskLimiter &) = delete;
  // Drops queued work; work already running finishes on its own.
  ~TaskLimiter();

  // Starts `work` at once when fewer than `limit` items run, else queues it.
  void add(Work work);

  // Drops every queued item. Running items finish, and their done() still
  // frees their place for work added later.
  void cancel();

  std::size_t running() const;
  std::size_t queued() const;

private:
  struct State;

  // Shared with the done callbacks, which hold it weakly.
  std::shared_ptr<State> state_;
};

} // namespace gavelry
