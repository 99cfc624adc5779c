/*
 * Worker threads sleep on wake_ until the queue has a job or stopping_ is set, both guarded by
 * mutex_. A job is taken under the lock but run outside it, so jobs can overlap and submit more.
 * The destructor sets stopping_ and empties the queue in one locked step, then joins.
 */
#include "base/worker_pool.h"

#include <algorithm>

namespace gavelry {

WorkerPool::WorkerPool()
    : WorkerPool(std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notifyAll();
  for (std::thread &thread : threads_)
    thread.join();
  // `dropped` is destroyed here, outside the lock: a job's captures may own
  // things whose destructors take locks of their own.
}

void WorkerPool::submit(std::function<void()> job) {
  {
    MutexLock lock(mutex_);
    // A job still running during shutdown may submit another, which is dropped like the queued
    // ones.
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  wake_.notifyOne();
}

void WorkerPool::workerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty())
        wake_.wait(mutex_);
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    atBoundary(nullptr, kJobDoing, job);
  }
}

} // namespace gavelry
