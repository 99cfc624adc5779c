/*
 * Checks saving an export into the user's download folder. saveDownload gets a folder, a wanted
 * name and a callback that writes to a temporary path; the tests look at the final name, at what
 * the folder holds afterwards and at how failures are worded, using real files in temporary
 * directories. The helpers for dates, folder choice and numbered names are checked on values
 * alone, and another test covers removing what an interrupted save left.
 */
#include "export/download_folder.h"

#include "export/download_names.h"
#include "support/temp_dir.h"
#include "unit/export/written_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gavelry {
namespace {

WriteContent writing(std::string bytes) {
  // The bytes are captured by copy, since the callback outlives this function's parameter.
  return [bytes](const std::filesystem::path &temp) { return writeWholeFile(temp, bytes); };
}

TEST(DownloadNames, NamedByTheUtcDate) {
  // This instant is 04:30 UTC on 10 March; five hours behind UTC it is still 9 March, so a date
  // taken from local time would fail there.
  EXPECT_EQ(csvFileName(1710045000000), "gavelry_export_2024-03-10.csv");
  EXPECT_EQ(archiveFileName(1710045000000), "renamed_lot_images_2024-03-10.zip");
}

TEST(DownloadFolder, TheDesktopsFolderUnlessItIsTheHomeFolder) {
  const std::filesystem::path home = "/home/u";
  EXPECT_EQ(userDownloadFolder("/home/u/Téléchargements", home), "/home/u/Téléchargements");
  EXPECT_EQ(userDownloadFolder(std::nullopt, home), "/home/u/Downloads");
  EXPECT_EQ(userDownloadFolder("", home), "/home/u/Downloads");
  // As paths, "/home/u/" and "/home/u" compare unequal, so the trailing slash needs its own case.
  EXPECT_EQ(userDownloadFolder("/home/u/", home), "/home/u/Downloads");
  EXPECT_EQ(userDownloadFolder("/home/u", home), "/home/u/Downloads");
}

TEST(DownloadFolder, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(numberedName("a.csv", 0), "a.csv");
  EXPECT_EQ(numberedName("a.csv", 1), "a (1).csv");
  EXPECT_EQ(numberedName("a.b.zip", 12), "a.b (12).zip");
  EXPECT_EQ(numberedName("README", 2), "README (2)");
  // A leading dot starts a hidden name, not an extension, so the number goes at the end.
  EXPECT_EQ(numberedName(".hidden", 1), ".hidden (1)");
}

TEST(DownloadFolder, CreatesTheFolderAndNeverReplacesAFile) {
  TempDir dir;
  const auto folder = dir.path() / "Downloads" / "nested";
  auto first = saveDownload(folder, "x.csv", writing("one"));
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first.value(), folder / "x.csv");

  // Occupies number 2 in advance: the second save takes 1, and the third finds 1 and 2 in use and
  // moves on to 3.
  std::ofstream(folder / "x (2).csv") << "someone else's";
  auto second = saveDownload(folder, "x.csv", writing("two"));
  auto third = saveDownload(folder, "x.csv", writing("three"));
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(second.value(), folder / "x (1).csv");
  EXPECT_EQ(third.value(), folder / "x (3).csv");

  EXPECT_EQ(filesIn(folder),
            (std::set<std::string>{"x.csv", "x (1).csv", "x (2).csv", "x (3).csv"}));
  EXPECT_EQ(contentOf(folder / "x.csv"), "one");
  EXPECT_EQ(contentOf(folder / "x (1).csv"), "two");
  EXPECT_EQ(contentOf(folder / "x (2).csv"), "someone else's");
  EXPECT_EQ(contentOf(folder / "x (3).csv"), "three");
  // Readable by others as any new file of the user's (not a private temp file).
  const auto permissions = std::filesystem::status(folder / "x.csv").permissions();
  EXPECT_NE(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST(DownloadFolder, AFailedSaveLeavesNothingBehind) {
  TempDir dir;
  const auto folder = dir.path() / "Downloads";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "keep.txt") << "x";

  auto refused = saveDownload(folder, "x.zip", [](const std::filesystem::path &temp) {
    // Part of the output exists when the error is returned, so the final listing shows whether the
    // temporary file was removed.
    std::ofstream(temp) << "half an archive";
    return Status(Error{"Write error: No space left on device"});
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Could not save x.zip in " + folder.string() +
                                         ": Write error: No space left on device");

  {
    // 5000 bytes against a limit of 1000 make the write itself fail. The block destroys the limit
    // object before the folder is listed.
    const FileSizeLimit diskFull(1000);
    auto full = saveDownload(folder, "x.csv", writing(std::string(5000, 'x')));
    ASSERT_FALSE(full.ok());
    EXPECT_NE(full.error().message.find("File too large"), std::string::npos)
        << full.error().message;
  }
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"keep.txt"});
}

TEST(DownloadFolder, LeftoversOfItsOwnInterruptedDownloadsAreRemovedAndNothingElse) {
  TempDir dir;
  // The hidden file of a real download, as a crash in the middle leaves it.
  std::string leftover;
  const auto cut = saveDownload(dir.path(), archiveFileName(1'781'000'000'000),
                                [&](const std::filesystem::path &temp) -> Status {
                                  leftover = temp.filename().string();
                                  return Error{"killed"};
                                });
  ASSERT_FALSE(cut.ok());
  // Written after saveDownload has returned, since a failed save removes its own temporary file.
  std::ofstream(dir.path() / leftover) << "265 MB of an archive";
  // Near misses of the temporary name: a finished archive, a hidden name without the
  // eight-character part and .part, a foreign base name, capitals in the eight characters, and a
  // bare .part file.
  const std::vector<std::string> kept = {
      "renamed_lot_images_2026-06-09.zip", ".renamed_lot_images_2026-06-09.zip",
      ".other_2026-06-09.zip.abcd1234.part", ".gavelry_export_2026-06-09.csv.ABCD1234.part",
      "notes.part"};
  for (const auto &name : kept)
    std::ofstream(dir.path() / name) << "the user's";
  std::ofstream(dir.path() / ".gavelry_export_2026-06-09.csv.k3v9x0qa.part") << "half a csv";

  const auto removed = removeLeftoverDownloads(dir.path());
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / leftover));
  for (const auto &name : kept)
    EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
}

TEST(DownloadFolder, AFolderThatCannotBeMadeIsNamedInTheError) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto saved = saveDownload(dir.path() / "file" / "Downloads", "x.csv", writing("x"));
  ASSERT_FALSE(saved.ok());
  // rfind with position 0 matches at the very start or not at all, so this tests a prefix and
  // leaves the wording after the colon open.
  EXPECT_EQ(saved.error().message.rfind("Could not create the download folder " +
                                            (dir.path() / "file" / "Downloads").string() + ": ",
                                        0),
            0u)
      << saved.error().message;
}

} // namespace
} // namespace gavelry
