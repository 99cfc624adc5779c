/*
 * Turns posted tasks and timers into GLib sources. Posted tasks share one idle source: post() adds
 * it when there is none, and runPosted takes the whole queue and lets the source go. Each timer
 * has its own source, which points at its map entry. The destructor removes the sources still
 * registered, since they hold pointers into this object.
 */
#include "base/glib_loop.h"

#include "base/boundary.h"

namespace gavelry {

GlibLoop::~GlibLoop() {
  MutexLock lock(mutex_);
  if (idleSource_ != 0) g_source_remove(idleSource_);
  for (auto &[id, timer] : timers_)
    g_source_remove(timer.source);
}

void GlibLoop::post(Task task) {
  MutexLock lock(mutex_);
  posted_.push_back(std::move(task));
  if (idleSource_ == 0) {
    idleSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GlibLoop::runPosted, this, nullptr);
  }
}

gboolean GlibLoop::runPosted(gpointer self) {
  auto *loop = static_cast<GlibLoop *>(self);
  std::deque<Task> batch;
  {
    // Only the swap is under the lock, so a task may itself call post(), which finds idleSource_
    // at 0 and adds a new source.
    MutexLock lock(loop->mutex_);
    batch.swap(loop->posted_);
    loop->idleSource_ = 0;
  }
  // Tasks posted while these run go to the next turn, after them.
  for (auto &task : batch)
    atBoundary(loop->log_, "running a task", task);
  return G_SOURCE_REMOVE;
}

EventLoop::TimerId GlibLoop::startTimer(std::chrono::milliseconds delay, Task task) {
  const TimerId id = nextTimer_++;
  Timer &timer = timers_.emplace(id, Timer{this, id, 0, std::move(task)}).first->second;
  timer.source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                                    &GlibLoop::fireTimer, &timer, nullptr);
  return id;
}

gboolean GlibLoop::fireTimer(gpointer data) {
  auto *timer = static_cast<Timer *>(data);
  GlibLoop *loop = timer->loop;
  // Moved out before the erase destroys the entry; a task that cancels its own id then just finds
  // it unknown.
  Task task = std::move(timer->task);
  loop->timers_.erase(timer->id); // `timer` is gone from here on
  atBoundary(loop->log_, "running a timer", task);
  return G_SOURCE_REMOVE;
}

void GlibLoop::cancelTimer(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  g_source_remove(found->second.source);
  timers_.erase(found);
}

std::int64_t GlibLoop::nowMillis() const {
  return g_get_real_time() / 1000;
}

} // namespace gavelry
