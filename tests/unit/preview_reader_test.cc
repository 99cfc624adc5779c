/*
 * Checks reading previews through the loop-driven reader and reading photo headers straight from
 * the database. The fixture gives each test its own directory and loop, and its helper turns the
 * reader's callback into a plain return value. Batches are written through separate database
 * objects, so the reader has to pick up changes it did not make itself.
 */
#include "catalog/preview_reader.h"

#include "catalog/content_hash.h"
#include "persistence_sql.h"
#include "support/manual_loop.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

struct PreviewReading : ::testing::Test {
  TempDir dir;
  // Built from dir, so it must stay declared after it: members initialise in declaration order.
  fs::path file = dir.path() / "batch.sqlite3";
  ManualLoop loop;

  std::shared_ptr<const EncodedImage> read(PreviewReader &reader, const std::string &key) {
    // The outer optional tells "not answered yet" from "answered with null". An unknown key
    // answers null, which still ends the wait.
    std::optional<std::shared_ptr<const EncodedImage>> answer;
    reader.read(key, [&answer](std::shared_ptr<const EncodedImage> image) { answer = image; });
    EXPECT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    return answer.value_or(nullptr);
  }
};

TEST_F(PreviewReading, ReadsAPreviewFromItsRowWhenAskedAndNothingForAnUnknownKey) {
  ASSERT_TRUE(BatchDatabase(file).putPhoto(storedPhoto("k1")).ok());
  PreviewReader reader(file, loop);
  const auto preview = read(reader, "k1");
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, (EncodedImage{"image/jpeg", "thumb k1"}));
  EXPECT_FALSE(read(reader, "k2"));

  // A photo stored after the reader opened the file is there too.
  ASSERT_TRUE(BatchDatabase(file).putPhoto(storedPhoto("k2")).ok());
  ASSERT_TRUE(read(reader, "k2"));
}

TEST_F(PreviewReading, ABatchFilePutInPlaceIsReadAfresh) {
  ASSERT_TRUE(BatchDatabase(file).putPhoto(storedPhoto("old")).ok());
  PreviewReader reader(file, loop);
  // Makes the reader use the old file before the rename below; otherwise the test would pass even
  // if the reader held on to its first file.
  ASSERT_TRUE(read(reader, "old"));

  const fs::path other = dir.path() / "other.sqlite3";
  ASSERT_TRUE(BatchDatabase(other).putPhoto(storedPhoto("new")).ok());
  fs::rename(other, file);
  const auto preview = read(reader, "new");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->bytes, "thumb new");
}

TEST_F(PreviewReading, PhotoHeadersLeaveThePreviewsOnDiskWhenAsked) {
  // Few photos are looked up one by one, most of a batch in one pass: the
  // same headers either way.
  for (const int count : {3, 100}) {
    const fs::path batch = dir.path() / ("batch-" + std::to_string(count) + ".sqlite3");
    BatchDatabase database(batch);
    // This key is never stored, so a result size equal to count shows that absent keys are left
    // out rather than returned empty or as an error.
    std::set<std::string> keys{"missing"};
    for (int i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string(i);
      // Photo i holds i bytes of 'x': k0 is empty and k2 is "xx", which gives the sizes and the
      // hash expected below.
      ASSERT_TRUE(
          database.putPhoto(storedPhoto(key, std::string(static_cast<std::size_t>(i), 'x'))).ok());
      keys.insert(key);
    }
    execSql(batch, "DELETE FROM photo_hashes WHERE key = 'k1'"); // stored before hashes
    auto headers = database.getPhotoHeaders(keys, /*withPreviews=*/false);
    ASSERT_TRUE(headers.ok());
    ASSERT_EQ(headers.value().size(), static_cast<std::size_t>(count)) << count;
    const PhotoHeader &two = headers.value().at("k2");
    EXPECT_EQ(two.name, "k2.jpg");
    EXPECT_EQ(two.type, "image/jpeg");
    EXPECT_EQ(two.previewType, "image/jpeg");
    EXPECT_EQ(two.preview, "") << "left on disk";
    EXPECT_EQ(two.storedBytes, 2);
    EXPECT_EQ(two.hash, contentHash("xx"));
    // A photo without a hash row still gets a header, with an empty hash.
    EXPECT_EQ(headers.value().at("k1").hash, "");
    EXPECT_EQ(headers.value().at("k0").storedBytes, 0);
  }
}

} // namespace
} // namespace gavelry
