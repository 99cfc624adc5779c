#pragma once

#include "base/boundary.h"
#include "base/event_loop.h"
#include "base/mutex.h"
#include "base/result.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace gavelry {

// A fixed set of threads for work that blocks or computes (file reads,
// decoding, encoding), so the UI thread never waits for it. Jobs start in
// submission order.
//
// Destruction stops the pool: jobs still queued are dropped without running,
// jobs already running finish, and then the threads are joined. Results
// those finishing jobs post reach the loop, so the loop must outlive the
// pool.
class WorkerPool {
public:
  // hardware_concurrency threads, at least 2.
  WorkerPool();
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;
  ~WorkerPool();

  std::size_t size() const { return threads_.size(); }

  // Queues `job` for a worker thread. Any thread. A job that throws is
  // reported on standard error and the thread goes on.
  void submit(std::function<void()> job);

  // Runs `job` on a worker and hands its result to `onUiThread` through
  // loop.post. The result must be copyable (posted tasks are std::function).
  // A job that throws gives, where its result can hold one, an Error saying
  // so, so the one waiting for it is answered.
  template <typename Job, typename OnUiThread>
  void run(Job job, EventLoop &loop, OnUiThread onUiThread) {
    submit([job = std::move(job), &loop, onUiThread = std::move(onUiThread)]() mutable {
      using Value = decltype(job());
      std::optional<Value> result;
      if constexpr (std::is_constructible_v<Value, Error>) {
        try {
          result.emplace(job());
        } catch (...) {
          result.emplace(Error{uncaughtText(kJobDoing, std::current_exception())});
        }
      } else {
        result.emplace(job());
      }
      loop.post([result = std::move(*result), onUiThread = std::move(onUiThread)]() mutable {
        onUiThread(std::move(result));
      });
    });
  }

private:
  static constexpr std::string_view kJobDoing = "working on a worker thread";
  void workerLoop();

  Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

} // namespace gavelry
