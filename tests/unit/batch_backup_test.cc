/*
 * Tests dated backups of a batch on real files in a temporary folder: writing and reading them
 * back, choosing which to keep, clearing up after a crash, and rebuilding a damaged batch. Backups
 * are written with writeBackup at times counted back from one fixed moment and found again through
 * listBackups, which gives the newest first; the tests then damage a file, restore from one, or
 * look at what is left. The choice of what to remove is also tested alone, on made-up names and
 * times.
 */
#include "catalog/batch_backup.h"

#include "base/utc_date.h"
#include "catalog/store_files.h"
#include "persistence_sql.h"
#include "stored_batch.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"
#include "unit/export/written_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

// The time of day is 10:13:20 UTC, which the backup names expected below repeat; change both
// together.
constexpr std::int64_t kNow = 1'781'000'000'000; // 2026-06-09
constexpr std::int64_t kHour = 60LL * 60 * 1000;

std::vector<std::string> namesIn(const fs::path &folder, const std::string &prefix) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Overwrites `length` bytes at `offset` of `file`, as a failing disk would.
void damage(const fs::path &file, std::uintmax_t offset, std::size_t length) {
  // Opening for reading as well as writing keeps the rest of the file; with out alone the stream
  // would empty it first.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out << std::string(length, '\xA5');
}

// dir has to stay above batch, because members are set up in the order they are declared and the
// path is built from it. The lists hold one lot and three photos: p1 in the pool, a1 and a2 in L1.
struct Backups : ::testing::Test {
  TempDir dir;
  fs::path batch = dir.path() / "batch.sqlite3";
  std::vector<PoolImage> pool = {storedImage("p1")};
  std::vector<Lot> lots = {storedLot("L1", {storedImage("a1"), storedImage("a2")})};
};

TEST_F(Backups, AWrittenBackupReadsBackAsWrittenAndIsNamedByItsTime) {
  const SavedLists lists = savedLists(pool, lots);
  ASSERT_TRUE(writeBackup(batch, lists, kNow).ok());
  EXPECT_EQ(namesIn(dir.path(), "batch-backup"),
            std::vector<std::string>{"batch-backup-20260609T101320.000Z.sqlite3"});
  const auto backups = listBackups(batch);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].writtenAt, kNow);
  auto read = readBackup(backups[0].file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value(), lists);

  MemoryLogger log;
  const auto newest = newestGoodBackup(batch, log);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->lots, 1);
  EXPECT_EQ(newest->photos, 3);
}

TEST_F(Backups, ADamagedBackupIsPassedOverForTheNextGoodOne) {
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, {}), kNow - kHour).ok());
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow).ok());
  const fs::path newest = listBackups(batch).front().file;
  damage(newest, 4096, 4096); // its second page

  EXPECT_FALSE(readBackup(newest).ok());
  MemoryLogger log;
  const auto good = newestGoodBackup(batch, log);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->backup.writtenAt, kNow - kHour);
  EXPECT_EQ(good->lots, 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("is damaged"), std::string::npos) << log.lines()[0];
}

TEST_F(Backups, AFullDiskDuringTheBackupLeavesTheEarlierOnesAndNoPartialFile) {
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow - kHour).ok());
  const auto before = namesIn(dir.path(), "batch-backup");

  // Lists larger than the files this process may now write: the disk is
  // "full" halfway through the backup.
  std::vector<Lot> big;
  for (int i = 0; i < 2000; ++i)
    big.push_back(storedLot("L" + std::to_string(i), {}));
  // Declared outside the block so the result outlives the limit, and the checks below run without
  // it.
  Status written;
  {
    const FileSizeLimit diskFull(64 * 1024);
    written = writeBackup(batch, savedLists(pool, big), kNow);
  }

  EXPECT_FALSE(written.ok());
  EXPECT_EQ(namesIn(dir.path(), "batch-backup"), before) << "no partial file, no backup lost";
  MemoryLogger log;
  const auto good = newestGoodBackup(batch, log);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->lots, 1);
}

struct KeptCase {
  const char *name;
  std::vector<std::int64_t> hoursAgo; // of each backup
  std::vector<std::int64_t> removed;  // hours ago of those removed
};

