/*
 * Checks on a real file system that replacing a file is all or nothing, both for contents given as
 * text and for a file that a callback writes through a temporary path. Each test works in its own
 * folder, then looks at the target and at what lies beside it. Failures must leave the old target
 * in place and no temporary behind.
 */
#include "base/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace gavelry {
namespace {

std::string contentsOf(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  // Longer than the new text, so writing over it in place would leave a tail that the comparison
  // catches.
  std::ofstream(file) << "an older and longer text";
  ASSERT_TRUE(replaceFileContents(file, "new", 0600).ok());
  EXPECT_EQ(contentsOf(file), "new");
  // Counts the folder's entries: only the target may remain, so a forgotten temporary makes it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(AtomicFile, ANewFileHasTheModeAskedFor) {
  TempDir dir;
  const auto file = dir.path() / "secret.json";
  ASSERT_TRUE(replaceFileContents(file, "{}", 0600).ok());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask strips the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, AFailureSaysTheSystemsReason) {
  TempDir dir;
  // The parent folder is missing and is not created on the way.
  const auto missing = replaceFileContents(dir.path() / "no-folder" / "file", "x", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");

  std::filesystem::create_directory(dir.path() / "folder");
  // Here the target itself is a folder, which must survive the attempt.
  const auto folder = replaceFileContents(dir.path() / "folder", "x", 0600);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
}

TEST(AtomicFile, AFileWrittenThroughAPathReplacesTheOldOneWhole) {
  TempDir dir;
  const auto file = dir.path() / "batch-backup.sqlite3";
  std::ofstream(file) << "old";
  // The temporary's name is the target's plus ".tmp". One left from an earlier run must be gone
  // before the callback is called, which the callback checks itself.
  std::ofstream(file.string() + ".tmp") << "left by a crash";
  const auto write = [](const std::filesystem::path &temporary) -> Status {
    if (std::filesystem::exists(temporary)) return Error{"a stale temporary"};
    std::ofstream(temporary) << "new";
    return {};
  };
  // Turns the system's error from the rename into the caller's own kind of error.
  const auto renameFailed = [](const std::error_code &ec) { return Error{ec.message()}; };
  ASSERT_TRUE(replaceFileThrough(file, write, renameFailed).ok());
  EXPECT_EQ(contentsOf(file), "new");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(AtomicFile, AFailureThroughAPathKeepsTheOldFileAndNoTemporary) {
  TempDir dir;
  const auto file = dir.path() / "batch-backup.sqlite3";
  std::ofstream(file) << "old";
  const auto renameFailed = [](const std::error_code &ec) {
    return Error{"rename: " + ec.message()};
  };
  const auto failed = replaceFileThrough(
      file,
      [](const std::filesystem::path &temporary) -> Status {
        // Leaves a partial file before failing, so cleaning up falls to replaceFileThrough.
        std::ofstream(temporary) << "half";
        return Error{"disk full"};
      },
      renameFailed);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(contentsOf(file), "old");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // A folder with something in it cannot be renamed over.
  const auto folder = dir.path() / "folder";
  std::filesystem::create_directories(folder / "inside");
  // Writing succeeds here, so the error can only come from the rename step, and the temporary is
  // complete by then.
  const auto refused = replaceFileThrough(
      folder,
      [](const std::filesystem::path &temporary) -> Status {
        std::ofstream(temporary) << "x";
        return {};
      },
      renameFailed);
  ASSERT_FALSE(refused.ok());
  // Searching backwards from position 0 tests for a prefix; the rest is the system's wording.
  EXPECT_EQ(refused.error().message.rfind("rename: ", 0), 0u) << refused.error().message;
  EXPECT_FALSE(std::filesystem::exists(folder.string() + ".tmp"));
}

} // namespace
} // namespace gavelry
