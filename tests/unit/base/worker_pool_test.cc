/*
 * Checks that jobs run on worker threads while their answers arrive through an event loop on the
 * calling thread. A wrapper around the manual loop counts posts, so a test can wait for the
 * workers and then run the loop when it chooses.
 */
#include "base/worker_pool.h"

#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gavelry {
namespace {

// Lets the test wait until the workers have posted, without sleeping; the
// posted tasks still run only when the test runs the manual loop.
class SignallingLoop final : public EventLoop {
public:
  void post(Task task) override {
    // Posts before signalling, so a test that wakes up finds the task already queued.
    loop.post(std::move(task));
    posted.release();
  }
  TimerId startTimer(std::chrono::milliseconds delay, Task task) override {
    return loop.startTimer(delay, std::move(task));
  }
  void cancelTimer(TimerId id) override { loop.cancelTimer(id); }
  std::int64_t nowMillis() const override { return loop.nowMillis(); }

  ManualLoop loop;
  std::counting_semaphore<> posted{0};
};

TEST(WorkerPool, RunsJobsOnWorkersAndDeliversResultsOnTheLoop) {
  SignallingLoop loop;
  const std::thread::id uiThread = std::this_thread::get_id();
  std::vector<int> results;
  // Sized in advance, so each job writes its own element and no lock is needed.
  std::vector<std::thread::id> jobThreads(8);
  {
    // The pool is destroyed before the loop runs, so posted answers must not depend on it.
    WorkerPool pool;
    EXPECT_GE(pool.size(), 2u);
    for (int i = 0; i < 8; ++i) {
      pool.run(
          [i, &jobThreads] {
            jobThreads[i] = std::this_thread::get_id();
            return i * i;
          },
          loop,
          [&](int square) {
            EXPECT_EQ(std::this_thread::get_id(), uiThread);
            results.push_back(square);
          });
    }
    for (int i = 0; i < 8; ++i)
      loop.posted.acquire();
    EXPECT_TRUE(results.empty()) << "nothing reaches the UI thread before the loop runs";
  }
  EXPECT_EQ(loop.loop.runPending(), 8);
  // Jobs may finish in any order on several threads.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<int>{0, 1, 4, 9, 16, 25, 36, 49}));
  for (std::thread::id id : jobThreads)
    EXPECT_NE(id, uiThread);
}

TEST(WorkerPool, AJobThatThrowsAnswersWithAnErrorAndTheThreadGoesOn) {
  SignallingLoop loop;
  std::vector<std::string> answers;
  // One thread runs the jobs in turn, which fixes the order of the answers.
  WorkerPool pool(1);
  pool.run([]() -> Result<int> { throw std::runtime_error("no room"); }, loop,
           [&](Result<int> got) { answers.push_back(got ? "value" : got.error().message); });
  // Has no loop to answer on, so it posts nothing, and only two posts are awaited below. The last
  // job shows that the thread survived.
  pool.submit([] { throw std::runtime_error("unanswered"); }); // reported on standard error
  pool.run([]() -> Result<int> { return 7; }, loop,
           [&](Result<int> got) { answers.push_back(got ? "value" : got.error().message); });
  loop.posted.acquire();
  loop.posted.acquire();
  loop.loop.runPending();
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "Unexpected error while working on a worker thread: no room", "value"}));
}

} // namespace
} // namespace gavelry
