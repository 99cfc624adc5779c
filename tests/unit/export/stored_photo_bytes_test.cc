/*
 * Checks that a block-reading connection sees the photo bytes another connection to the same
 * database file committed last. Both connections stay open while the same keys are overwritten
 * round after round, so data kept from an earlier round would show as a mismatch.
 */
#include "catalog/batch_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gavelry {
namespace {

// Values repeat every 251 bytes, out of step with power-of-two block sizes. The seeds used here
// differ at every position: byte 1 is 131 for seed 0 and 132 for seed 1.
std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

StoredPhoto row(std::string key, std::string bytes) {
  // Braced initializers are evaluated left to right, so the size is taken before bytes is moved
  // from.
  return {std::move(key), "a.jpg",          static_cast<std::int64_t>(bytes.size()),
          "image/jpeg",   std::move(bytes), "image/jpeg",
          "thumb"};
}

// All of a stored photo, read in pieces of `piece` bytes.
std::string readInPieces(BatchDatabase &database, const std::string &key, std::size_t piece) {
  auto opened = database.openPhotoBytes(key);
  EXPECT_TRUE(opened.ok());
  if (!opened.ok() || !opened.value()) return "(none)";
  PhotoBytesReader &reader = *opened.value();
  std::string bytes(reader.size(), '\0');
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    // The last piece may be shorter: 5,000,000 bytes in pieces of 65,536 end with one of 19,264.
    EXPECT_TRUE(reader.read(bytes.data() + at, std::min(piece, bytes.size() - at), at).ok());
  }
  return bytes;
}

// Photos large enough that each write is checkpointed into the database
// file, whose pages the reader then holds in its read-ahead block.
TEST(StoredPhotoBytes, ReadInBlocksTheyMatchWhatAnotherConnectionWroteLast) {
  TempDir dir;
  const auto file = dir.path() / "batch.sqlite3";
  BatchDatabase writer(file);
  BatchDatabase reader(file, BatchDatabase::Reads::InBlocks);
  constexpr std::size_t kSize = 5'000'000;

  for (int round = 0; round < 3; ++round) {
    const std::string bytes = pattern(kSize, round);
    ASSERT_TRUE(writer.putPhoto(row("k", bytes)).ok());
    ASSERT_TRUE(writer.putPhoto(row("other", pattern(kSize / 2, round + 7))).ok());
    EXPECT_EQ(readInPieces(reader, "k", 65'536), bytes) << "round " << round;
    EXPECT_EQ(readInPieces(reader, "other", 8'192), pattern(kSize / 2, round + 7));
  }
  // An unknown key is a success holding a null reader, not an error.
  auto missing = reader.openPhotoBytes("missing");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value(), nullptr);
}

} // namespace
} // namespace gavelry
