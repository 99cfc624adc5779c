/*
 * Tests the batch's storage from the bottom up: keys and photos in the SQLite file, the puts a
 * store holds until a list names them, and the text form of pools and lots. The database and store
 * tests work on a real file in a temporary directory of their own, and two of them reach into it
 * over a second SQL connection to plant a fault or an old layout. The codec tests need no file:
 * they encode sample records, look at the text and decode it again.
 */
#include "catalog/batch_codec.h"
#include "catalog/batch_store.h"

#include "persistence_sql.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

TEST(PersistenceDatabase, ReadsWritesAndRemovesKeys) {
  TempDir dir;
  BatchDatabase database(dir.path() / "batch.sqlite3");
  // On a file that did not exist before, a key without a row is an empty optional in its place,
  // not an error.
  auto absent = database.readKeys({"imagePool", "lots"});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

  ASSERT_TRUE(database.writeKeys({{"imagePool", "[1]"}, {"lots", "[2]"}}).ok());
  ASSERT_TRUE(database.writeKeys({{"lots", "[3]"}}).ok());
  // Answers follow the order of the request, not of the writes. The second write replaced lots and
  // left imagePool alone.
  EXPECT_EQ(database.readKeys({"lots", "imagePool"}).value(),
            (std::vector<std::optional<std::string>>{"[3]", "[1]"}));

  // Deleting a key that has no row still counts as success.
  ASSERT_TRUE(database.deleteKeys({"imagePool", "never written"}).ok());
  EXPECT_EQ(database.readKeys({"imagePool", "lots"}).value(),
            (std::vector<std::optional<std::string>>{std::nullopt, "[3]"}));
}

TEST(PersistenceDatabase, WritesAllKeysOrNone) {
  TempDir dir;
  const fs::path file = dir.path() / "batch.sqlite3";
  BatchDatabase database(file);
  ASSERT_TRUE(database.writeKeys({{"imagePool", "[old]"}, {"lots", "[old]"}}).ok());
  // The trigger refuses the lots row and would let imagePool through, so finding "[old]" under
  // imagePool afterwards shows that both are written in one transaction.
  execSql(file, "CREATE TRIGGER refuse BEFORE INSERT ON keyval WHEN new.key = 'lots' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  const Status written = database.writeKeys({{"imagePool", "[new]"}, {"lots", "[new]"}});
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("refused"), std::string::npos) << written.error().message;
  EXPECT_EQ(database.readKeys({"imagePool"}).value()[0], "[old]");
}

TEST(PersistenceDatabase, ReopensAfterBeingClosed) {
  TempDir dir;
  BatchDatabase database(dir.path() / "batch.sqlite3");
  ASSERT_TRUE(database.writeKeys({{"lots", "[]"}}).ok());
  database.close();
  // No call reopens the database: the read after close() does it by itself.
  EXPECT_EQ(database.readKeys({"lots"}).value()[0], "[]");
}

