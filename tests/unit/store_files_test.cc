/*
 * Checks setBatchFileAside on real files in a temporary folder, once with the move blocked and
 * once with it succeeding. The blocked case expects both old paths to hold their bytes still; the
 * other expects the bytes under the new name only.
 */
#include "catalog/store_files.h"

#include "base/utc_date.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  // A missing file reads as an empty string, so a match with non-empty text also shows that the
  // file is there.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path &file, const std::string &text) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the next call looks.
  std::ofstream(file, std::ios::binary) << text;
}

constexpr std::int64_t kNow = 1'781'000'000'000; // 2026-06-09

TEST(StoreFiles, ASideFileThatCannotMoveLeavesTheBatchWhereItWasAndSaysWhy) {
  TempDir dir;
  const fs::path batch = dir.path() / "batch.sqlite3";
  write(batch, "damaged");
  write(batch.string() + "-wal", "its wal");
  // A folder with something in it where the WAL would go: the rename fails.
  const fs::path blocked = dir.path() / ("batch-damaged-" + utcDate(kNow) + ".sqlite3-wal");
  fs::create_directories(blocked / "inside");

  // With no reason passed the new name says "damaged", which the blocked path above relies on.
  const auto aside = setBatchFileAside(batch, kNow);
  ASSERT_FALSE(aside.ok()) << "a stale WAL would sit beside a new store";
  EXPECT_NE(aside.error().message.find("-wal"), std::string::npos) << aside.error().message;
  EXPECT_EQ(contents(batch), "damaged") << "the batch file is put back with its WAL";
  EXPECT_EQ(contents(batch.string() + "-wal"), "its wal");
}

TEST(StoreFiles, AReplacedBatchFileIsKeptUnderItsOwnName) {
  TempDir dir;
  const fs::path batch = dir.path() / "batch.sqlite3";
  write(batch, "another program's");
  const auto aside = setBatchFileAside(batch, kNow, AsideReason::Replaced);
  ASSERT_TRUE(aside.ok());
  EXPECT_EQ(aside.value().filename(), "batch-replaced-" + utcDate(kNow) + ".sqlite3");
  EXPECT_EQ(contents(aside.value()), "another program's");
  EXPECT_FALSE(fs::exists(batch));
}

} // namespace
} // namespace gavelry
