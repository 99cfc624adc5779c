#include "export/zip_writer.h"

#include "support/temp_dir.h"
#include "unit/export/independent_readers.h"
#include "unit/export/written_files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace gavelry {
namespace {

// In-memory content that notes when the writer opens it.
EntryContent content(std::string bytes, std::vector<std::string> *opened = nullptr) {
  EntryContent inMemory = bytesContent(std::make_shared<const std::string>(bytes));
  if (opened) {
    inMemory.open = [open = inMemory.open, bytes, opened] {
      opened->push_back(bytes);
      return open();
    };
  }
  return inMemory;
}

TEST(ZipWriter, ReadsEachEntryOnlyWhileWritingAndKeepsAReplacedEntrysPlace) {
  TempDir dir;
  const auto file = dir.path() / "a.zip";
  auto writer = ZipWriter::create(file);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  std::vector<std::string> opened;
  ASSERT_TRUE(writer.value()->put("1-1.jpg", content("first", &opened)).ok());
  ASSERT_TRUE(writer.value()->addFolder("a/").ok());
  ASSERT_TRUE(writer.value()->addFolder("a/").ok());
  ASSERT_TRUE(writer.value()->put("a/1-1.jpg", content("in a", &opened)).ok());
  ASSERT_TRUE(writer.value()->put("1-1.jpg", content("replaced", &opened)).ok());
  EXPECT_TRUE(opened.empty()) << "content was read before the archive was written";
  EXPECT_FALSE(std::filesystem::exists(file));

  std::vector<double> progress;
  ASSERT_TRUE(writer.value()->close([&](double f) { progress.push_back(f); }, nullptr).ok());
  EXPECT_EQ(opened, (std::vector<std::string>{"replaced", "in a"}));
  EXPECT_EQ(zipEntries(file),
            (std::vector<ZipEntry>{storedEntry("1-1.jpg", "replaced"), storedEntry("a/", ""),
                                   storedEntry("a/1-1.jpg", "in a")}));
  EXPECT_TRUE(unzipTestPasses(file));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"a.zip"});
}

TEST(ZipWriter, AnArchiveWithoutEntriesIsStillAnArchive) {
  TempDir dir;
  auto writer = ZipWriter::create(dir.path() / "empty.zip");
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.value()->close(nullptr, nullptr).ok());
  EXPECT_EQ(zipEntries(dir.path() / "empty.zip"), std::vector<ZipEntry>{});
}