TEST(PersistenceDatabase, HeadersCarryTheThumbnailButNotTheBytes) {
  TempDir dir;
  BatchDatabase database(dir.path() / "batch.sqlite3");
  const std::string bytes(200'000, '\x7f');
  ASSERT_TRUE(
      database.putPhoto({"k1", "a.jpg", 200'000, "image/jpeg", bytes, "image/png", "t"}).ok());
  auto headers = database.getPhotoHeaders({"k1", "missing"});
  ASSERT_TRUE(headers.ok());
  // A key without a row is left out of the map and does not fail the call.
  ASSERT_EQ(headers.value().size(), 1u);
  const PhotoHeader &header = headers.value().at("k1");
  EXPECT_EQ(header.name, "a.jpg");
  EXPECT_EQ(header.size, 200'000);
  EXPECT_EQ(header.type, "image/jpeg");
  EXPECT_EQ(header.previewType, "image/png");
  EXPECT_EQ(header.preview, "t");
  EXPECT_EQ(header.storedBytes, 200'000);
}

TEST(PersistenceDatabase, UpgradesTheFirstLayoutKeepingItsPhotos) {
  TempDir dir;
  const fs::path file = dir.path() / "batch.sqlite3";
  // Here bytes stands before the two preview columns, and user_version is not set, so it is 0.
  execSql(file, R"sql(
    CREATE TABLE keyval (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE photo_files (key TEXT PRIMARY KEY, name TEXT NOT NULL, size INTEGER NOT NULL,
      type TEXT NOT NULL, bytes BLOB NOT NULL, preview_type TEXT NOT NULL, preview BLOB NOT NULL);
    INSERT INTO photo_files VALUES ('k1', 'a.jpg', 3, 'image/jpeg', 'abc', 'image/jpeg', 't');
  )sql");

  BatchDatabase database(file);
  auto photo = database.getPhoto("k1");
  ASSERT_TRUE(photo.ok() && photo.value());
  EXPECT_EQ(photo.value()->bytes, "abc");
  EXPECT_EQ(photo.value()->preview, "t");
  database.close();
  EXPECT_EQ(querySql(file, "PRAGMA user_version"), std::vector<std::string>{"3"});
  // Column numbers start at 0, so cid 6 is the seventh column. In the old layout that was preview;
  // now it is bytes, and SQLite can read a thumbnail without walking past the large blob.
  EXPECT_EQ(querySql(file, "SELECT name FROM pragma_table_info('photo_files') WHERE cid = 6"),
            std::vector<std::string>{"bytes"});
}

TEST(PersistenceStore, PutKeysAreHeldUntilListed) {
  TempDir dir;
  ManualLoop loop;
  BatchStore store(dir.path() / "batch.sqlite3", loop);
  store.put({"k1", "a", 1, "t", "x", "t", "p"}, [](const Status &) {});
  store.put({"k2", "b", 1, "t", "x", "t", "p"}, [](const Status &) {});
  // Checked without waiting for the store thread or running the loop: a key counts as held from
  // the call to put() on.
  EXPECT_EQ(store.unlistedPuts({}), (std::set<std::string>{"k1", "k2"}));
  EXPECT_EQ(store.unlistedPuts({"k1"}), (std::set<std::string>{"k2"}));
  EXPECT_EQ(store.unlistedPuts({}), (std::set<std::string>{"k2"})) << "k1 stays released";
  EXPECT_TRUE(store.waitIdle(std::chrono::seconds(10)));
}

// Built for the edge cases below: an estimate of zero beside an absent one, quotes inside a text,
// and a status other than the draft.
Lot sampleLot() {
  Lot lot;
  lot.id = "L1";
  lot.lotNumber = "7";
  lot.title = "Clock";
  lot.description = "Brass, \"French\"";
  lot.sellerCode = "C1";
  lot.shippingAvailable = false;
  lot.presaleEstimateMin = 0;
  lot.status = LotStatus::Error;
  PoolImage image;
  image.id = "p1";
  image.name = "a.jpg";
  image.file = {"a.jpg", 12, "image/jpeg", "k1"};
  lot.images = {image};
  return lot;
}

TEST(PersistenceCodec, StoresPhotosByReference) {
  PoolImage image = sampleLot().images[0];
  EXPECT_EQ(encodePool({image}),
            R"([{"file":{"key":"k1","name":"a.jpg","size":12,"type":"image/jpeg"},)"
            R"("id":"p1","name":"a.jpg"}])");
}

TEST(PersistenceCodec, OnlyAFileThatIsNotAPictureSaysSo) {
  PoolImage image = sampleLot().images[0];
  EXPECT_EQ(encodePool({image}).find("isPicture"), std::string::npos);
  image.isPicture = false;
  EXPECT_NE(encodePool({image}).find(R"("isPicture":false)"), std::string::npos);
}

TEST(PersistenceCodec, AbsentEstimateIsLeftOutAndZeroKept) {
  const std::string text = encodeLots({sampleLot()});
  EXPECT_NE(text.find(R"("presaleEstimateMin":0)"), std::string::npos) << text;
  EXPECT_EQ(text.find("presaleEstimateMax"), std::string::npos) << text;
}

TEST(PersistenceCodec, ListsComeBackAsTheyWere) {
  MemoryLogger log;
  std::vector<Lot> lots = {sampleLot(), sampleLot()};
  lots[1].id = "L2";
  // This sum is 0.30000000000000004 and needs 17 significant digits; written shorter, it would
  // come back as 0.3 and the comparison would fail.
  lots[1].presaleEstimateMax = 0.1 + 0.2;
  lots[1].status = LotStatus::Generating; // the codec keeps it; the restore repairs it
  lots[1].images.clear();
  // Two photos with different ids may share the file key k1; the codec keeps both.
  lots[0].images.push_back(lots[0].images[0]);
  lots[0].images[1].id = "p2";
  lots[0].images[1].isPicture = false;
  EXPECT_EQ(decodeLots(encodeLots(lots), log), lots);
  EXPECT_EQ(decodePool(encodePool(lots[0].images), log), lots[0].images);
  EXPECT_TRUE(log.lines().empty());
}

TEST(PersistenceCodec, NameThatIsNotUtf8DoesNotFailTheSave) {
  Lot lot = sampleLot();
  lot.images[0].name = "bad\xff.jpg";
  MemoryLogger log;
  const auto back = decodeLots(encodeLots({lot}), log);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  // The byte 0xFF cannot occur in UTF-8. It comes back as U+FFFD, which is EF BF BD in UTF-8, and
  // the rest of the name survives.
  EXPECT_EQ(back->at(0).images[0].name, "bad\xEF\xBF\xBD.jpg");
}

} // namespace
} // namespace gavelry
