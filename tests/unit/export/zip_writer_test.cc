#include "export/zip_writer.h"

#include "support/temp_dir.h"
#include "unit/export/independent_readers.h"
#include "unit/export/written_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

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
