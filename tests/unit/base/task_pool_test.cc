/*
 * Tests a runner that works through numbered items with a bounded number in flight. A fake work
 * object keeps each item's callback, so a test picks the order of completion and sees which item
 * starts next. The table covers counts and limits, including limits below 1; the separate tests
 * trace the order of starts, failures, the release of captured state and work that completes at
 * once.
 */
#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace gavelry {
namespace {

// Work whose completions the test hands out in the order it chooses.
struct FakeWork {
  std::vector<std::size_t> started;
  std::vector<TaskDone> done; // by item

  std::vector<bool> completed;
  std::size_t inFlight = 0;
  std::size_t maxInFlight = 0;
  int progress = 0;
  std::vector<Status> finished;

  // All callbacks capture this object, so it must outlive the run. The limit may be zero or
  // negative.
  void run(std::size_t count, int limit) {
    runWithLimit(
        count, limit,
        [this](std::size_t index, TaskDone onDone) {
          // Also guarantees that position i in `done` and `completed` belongs to item i.
          EXPECT_EQ(index, done.size()) << "items start in order";
          started.push_back(index);
          done.push_back(std::move(onDone));
          completed.push_back(false);
          maxInFlight = std::max(maxInFlight, ++inFlight);
        },
        [this] { ++progress; }, [this](Status status) { finished.push_back(std::move(status)); });
  }

  // Each item may be completed once. The counters are updated before the callback, because the
  // callback may start the next item and count it in.
  void complete(std::size_t index, Status status = {}) {
    ASSERT_FALSE(completed.at(index));
    completed[index] = true;
    --inFlight;
    // Starting the next item appends to `done`, so call a copy.
    TaskDone callback = std::exchange(done[index], nullptr);
    callback(std::move(status));
  }

  // The index is compared before it is decremented, so the unsigned counter ends at 0 without
  // wrapping.
  std::optional<std::size_t> newestInFlight() const {
    for (std::size_t i = done.size(); i-- > 0;)
      if (!completed[i]) return i;
    return std::nullopt;
  }
};

std::vector<std::size_t> upTo(std::size_t count) {
  std::vector<std::size_t> indexes(count);
  std::iota(indexes.begin(), indexes.end(), 0);
  return indexes;
}

struct PoolCase {
  const char *name;
  std::size_t count;
  int limit;
  // The smaller of count and limit, or 0 for a limit below 1.
  std::size_t startAtOnce;
  // GoogleTest finds this by argument lookup and prints the name instead of raw bytes.
  friend void PrintTo(const PoolCase &c, std::ostream *out) { *out << c.name; }
};

class RunWithLimit : public ::testing::TestWithParam<PoolCase> {};

TEST_P(RunWithLimit, WorksEveryItemWithinTheLimit) {
  const PoolCase &c = GetParam();
  FakeWork work;
  work.run(c.count, c.limit);
  EXPECT_EQ(work.started, upTo(c.startAtOnce));

  // Completing the newest first shows that a freed worker takes the next
  // item in list order whichever item finished.
  while (auto index = work.newestInFlight()) {
    EXPECT_TRUE(work.finished.empty());
    work.complete(*index);
  }

  // With a limit below 1 no item is worked, yet the run still finishes once, with success.
  const std::size_t worked = c.limit < 1 ? 0 : c.count;
  EXPECT_EQ(work.started, upTo(worked));
  EXPECT_EQ(work.maxInFlight, c.startAtOnce);
  EXPECT_EQ(work.progress, static_cast<int>(worked));
  ASSERT_EQ(work.finished.size(), 1u);
  EXPECT_TRUE(work.finished[0].ok());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunWithLimit,
    ::testing::Values(PoolCase{"TenItemsLimitFour", 10, 4, 4},
                      PoolCase{"FewerItemsThanLimit", 3, 6, 3}, PoolCase{"EmptyList", 0, 4, 0},
                      PoolCase{"LimitOneIsStrictlySerial", 5, 1, 1}, PoolCase{"LimitZero", 4, 0, 0},
                      PoolCase{"NegativeLimit", 4, -1, 0}),
    [](const ::testing::TestParamInfo<PoolCase> &test) { return test.param.name; });

TEST(RunWithLimitOrder, AFreedWorkerTakesTheNextItem) {
  FakeWork work;
  work.run(10, 4);
  work.complete(2);
  EXPECT_EQ(work.started, upTo(5));
  EXPECT_EQ(work.progress, 1);
  // After item 2 made way for 4, ending 0 starts 5 and ending 4 starts 6: seven started, three
  // finished, four in flight.
  work.complete(0);
  work.complete(4);
  EXPECT_EQ(work.started, upTo(7));
  EXPECT_EQ(work.inFlight, 4u);
}

TEST(RunWithLimitFailure, FailsAtOnceWhileTheOtherWorkerGoesOn) {
  FakeWork work;
  work.run(6, 2);
  // The run reports the failure at once, while item 0 is still in flight.
  work.complete(1, Error{"thumbnail failed"});
  ASSERT_EQ(work.finished.size(), 1u);
  EXPECT_EQ(work.finished[0], Status(Error{"thumbnail failed"}));
  EXPECT_EQ(work.started, upTo(2)) << "the failed worker takes no more items";

  // The one worker left takes 2 after 0, then 3, 4 and 5, so each completion leaves exactly one
  // item in flight.
  for (std::size_t index : {0, 2, 3, 4}) {
    work.complete(index);
    EXPECT_EQ(work.inFlight, 1u) << "one worker left";
  }
  EXPECT_EQ(work.progress, 4);
  // Item 5 fails too, so progress stays at the four successes.
  work.complete(5, Error{"dropped"});
  EXPECT_EQ(work.started, upTo(6));
  EXPECT_EQ(work.progress, 4);
  EXPECT_EQ(work.finished.size(), 1u) << "later failures are dropped";
}

TEST(RunWithLimitFailure, WhenEveryWorkerHasFailedTheRunLetsGoOfItsWork) {
  auto capture = std::make_shared<int>(0);
  std::vector<TaskDone> done;
  int finished = 0;
  runWithLimit(
      5, 2, [capture, &done](std::size_t, TaskDone onDone) { done.push_back(std::move(onDone)); },
      nullptr, [&finished](const Status &) { ++finished; });
  ASSERT_EQ(done.size(), 2u);
  // Takes the callbacks out of `done` first, so an item started by one of them would show up in
  // the emptied list instead of disturbing the loop.
  for (auto &callback : std::exchange(done, {}))
    callback(Error{"unreadable"});
  EXPECT_EQ(done.size(), 0u) << "the three items left never start";
  EXPECT_EQ(finished, 1);
  // Only the test's own pointer is left, so the run has released the work closure.
  EXPECT_EQ(capture.use_count(), 1);
}

TEST(RunWithLimitSynchronous, WorkDoneBeforeItReturnsDoesNotNest) {
  std::size_t worked = 0;
  int progress = 0;
  std::optional<Status> finished;
  runWithLimit(
      100'000, 6,
      [&](std::size_t index, TaskDone done) {
        // Checks list order and counts the item in one step.
        EXPECT_EQ(index, worked++);
        // Completes inside the start call; a runner that recursed here would go 100,000 levels
        // deep.
        done(Status());
      },
      [&] { ++progress; }, [&](Status status) { finished = std::move(status); });
  EXPECT_EQ(worked, 100'000u);
  EXPECT_EQ(progress, 100'000);
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(finished->ok());
}

} // namespace
} // namespace gavelry