// Both lists run from newest to oldest. At most four backups stay: the newest two, the oldest one
// under a day old, and the youngest one past a day. In the last case 0 and 1 are the newest two, 4
// is the oldest young one and 25 the youngest day-old one, so 2, 3, 26 and 50 go. In the case
// before it, 23 stays because it will soon take the place of 48.
const KeptCase kKeptCases[] = {
    {"TwoAreBothKept", {0, 1}, {}},
    {"TheYoungestTwoAndTheOldestYoungOneAreKept", {0, 1, 2, 3}, {2}},
    {"ADayOldOneIsKeptBesideTheNewest", {0, 1, 5, 30}, {}},
    {"OnlyTheNewestDayOldOneIsKept", {0, 1, 5, 30, 60}, {60}},
    {"TheOldestYoungOneWaitsToBecomeTheDayOldOne", {0, 1, 2, 23, 48}, {2}},
    {"NeverMoreThanFour", {0, 1, 2, 3, 4, 25, 26, 50}, {2, 3, 26, 50}},
};

// GoogleTest finds this through the namespace of KeptCase, so it must stay there; without it a
// failure prints the parameter as raw bytes.
void PrintTo(const KeptCase &c, std::ostream *out) {
  *out << c.name;
}

struct BackupsKept : ::testing::TestWithParam<KeptCase> {};

TEST_P(BackupsKept, NewestTwoADayOldOneAndTheOneBecomingIt) {
  const KeptCase &c = GetParam();
  std::vector<BackupFile> backups;
  for (const auto hours : c.hoursAgo)
    backups.push_back({"b" + std::to_string(hours), kNow - hours * kHour});
  std::vector<fs::path> expected;
  for (const auto hours : c.removed)
    expected.emplace_back("b" + std::to_string(hours));
  EXPECT_EQ(backupsToRemove(backups, kNow), expected);
}

INSTANTIATE_TEST_SUITE_P(Backups, BackupsKept, ::testing::ValuesIn(kKeptCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(Backups, WritingOneRemovesTheBackupsNoLongerKept) {
  // Written oldest first, so each write tidies up as of its own time. The 50-hour one goes once
  // the 26-hour one has itself passed a day. At the last write the ages are 0, 1, 2, 3 and 26
  // hours, and only 2 is neither among the newest two, nor the oldest young one, nor the youngest
  // day-old one.
  for (const std::int64_t hours : {50, 26, 3, 2, 1})
    ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow - hours * kHour).ok());
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow).ok());
  std::vector<std::int64_t> left;
  for (const auto &backup : listBackups(batch))
    left.push_back((kNow - backup.writtenAt) / kHour);
  EXPECT_EQ(left, (std::vector<std::int64_t>{0, 1, 3, 26}));
}

TEST_F(Backups, WhatACrashLeftBehindIsRemovedButNoBackup) {
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow).ok());
  // One millisecond after the finished backup, so the two names differ and the finished one must
  // survive beside it.
  const fs::path unfinished = backupFileAt(batch, kNow + 1).string() + ".tmp";
  std::ofstream(unfinished) << "half";
  std::ofstream(batch.string() + ".restoring") << "half";
  std::ofstream(batch.string() + ".rescue") << "half";
  removeUnfinishedFiles(batch);
  EXPECT_EQ(namesIn(dir.path(), ""), std::vector<std::string>{
                                         "batch-backup-20260609T101320.000Z.sqlite3"});
}

