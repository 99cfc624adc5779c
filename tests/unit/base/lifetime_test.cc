/*
 * Checks that watches, copies included, report their owner as gone after its destruction or an
 * explicit end.
 */
#include "base/lifetime.h"

#include <gtest/gtest.h>

#include <optional>

namespace gavelry {
namespace {

TEST(Lifetime, AWatchSeesItsOwnerGo) {
  // The optional lets the test destroy the owner while its watches stay in scope.
  std::optional<Lifetime> owner;
  owner.emplace();
  const Lifetime::Watch watch = owner->watch();
  const Lifetime::Watch copy = watch;
  EXPECT_TRUE(watch.alive());
  owner.reset();
  EXPECT_FALSE(watch.alive());
  EXPECT_FALSE(copy.alive());
}

TEST(Lifetime, EndCountsAsGoneBeforeTheOwnerIs) {
  Lifetime owner;
  const Lifetime::Watch before = owner.watch();
  owner.end();
  EXPECT_FALSE(before.alive());
  EXPECT_FALSE(owner.watch().alive());
}

} // namespace
} // namespace gavelry
