#include "persistence_crash.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace gavelry {
namespace {

// A few rounds on one store, each child restoring what the killed one left;
// bench/persistence_stress runs many more.
TEST(PersistenceCrash, KilledProgramLeavesASavedStateWithEveryPhotoOnce) {
  TempDir dir;
  const auto database = dir.path() / "batch.sqlite3";
  std::mt19937 random(20240611);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t killAfter = 5 + random() % 60;
    const crash::Report report = crash::runAndKill(
        {GAVELRY_CRASH_CHILD, database.string(), std::to_string(random()), "8"}, killAfter);
    EXPECT_GE(report.states.size(), killAfter);
    EXPECT_EQ(crash::checkStore(database, report), std::vector<std::string>{});
  }
}

} // namespace
} // namespace gavelry
