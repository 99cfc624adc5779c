#include "catalog/preview_reader.h"

#include "support/manual_loop.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

struct PreviewReading : ::testing::Test {
  TempDir dir;
  fs::path file = dir.path() / "batch.sqlite3";
  ManualLoop loop;

  std::shared_ptr<const EncodedImage> read(PreviewReader &reader, const std::string &key) {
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
  ASSERT_TRUE(read(reader, "old"));

  const fs::path other = dir.path() / "other.sqlite3";
  ASSERT_TRUE(BatchDatabase(other).putPhoto(storedPhoto("new")).ok());
  fs::rename(other, file);
  const auto preview = read(reader, "new");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->bytes, "thumb new");
}

TEST_F(PreviewReading, PhotoHeadersLeaveThePreviewsOnDiskWhenAsked) {
  BatchDatabase database(file);
  ASSERT_TRUE(database.putPhoto(storedPhoto("k1")).ok());
  auto headers = database.getPhotoHeaders({"k1"}, /*withPreviews=*/false);
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(headers.value().at("k1").preview, "");
  EXPECT_EQ(headers.value().at("k1").previewType, "image/jpeg");
  EXPECT_EQ(headers.value().at("k1").storedBytes, 3);
}

} // namespace
} // namespace gavelry
