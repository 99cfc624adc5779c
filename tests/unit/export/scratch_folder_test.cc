#include "export/scratch_folder.h"

#include "support/temp_dir.h"
#include "unit/export/temporary_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

// `path` as last changed `age` ago.
void age(const fs::path &path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

fs::path folderWithPhotos(const fs::path &path) {
  fs::create_directories(path);
  std::ofstream(path / "0") << "scaled photo";
  std::ofstream(path / "1") << "scaled photo";
  return path;
}

std::set<std::string> namesIn(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(ScratchFolder, OnlyFoldersNoLiveExportHoldsAreRemoved) {
  TempDir dir;
  const TemporaryFolder temp(dir.path() / "tmp");
  const auto old = kScratchQuietTime + std::chrono::seconds(60);

  // Left by an export killed before its end, without a lock or with one.
  age(folderWithPhotos(temp.path() / "gavelry-export-Kil1ed"), old);
  const fs::path locked = folderWithPhotos(temp.path() / "gavelry-export-Lock3d");
  std::ofstream(locked / ".lock") << "";
  age(locked, old);
  // A live export's, of this process or another (flock holds against any
  // other open description of the file), however long unchanged.
  auto live = ScratchFolder::make();
  ASSERT_TRUE(live) << live.error().message;
  const std::string liveName = live.value().path().filename().string();
  EXPECT_EQ(live.value().path().parent_path(), temp.path());
  EXPECT_TRUE(liveName.starts_with("gavelry-export-")) << liveName;
  folderWithPhotos(live.value().path());
  age(live.value().path(), old);
  // Just made: it may not hold its lock yet.
  folderWithPhotos(temp.path() / "gavelry-export-Fr3sh0");
  // Not an export's folder: by its name, or by what it holds.
  age(folderWithPhotos(temp.path() / "gavelry-photos-x"), old);
  age(folderWithPhotos(temp.path() / "gavelry-export-photos-Ab12Cd"), old);
  const fs::path notes = folderWithPhotos(temp.path() / "gavelry-export-N0tes1");
  std::ofstream(notes / "notes.txt") << "mine";
  age(notes, old);
  // A link named like one, and what it points to.
  const fs::path elsewhere = folderWithPhotos(dir.path() / "elsewhere");
  fs::create_directory_symlink(elsewhere, temp.path() / "gavelry-export-L1nk00");
  std::ofstream(temp.path() / "gavelry-export-F1le00") << "not a folder";
  age(temp.path() / "gavelry-export-F1le00", old);
  // Another user's, where the test may make one.
  const bool root = ::geteuid() == 0;
  if (root) {
    const fs::path others = folderWithPhotos(temp.path() / "gavelry-export-0ther5");
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    age(others, old);
  }

  EXPECT_EQ(removeAbandonedScratchFolders(temp.path()), 2u);
  std::set<std::string> kept = {liveName,
                                "gavelry-export-Fr3sh0",
                                "gavelry-photos-x",
                                "gavelry-export-photos-Ab12Cd",
                                "gavelry-export-N0tes1",
                                "gavelry-export-L1nk00",
                                "gavelry-export-F1le00"};
  if (root) kept.insert("gavelry-export-0ther5");
  EXPECT_EQ(namesIn(temp.path()), kept);
  EXPECT_EQ(namesIn(elsewhere), (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(namesIn(live.value().path()), (std::set<std::string>{".lock", "0", "1"}));

  // Once the export ends, its folder goes with it.
  const fs::path livePath = live.value().path();
  { ScratchFolder ended = std::move(live).value(); }
  EXPECT_FALSE(fs::exists(livePath));
  EXPECT_EQ(removeAbandonedScratchFolders(dir.path() / "no-such-folder"), 0u);
}

} // namespace
} // namespace gavelry
