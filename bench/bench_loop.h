#pragma once

// Shared by the benchmarks: the bench's own UI thread.

#include "base/event_loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace gavelry {

// The UI thread of the bench: posted tasks run on the main thread; timers
// fire only when the bench says so.
class BenchLoop final : public EventLoop {
public:
  void post(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  TimerId startTimer(std::chrono::milliseconds, Task task) override {
    timers_.emplace(next_, std::move(task));
    return next_++;
  }
  void cancelTimer(TimerId id) override { timers_.erase(id); }
  std::int64_t nowMillis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void fireTimers() {
    auto due = std::move(timers_);
    timers_.clear();
    for (auto &[id, task] : due)
      task();
  }

  template <typename Done> void runUntil(Done done) {
    while (!done()) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::map<TimerId, Task> timers_;
  TimerId next_ = 1;
};

} // namespace gavelry
