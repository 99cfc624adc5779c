/*
 * Drives a limiter by hand: work items record their start and hand over their completion callback,
 * and the test calls those callbacks to free places. Everything runs on one thread, so each
 * expectation can be checked right after the call that causes it. The later tests cover repeated
 * callbacks, cancelling, destruction and very long queues.
 */
#include "base/task_limiter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace gavelry {
namespace {

// Work items named by number; the test ends them by calling their done().
struct Recorder {
  std::vector<int> started;
  std::vector<TaskLimiter::Done> done; // by start order

  // The returned work holds a pointer to this recorder, so the recorder must outlive any start.
  // Both lists grow together, so done[i] belongs to started[i].
  TaskLimiter::Work item(int name) {
    return [this, name](TaskLimiter::Done onDone) {
      started.push_back(name);
      done.push_back(std::move(onDone));
    };
  }
};

TEST(TaskLimiter, StartsInOrderUpToTheLimitAndQueuesTheRest) {
  Recorder work;
  TaskLimiter limiter(2);
  for (int name = 0; name < 5; ++name)
    limiter.add(work.item(name));
  EXPECT_EQ(work.started, (std::vector<int>{0, 1}));
  EXPECT_EQ(limiter.running(), 2u);
  EXPECT_EQ(limiter.queued(), 3u);

  // Items 0 and 1 hold the two places; ending 1 first shows that any place will do for item 2.
  work.done[1]();
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 2})) << "a freed place takes the oldest item";
  work.done[0]();
  work.done[2]();
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(limiter.queued(), 0u);
  work.done[3]();
  work.done[4]();
  EXPECT_EQ(limiter.running(), 0u);
}

TEST(TaskLimiter, WorkAddedLaterWaitsBehindQueuedWork) {
  Recorder work;
  TaskLimiter limiter(1);
  limiter.add(work.item(0));
  limiter.add(work.item(1));
  work.done[0]();
  limiter.add(work.item(2)); // while 1 runs
  EXPECT_EQ(work.started, (std::vector<int>{0, 1}));
  work.done[1]();
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 2}));
  work.done[2]();
  limiter.add(work.item(3)); // nothing runs: starts at once
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 2, 3}));
}

TEST(TaskLimiter, WorkAddedFromRunningWorkKeepsTheOrder) {
  std::vector<int> started;
  TaskLimiter limiter(1);
  limiter.add([&](TaskLimiter::Done done) {
    started.push_back(0);
    // The only place is taken by the outer work, so this waits in the queue until done() is
    // called.
    limiter.add([&](TaskLimiter::Done inner) {
      started.push_back(2);
      inner();
    });
    done();
  });
  EXPECT_EQ(started, (std::vector<int>{0, 2}));
  EXPECT_EQ(limiter.running(), 0u);
}

TEST(TaskLimiter, DoneCalledTwiceFreesOnePlace) {
  Recorder work;
  TaskLimiter limiter(2);
  for (int name = 0; name < 4; ++name)
    limiter.add(work.item(name));
  // A copy shares the used-up state, so three calls in all free one place: item 2 starts and item
  // 3 stays queued.
  TaskLimiter::Done copy = work.done[0];
  work.done[0]();
  work.done[0]();
  copy();
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(limiter.running(), 2u);
}

TEST(TaskLimiter, CancelDropsQueuedWorkAndRunningWorkStillFreesItsPlace) {
  Recorder work;
  TaskLimiter limiter(2);
  // The use count shows when the limiter lets go of a queued closure: back to 1 means that only
  // the test holds it.
  auto capture = std::make_shared<int>(0);
  limiter.add(work.item(0));
  limiter.add(work.item(1));
  limiter.add([capture](TaskLimiter::Done) { FAIL() << "cancelled work ran"; });
  limiter.cancel();
  EXPECT_EQ(capture.use_count(), 1) << "cancelled work is let go at once";
  EXPECT_EQ(limiter.queued(), 0u);
  EXPECT_EQ(limiter.running(), 2u);

  // This frees one of two places. Item 3 takes it, and 4 waits because item 1 is still running.
  work.done[0]();
  limiter.add(work.item(3));
  limiter.add(work.item(4));
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 3}));
  work.done[1]();
  EXPECT_EQ(work.started, (std::vector<int>{0, 1, 3, 4}));
}

TEST(TaskLimiter, DoneAfterTheLimiterIsGoneIsIgnored) {
  Recorder work;
  auto capture = std::make_shared<int>(0);
  {
    TaskLimiter limiter(1);
    limiter.add(work.item(0));
    limiter.add([capture](TaskLimiter::Done) { FAIL() << "dropped work ran"; });
  }
  EXPECT_EQ(capture.use_count(), 1) << "queued work is dropped with the limiter";
  // The recorder still holds the callback although the limiter has been destroyed; calling it,
  // even twice, must start nothing.
  work.done[0]();
  work.done[0]();
  EXPECT_EQ(work.started, (std::vector<int>{0}));
}

TEST(TaskLimiter, WorkMayDestroyItsLimiter) {
  auto limiter = std::make_optional<TaskLimiter>(1);
  std::vector<int> started;
  limiter->add([&](TaskLimiter::Done done) {
    started.push_back(0);
    // Destroys the limiter from inside the work it is starting, then calls done(), so neither may
    // touch the limiter afterwards.
    limiter.reset();
    done();
  });
  EXPECT_EQ(started, (std::vector<int>{0}));
}

TEST(TaskLimiter, AQueueOfWorkThatEndsAtOnceDoesNotNest) {
  TaskLimiter limiter(1);
  Recorder held;
  // Occupies the only place, so that all the items below are queued first.
  limiter.add(held.item(-1));
  int ran = 0;
  for (int i = 0; i < 100'000; ++i) {
    limiter.add([&ran](TaskLimiter::Done done) {
      ++ran;
      done();
    });
  }
  EXPECT_EQ(ran, 0);
  // If each done() started the next item from within itself, 100,000 nested calls could exhaust
  // the stack.
  held.done[0](); // runs the whole queue from this one call
  EXPECT_EQ(ran, 100'000);
  EXPECT_EQ(limiter.running(), 0u);
}

} // namespace
} // namespace gavelry