TEST_F(Backups, RestoringRebuildsTheBatchFromTheBackupAndThePhotosThatReadBackWhole) {
  storeBatch(batch, pool, lots);
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow - kHour).ok());
  // Then the lots list and one photo's bytes are damaged.
  execSql(batch, "UPDATE keyval SET value = '[' WHERE key = 'lots';"
                 "UPDATE photo_files SET bytes = 'changed on disk' WHERE key = 'a2';");

  // The backup was made before a2 was changed, yet a2 is lost: photo bytes come from the damaged
  // batch, and only the lists come from this backup.
  auto restored = restoreFromBackup(batch, listBackups(batch).front().file, kNow);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  EXPECT_EQ(restored.value().lostPhotos, std::vector<std::string>{"a2.jpg"});
  EXPECT_EQ(restored.value().keptAside.filename(), "batch-damaged-2026-06-09.sqlite3");
  EXPECT_TRUE(fs::exists(restored.value().keptAside));

  BatchDatabase database(batch);
  const auto values = database.readKeys({kPoolKey, kLotsKey});
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(values.value()[0], encodePool(pool));
  EXPECT_EQ(values.value()[1], encodeLots(lots));
  for (const char *key : {"p1", "a1"}) {
    auto row = database.getPhoto(key);
    ASSERT_TRUE(row.ok() && row.value()) << key;
    EXPECT_EQ(row.value()->bytes, bytesOf(key));
    EXPECT_EQ(row.value()->preview, std::string("thumb ") + key);
  }
  EXPECT_FALSE(database.getPhoto("a2").value()) << "no row rather than damaged bytes";
}

TEST_F(Backups, AnEarlierVersionsFullCopyIsABackupAndGivesItsPhotos) {
  storeBatch(batch, pool, lots);
  {
    BatchDatabase database(batch);
    ASSERT_TRUE(database.copyTo(dir.path() / "batch-backup.sqlite3").ok());
  }
  fs::remove(batch);
  // These belong to the deleted file, and SQLite could take them for part of the new one. Removing
  // a file that is already gone is no error here.
  for (const char *suffix : {"-wal", "-shm"})
    fs::remove(batch.string() + suffix);
  // Not a SQLite file at all, so unlike in the test above the photos can come only from the copy.
  std::ofstream(batch, std::ios::binary) << std::string(8192, 'x');

  const auto backups = listBackups(batch);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].file.filename(), "batch-backup.sqlite3");
  auto restored = restoreFromBackup(batch, backups[0].file, kNow);
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  EXPECT_TRUE(restored.value().lostPhotos.empty());
  auto row = BatchDatabase(batch).getPhoto("a2");
  ASSERT_TRUE(row.ok() && row.value());
  EXPECT_EQ(row.value()->bytes, bytesOf("a2"));
}

TEST_F(Backups, ARestoreThatCannotSetTheBatchAsideChangesNothingAndSaysWhy) {
  storeBatch(batch, pool, lots);
  ASSERT_TRUE(writeBackup(batch, savedLists(pool, lots), kNow - kHour).ok());
  std::ofstream(batch.string() + "-wal") << "its wal";
  // A folder that is not empty stands where the batch's -wal file has to go, so moving it there
  // fails. The restore must then leave the batch file where it was.
  fs::create_directories(dir.path() / ("batch-damaged-" + utcDate(kNow) + ".sqlite3-wal") / "x");
  const auto before = fs::file_size(batch);

  auto restored = restoreFromBackup(batch, listBackups(batch).front().file, kNow);
  ASSERT_FALSE(restored.ok());
  EXPECT_NE(restored.error().message.find("-wal"), std::string::npos) << restored.error().message;
  // On Linux an error text made from an empty error code reads "Success", so this checks that the
  // real cause was kept.
  EXPECT_EQ(restored.error().message.find("Success"), std::string::npos);
  EXPECT_EQ(fs::file_size(batch), before);
  EXPECT_TRUE(namesIn(dir.path(), "batch.sqlite3.restoring").empty());
}

TEST(BackupTexts, SizeAndAgeReadAsTheUserSaysThem) {
  EXPECT_EQ(batchSizeText(3, 12), "3 lots, 12 photos");
  EXPECT_EQ(batchSizeText(1, 1), "1 lot, 1 photo");
  EXPECT_EQ(batchSizeText(0, 4), "no lots, 4 photos");
  EXPECT_EQ(ageText(kNow - 30'000, kNow), "just now");
  EXPECT_EQ(ageText(kNow - 5 * 60'000, kNow), "5 minutes ago");
  EXPECT_EQ(ageText(kNow - 3 * kHour, kNow), "3 hours ago");
  EXPECT_EQ(ageText(kNow - 50 * kHour, kNow), "2 days ago");
}

} // namespace
} // namespace gavelry
