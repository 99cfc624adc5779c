/*
 * Runs posted tasks and timers on the thread that drives the loop. Posts enter a queue under the
 * mutex, and timers sit in a map ordered by due time, which advance walks on a simulated clock.
 */
#include "support/manual_loop.h"

#include <cassert>

namespace gavelry {

void ManualLoop::post(Task task) {
  {
    MutexLock lock(mutex_);
    posted_.push_back(std::move(task));
  }
  postedCv_.notifyAll();
}

bool ManualLoop::runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  // The limit is real time; the simulated clock does not move here.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    runPending();
    if (done()) return true;
    MutexLock lock(mutex_);
    while (posted_.empty()) {
      // A post may arrive just as the wait times out, so the queue is checked again before giving
      // up.
      if (!postedCv_.waitUntil(mutex_, deadline) && posted_.empty()) return false;
    }
  }
}

EventLoop::TimerId ManualLoop::startTimer(std::chrono::milliseconds delay, Task task) {
  const TimerId id = nextId_++;
  timers_.emplace(std::make_pair(now_ + delay.count(), id), std::move(task));
  return id;
}

void ManualLoop::cancelTimer(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

int ManualLoop::runPending() {
  int ran = 0;
  for (;;) {
    Task task;
    {
      MutexLock lock(mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs with the mutex released, so the task can itself call post.
    task();
    ++ran;
  }
}

void ManualLoop::jumpClock(std::chrono::milliseconds by) {
  now_ += by.count();
  assert(timers_.empty() || timers_.begin()->first.first > now_);
}

void ManualLoop::advance(std::chrono::milliseconds by) {
  const std::int64_t target = now_ + by.count();
  runPending();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    // The clock stops at each due time: in advance(100), a timer at 30 that starts one of 50 sees
    // it fire at 80.
    now_ = node.key().first;
    node.mapped()();
    runPending();
  }
  now_ = target;
}

} // namespace gavelry
