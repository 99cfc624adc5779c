#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "base/mutex.h"

#include <glib.h>

#include <deque>
#include <unordered_map>

namespace gavelry {

// EventLoop over the default GLib main context (the GTK main loop).
// Posted tasks run in FIFO order from one idle source. A task or timer that
// throws is written to `log` (standard error without one) and the loop goes
// on: the exception never reaches GLib.
class GlibLoop final : public EventLoop {
public:
  // REQUIRES: `log`, when given, outlives the loop.
  explicit GlibLoop(Logger *log = nullptr) : log_(log) {}
  GlibLoop(const GlibLoop &) = delete;
  GlibLoop &operator=(const GlibLoop &) = delete;
  ~GlibLoop() override;

  void post(Task task) override;
  TimerId startTimer(std::chrono::milliseconds delay, Task task) override;
  void cancelTimer(TimerId id) override;
  std::int64_t nowMillis() const override;

private:
  static gboolean runPosted(gpointer self);
  static gboolean fireTimer(gpointer data);

  Logger *log_;
  Mutex mutex_;
  std::deque<Task> posted_ GUARDED_BY(mutex_);
  guint idleSource_ GUARDED_BY(mutex_) = 0;

  // Nodes of an unordered_map keep their address, so a timer's source holds
  // a pointer to its own entry; the entry is erased when it fires or is cancelled.
  struct Timer {
    GlibLoop *loop;
    TimerId id;
    guint source = 0;
    Task task;
  };
  std::unordered_map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
};

} // namespace gavelry
