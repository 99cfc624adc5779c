#include "persistence_crash.h"

#include "catalog/batch_backup.h"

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

// Killed while writing a backup: the backups written before are whole, the
// unfinished one never has a backup's name, and what it left is cleared at
// the next start.
TEST(PersistenceCrash, KilledDuringABackupLosesNoBackup) {
  TempDir dir;
  const auto database = dir.path() / "batch.sqlite3";
  std::mt19937 random(20260609);
  std::size_t killedMidway = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const crash::Report report = crash::runAndKill(
        {GAVELRY_CRASH_CHILD, "--backup", database.string()}, 2 + random() % 3, "backup ",
        std::chrono::microseconds(random() % 40'000));
    EXPECT_TRUE(report.childEnd.empty()) << report.childEnd;
    EXPECT_TRUE(report.logLines.empty()) << report.logLines.front();
    bool unfinished = false;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      unfinished = unfinished || entry.path().extension() == ".tmp";
    killedMidway += unfinished ? 1 : 0;
    removeUnfinishedFiles(database);
    const auto backups = listBackups(database);
    EXPECT_FALSE(backups.empty());
    for (const auto &backup : backups) {
      auto read = readBackup(backup.file);
      EXPECT_TRUE(read.ok()) << read.error().message;
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  EXPECT_GT(killedMidway, 0u) << "no round was killed while writing a backup";
}

} // namespace
} // namespace gavelry
