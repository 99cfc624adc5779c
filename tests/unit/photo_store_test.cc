/*
 * Checks photo storage at two levels. The first two tests call the database directly and read each
 * outcome from its returned value, including a failure to open. The last goes through the store,
 * whose callbacks arrive only while the manual loop is being run.
 */
#include "catalog/photo_store.h"

#include "support/manual_loop.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

TEST(BatchDatabase, StoresPhotoRowsAndRemovesUnreferencedOnes) {
  TempDir dir;
  BatchDatabase database(dir.path() / "nested" / "batch.sqlite3");
  // The explicit length 9 counts three control bytes plus the six characters of " bytes"; without
  // it the string would end at the leading zero byte and be empty.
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

TEST(BatchDatabase, UnopenableFileIsAnErrorValue) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "batch.sqlite3"); // a folder in the way
  BatchDatabase database(dir.path() / "batch.sqlite3");
  // The constructor returns no status, so the open failure has to surface from this first call.
  const Status stored = database.putPhoto(storedPhoto("k", "x"));
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.error().message.find("batch.sqlite3"), std::string::npos)
      << stored.error().message;
}

TEST(PhotoStore, RequestsRunInOrderAndReportOnTheLoop) {
  TempDir dir;
  ManualLoop loop;
  PhotoStore store(dir.path() / "batch.sqlite3", loop);
  std::vector<std::string> done;
  store.put(storedPhoto("k1", "x"),
            [&](const Status &stored) { done.push_back(stored.ok() ? "put" : "error"); });
  // An empty keep set spares no photo.
  store.removePhotosExcept(
      {}, [&](const Status &removed) { done.push_back(removed.ok() ? "removed" : "error"); });
  ASSERT_TRUE(loop.runUntil([&] { return done.size() == 2; }));
  EXPECT_EQ(done, (std::vector<std::string>{"put", "removed"}));
}

} // namespace
} // namespace gavelry
