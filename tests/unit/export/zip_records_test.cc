#include "export/zip_records.h"

#include "support/temp_dir.h"
#include "unit/export/independent_readers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gavelry {
namespace {

// Archives of 4 GiB and more are too big to write in a test; Python's
// zipfile reads their central directory alone, written as if it began
// 12 GB into the archive (Python counts the offsets from where it lies).
TEST(ZipRecords, SizesAndOffsetsOf4GiBAndMoreGoIntoZip64Fields) {
  constexpr std::uint64_t kMax32 = 0xffffffff;
  constexpr std::uint64_t kDirectoryAt = 12'000'000'000;
  struct Case {
    std::string name;
    std::uint64_t size;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"under.jpg", kMax32 - 1, kMax32 - 1}, // no ZIP64 field
      {"big.jpg", 5'000'000'000, 100},       // size alone
      {"far.jpg", 10, 6'000'000'000},        // offset alone
      {"both.jpg", kMax32, kMax32},          // both, at the first value that needs them
      {"Vase grün.jpg", 7'000'000'000, 7'000'000'100},
  };
  std::string directory;
  nlohmann::json expected = nlohmann::json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &one = cases[i];
    const auto crc = static_cast<std::uint32_t>(0x9e3779b9u * (i + 1));
    directory += centralHeader({one.name, false, one.size, crc, one.offset, {}});
    expected.push_back(
        {one.name, one.size, one.size, crc,
         static_cast<std::int64_t>(one.offset) - static_cast<std::int64_t>(kDirectoryAt)});
  }
  TempDir dir;
  const auto file = dir.path() / "directory.zip";
  std::ofstream(file, std::ios::binary)
      << directory << endRecords(cases.size(), kDirectoryAt, directory.size());

  const auto read = python(R"py(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, i.file_size, i.compress_size, i.CRC, i.header_offset]
                      for i in z.infolist()]))
)py",
                           file);
  EXPECT_EQ(read, expected);
}

TEST(ZipRecords, TimesAreLocalIn2SecondSteps) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 17;
  local.tm_hour = 5;
  local.tm_min = 14;
  local.tm_sec = 39;
  local.tm_isdst = -1;
  const DosTime time = dosTime(std::mktime(&local));
  EXPECT_EQ(time.date, ((2026 - 1980) << 9) | (12 << 5) | 17);
  EXPECT_EQ(time.time, (5 << 11) | (14 << 5) | (38 / 2));
  EXPECT_EQ(dosTime(0).date, (1 << 5) | 1) << "before 1980: its first day";
}

} // namespace
} // namespace gavelry
