#pragma once

#include "base/event_loop.h"
#include "base/mutex.h"

#include <deque>
#include <functional>
#include <map>
#include <utility>

namespace gavelry {

// EventLoop for tests: nothing runs until the test says so, and time moves
// only through advance(). Timers due at the same moment fire in start order.
class ManualLoop final : public EventLoop {
public:
  explicit ManualLoop(std::int64_t startMillis = 1'700'000'000'000) : now_(startMillis) {}

  void post(Task task) override EXCLUDES(mutex_);
  TimerId startTimer(std::chrono::milliseconds delay, Task task) override;
  void cancelTimer(TimerId id) override;
  std::int64_t nowMillis() const override { return now_; }

  // Runs posted tasks (and those they post) until none is left.
  // Returns how many ran.
  int runPending();

  // Moves the clock forward, firing due timers in time order and running
  // posted tasks after each.
  void advance(std::chrono::milliseconds by);

  // Moves the clock forward without running anything, to tell work started
  // before from work started after. REQUIRES: no timer falls due meanwhile.
  void jumpClock(std::chrono::milliseconds by);

  std::size_t pendingTimers() const { return timers_.size(); }

  // Runs posted tasks until `done` holds, blocking (not sleeping) for posts
  // from worker threads. False if `limit` passes first.
  bool runUntil(const std::function<bool()> &done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
  Mutex mutex_; // post() may come from worker threads
  CondVar postedCv_;
  std::deque<Task> posted_ GUARDED_BY(mutex_);
  // (due time, id) -> task; ids grow, so equal due times keep start order.
  std::map<std::pair<std::int64_t, TimerId>, Task> timers_;
  TimerId nextId_ = 1;
  std::int64_t now_;
};

} // namespace gavelry
