#include "base/glib_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace gavelry {
namespace {

void drainMainContext() {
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
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop turns";
  drainMainContext();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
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
