/*
 * Checks how GlibLoop runs posted tasks and timers on GLib's default main context, which the tests
 * turn by hand. Work waits until drainMainContext iterates the context; what it appends to local
 * vectors then shows the order, and a MemoryLogger receives the messages of exceptions that escape
 * it.
 */
#include "base/glib_loop.h"

#include "support/memory_logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <thread>
#include <vector>

namespace gavelry {
namespace {

void drainMainContext() {
  // FALSE keeps an iteration from blocking, and the loop ends at the first one that dispatches
  // nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(GlibLoop, PostedTasksRunInOrderOnTheLoopThread) {
  GlibLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(4); }); // a later turn, after what is queued
  });
  loop.post([&] { order.push_back(2); });
  std::thread worker([&] { loop.post([&] { order.push_back(3); }); });
  // Joining before the drain fixes the worker's place in the queue: 3 is posted after 2, and
  // before task 1 runs and posts 4.
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop turns";
  drainMainContext();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(GlibLoop, ATaskThatThrowsIsLoggedAndTheLoopGoesOn) {
  MemoryLogger log;
  GlibLoop loop(&log);
  std::vector<int> ran;
  loop.post([] { throw std::runtime_error("bad task"); });
  loop.post([&] { ran.push_back(1); });
  loop.startTimer(std::chrono::milliseconds(0), [] { throw std::length_error("bad timer"); });
  loop.startTimer(std::chrono::milliseconds(0), [&] { ran.push_back(2); });
  // Ends the program, before the catch, as the exception unwinds into GLib.
  for (int turn = 0; turn < 50 && ran.size() < 2; ++turn)
    drainMainContext();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Unexpected error while running a task: bad task",
                                      "Unexpected error while running a timer: bad timer"}));
}

TEST(GlibLoop, CancelledTimerNeverFires) {
  GlibLoop loop;
  bool fired = false;
  const auto id = loop.startTimer(std::chrono::milliseconds(0), [&] { fired = true; });
  loop.cancelTimer(id);
  loop.cancelTimer(id); // twice is harmless
  drainMainContext();
  EXPECT_FALSE(fired);
}

} // namespace
} // namespace gavelry
