#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace gavelry {

// The core's only view of the UI thread and of time. The host implements it
// over the GLib main loop; tests use ManualLoop and advance time by hand.
class EventLoop {
public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  virtual ~EventLoop() = default;

  // Runs `task` on the UI thread in a later turn, after tasks posted before
  // it. Safe to call from any thread.
  virtual void post(Task task) = 0;

  // Runs `task` once on the UI thread after `delay`. UI thread only.
  // Returns an id that stays valid for cancelTimer until the timer fires.
  virtual TimerId startTimer(std::chrono::milliseconds delay, Task task) = 0;

  // Cancels a timer that has not fired; unknown or fired ids are ignored.
  // UI thread only.
  virtual void cancelTimer(TimerId id) = 0;

  // Wall-clock time in whole milliseconds since 1970-01-01 UTC.
  virtual std::int64_t nowMillis() const = 0;
};

} // namespace gavelry
