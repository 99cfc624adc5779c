/*
 * Tests how photos are kept in SQLite, first through BatchDatabase, whose calls return their
 * result directly, and then through BatchStore, which takes requests and reports each result on an
 * event loop. Several tests change the file behind the database's back with execSql or by
 * overwriting a page. They check that damage comes back as an error and is not passed off as a
 * good photo or a finished removal.
 */
#include "catalog/batch_store.h"

#include "catalog/content_hash.h"
#include "persistence_sql.h"
#include "support/manual_loop.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gavelry {
namespace {

TEST(BatchDatabase, StoresPhotoRowsAndRemovesUnreferencedOnes) {
  TempDir dir;
  BatchDatabase database(dir.path() / "nested" / "batch.sqlite3");
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end: three bytes, a space and "bytes" make 9.
  const std::string binary("\0\xff\x01 bytes", 9);
  ASSERT_TRUE(database.putPhoto(storedPhoto("k1", binary)).ok());
  ASSERT_TRUE(database.putPhoto(storedPhoto("k2", "other")).ok());

  auto first = database.getPhoto("k1");
  ASSERT_TRUE(first.ok() && first.value());
  EXPECT_EQ(first.value()->bytes, binary);
  EXPECT_EQ(first.value()->size, 9);
  EXPECT_EQ(first.value()->preview, "thumb k1");

  ASSERT_TRUE(database.removePhotosExcept({"k1"}).ok());
  EXPECT_TRUE(database.getPhoto("k1").value().has_value());
  EXPECT_FALSE(database.getPhoto("k2").value().has_value());
}

// The constructor does not report the failure; it comes back from the first call that needs the
// file.
TEST(BatchDatabase, UnopenableFileIsAnErrorValue) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "batch.sqlite3"); // a folder in the way
  BatchDatabase database(dir.path() / "batch.sqlite3");
  const Status stored = database.putPhoto(storedPhoto("k", "x"));
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.error().message.find("batch.sqlite3"), std::string::npos)
      << stored.error().message;
}

TEST(BatchDatabase, APhotoWhoseBytesChangedOnDiskIsNamedWhenRead) {
  TempDir dir;
  const auto file = dir.path() / "batch.sqlite3";
  BatchDatabase database(file);
  ASSERT_TRUE(database.putPhoto(storedPhoto("k1", "the photo")).ok());
  // The new bytes are as many as the old ones, 9, so a check of the size would miss the change and
  // only the hash shows it.
  execSql(file, "UPDATE photo_files SET bytes = 'the phot0' WHERE key = 'k1'");

  const auto read = database.getPhoto("k1");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ErrorKind::kPhotoDamaged);
  EXPECT_NE(read.error().message.find("k1.jpg"), std::string::npos) << read.error().message;
  // Headers still come back for a damaged photo, with the hash stored when it was put.
  auto headers = database.getPhotoHeaders({"k1"});
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(headers.value().at("k1").hash, contentHash("the photo"));
}

TEST(BatchDatabase, APhotoStoredWithoutAHashIsReadUnchecked) {
  TempDir dir;
  const auto file = dir.path() / "batch.sqlite3";
  BatchDatabase database(file);
  ASSERT_TRUE(database.putPhoto(storedPhoto("k1", "older")).ok());
  execSql(file, "DELETE FROM photo_hashes"); // as a store of the earlier layout has them
  const auto read = database.getPhoto("k1");
  ASSERT_TRUE(read.ok() && read.value());
  EXPECT_EQ(read.value()->bytes, "older");
}

// Removing unused rows must see every row: a scan cut short by a failure
// would remove too few and still report success.
TEST(BatchDatabase, ARemovalWhoseScanCannotBePreparedFails) {
  TempDir dir;
  const auto file = dir.path() / "batch.sqlite3";
  BatchDatabase database(file);
  ASSERT_TRUE(database.putPhoto(storedPhoto("k1")).ok());
  execSql(file, "DROP TABLE photo_files"); // under the open connection
  EXPECT_FALSE(database.removePhotosExcept({}).ok());
}

TEST(BatchDatabase, ARemovalWhoseScanHitsADamagedPageFails) {
  TempDir dir;
  const auto file = dir.path() / "batch.sqlite3";
  std::set<std::string> keys;
  {
    // Closed at the end of the block, so the keys are in the file and no open connection holds
    // them in memory when the page is overwritten.
    BatchDatabase database(file);
    // Long keys, so the scan walks many pages of the keys' index.
    for (int i = 0; i < 200; ++i) {
      const std::string key = "k" + std::to_string(i) + std::string(200, 'x');
      keys.insert(key);
      ASSERT_TRUE(database.putPhoto(storedPhoto(key)).ok());
    }
  }
  // A page of the keys in the middle of the scan.
  const auto leaves = querySql(file, "SELECT pageno FROM dbstat WHERE name = "
                                     "'sqlite_autoindex_photo_files_1' AND pagetype = 'leaf'");
  // With more than four leaves the middle one is neither first nor last, so the scan reads good
  // keys before it meets the damage.
  ASSERT_GT(leaves.size(), 4u);
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // SQLite counts pages from 1, so page 12 starts at byte 11 * 4096 = 45056. This relies on the
    // file having pages of 4096 bytes.
    out.seekp(static_cast<std::streamoff>((std::stoi(leaves[leaves.size() / 2]) - 1) * 4096));
    out << std::string(4096, '\xA5');
  }
  // Nothing to remove among the rows it sees; but it cannot see them all.
  BatchDatabase database(file);
  EXPECT_FALSE(database.removePhotosExcept(keys).ok());
}

TEST(BatchStore, RequestsRunInOrderAndReportOnTheLoop) {
  TempDir dir;
  // Declared before the store, which refers to it, so that it is destroyed after the store.
  ManualLoop loop;
  BatchStore store(dir.path() / "batch.sqlite3", loop);
  std::vector<std::string> done;
  store.put(storedPhoto("k1", "x"),
            [&](const Status &stored) { done.push_back(stored.ok() ? "put" : "error"); });
  store.removePhotosExcept(
      {}, [&](const Status &removed) { done.push_back(removed.ok() ? "removed" : "error"); });
  // The callbacks run while the loop is run here, so both results have to be waited for before
  // their order is compared.
  ASSERT_TRUE(loop.runUntil([&] { return done.size() == 2; }));
  EXPECT_EQ(done, (std::vector<std::string>{"put", "removed"}));
}

} // namespace
} // namespace gavelry