TEST(ZipWriter, FailureOrCancellingLeavesNoFile) {
  TempDir dir;
  const auto file = dir.path() / "a.zip";
  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(writer.value()->put("1.jpg", content("x")).ok());
    ASSERT_TRUE(
        writer.value()
            ->put("2.jpg", {3, []() -> Result<ReadPiece> { return Error{"The photo is gone"}; }})
            .ok());
    const Status closed = writer.value()->close(nullptr, nullptr);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message, "The photo is gone");
  }
  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(writer.value()->put("1.jpg", content("x")).ok());
    ASSERT_TRUE(writer.value()
                    ->put("2.jpg", {3,
                                    []() -> Result<ReadPiece> {
                                      return ReadPiece([](char *, std::size_t) -> Status {
                                        throw std::runtime_error("the disk went away");
                                      });
                                    }})
                    .ok());
    const Status closed = writer.value()->close(nullptr, nullptr);
    ASSERT_FALSE(closed.ok());
    EXPECT_NE(closed.error().message.find("the disk went away"), std::string::npos);
  }
  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(writer.value()->put("1.jpg", content("x")).ok());
    EXPECT_FALSE(writer.value()->close(nullptr, [] { return true; }).ok());
  }
  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(writer.value()->put("1.jpg", content("x")).ok());
    // Dropped without closing.
  }
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// The writer works on the file it is given (the download's temporary file):
// close() writes over whatever was there, and a failed close() removes it.
TEST(ZipWriter, OverAnExistingFile) {
  TempDir dir;
  const auto file = dir.path() / "a.zip";
  const auto writeOld = [&file] {
    std::ofstream(file, std::ios::binary) << std::string(100'000, 'o');
  };
  const auto contents = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  writeOld();
  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(writer.value()->put("1.jpg", content("x")).ok());
    // Dropped without closing.
  }
  EXPECT_EQ(contents(), std::string(100'000, 'o')) << "left as it was";

  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(writer.value()->put("1.jpg", content("new")).ok());
    ASSERT_TRUE(writer.value()->close(nullptr, nullptr).ok());
  }
  EXPECT_EQ(zipEntries(file), std::vector<ZipEntry>{storedEntry("1.jpg", "new")});
  EXPECT_TRUE(unzipTestPasses(file));
  EXPECT_LT(std::filesystem::file_size(file), 1000u)
      << "nothing of the old file is left at its end";

  writeOld();
  {
    auto writer = ZipWriter::create(file);
    ASSERT_TRUE(
        writer.value()
            ->put("1.jpg", {3, []() -> Result<ReadPiece> { return Error{"The photo is gone"}; }})
            .ok());
    EXPECT_FALSE(writer.value()->close(nullptr, nullptr).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "a failed close removes the file";
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Bytes that differ from one entry and one place to the next.
std::string patterned(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
  return bytes;
}

// Each entry's CRC-32 is written into its local header once its bytes are
// read, wherever the header lies: in the buffer still being filled, in one
// already handed over, or split between them. Entries are sized so headers
// and CRC fields meet the multiples of 128 KiB in every way (boundaries of
// the writer's buffers for any power of two up to that).
TEST(ZipWriter, EveryEntrysChecksumLandsWhereverItsHeaderLies) {
  TempDir dir;
  const auto file = dir.path() / "a.zip";
  auto writer = ZipWriter::create(file);
  constexpr std::uint64_t kBoundary = 128 << 10;
  constexpr std::uint64_t kLocalHeader = 30 + 5; // with a name of 5 bytes
  // Where the next header starts against a boundary: its CRC field (4 bytes
  // from 14 on) split 1, 2 or 3 bytes before it, ending on it, starting on
  // it; the header straddling it, starting on it, ending on it.
  const std::vector<std::int64_t> headerAt = {-15, -16, -17, -18, -14, -20, 0, -35};
  std::vector<ZipEntry> expected;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i <= headerAt.size(); ++i) {
    const std::string name = "e" + std::to_string(i) + ".jp";
    std::uint64_t size = 5; // the last entry
    if (i < headerAt.size()) {
      const std::uint64_t boundary = ((at + 1000) / kBoundary + 1) * kBoundary;
      size = boundary + headerAt[i] - at - kLocalHeader;
    }
    const std::string bytes = patterned(size, static_cast<unsigned>(i));
    ASSERT_TRUE(writer.value()->put(name, content(bytes)).ok());
    expected.push_back(storedEntry(name, bytes));
    at += kLocalHeader + size;
  }
  ASSERT_TRUE(writer.value()->close(nullptr, nullptr).ok());
  EXPECT_EQ(zipEntries(file), expected); // Python checks each CRC as it reads
  EXPECT_TRUE(unzipTestPasses(file));
}

TEST(ZipWriter, EntriesCarryTheTimeOfWritingAndTheirUtf8Names) {
  TempDir dir;
  const auto file = dir.path() / "a.zip";
  auto writer = ZipWriter::create(file);
  ASSERT_TRUE(writer.value()->addFolder("Lot 7 – Vase/").ok());
  ASSERT_TRUE(writer.value()->put("Lot 7 – Vase/Glasvase grün.jpg", content("g")).ok());
  ASSERT_TRUE(writer.value()->put("plain.jpg", content("p")).ok());
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(writer.value()->close(nullptr, nullptr).ok());
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(zipEntries(file),
            (std::vector<ZipEntry>{storedEntry("Lot 7 – Vase/", ""),
                                   storedEntry("Lot 7 – Vase/Glasvase grün.jpg", "g"),
                                   storedEntry("plain.jpg", "p")}));
  const auto read = python(R"py(
import json, sys, time, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[time.mktime(i.date_time + (0, 0, -1)), i.is_dir(), i.external_attr >> 16]
                      for i in z.infolist()]))
)py",
                           file);
  for (const auto &entry : read) {
    // Kept to 2 s steps, in local time.
    EXPECT_GE(entry[0].get<double>(), static_cast<double>(before - 2));
    EXPECT_LE(entry[0].get<double>(), static_cast<double>(after));
    EXPECT_EQ(entry[2].get<int>(), entry[1].get<bool>() ? 040777 : 0100666);
  }
  const auto folder = dir.path() / "unpacked";
  ASSERT_TRUE(extractsWithPython(file, folder));
  EXPECT_EQ(contentOf(folder / "Lot 7 – Vase" / "Glasvase grün.jpg"), "g");
}

TEST(ZipWriter, MoreThan65535EntriesUseZip64) {
  TempDir dir;
  const auto file = dir.path() / "many.zip";
  auto writer = ZipWriter::create(file);
  constexpr int kEntries = 65'600;
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(
        writer.value()->put(std::to_string(i) + ".jpg", content(std::to_string(i % 10))).ok());
  }
  ASSERT_TRUE(writer.value()->close(nullptr, nullptr).ok());

  const auto summary = python(R"py(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    print(json.dumps([len(infos), z.testzip(), infos[-1].filename, z.read(infos[-1]).decode()]))
)py",
                              file);
  EXPECT_EQ(summary, nlohmann::json::parse(R"([65600, null, "65599.jpg", "9"])"));
  EXPECT_TRUE(unzipTestPasses(file));
  // The ZIP64 end of central directory record.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4), bytes.size() - 200), std::string::npos);
}

} // namespace
} // namespace gavelry
