/*
 * Pins down how a photo's path inside the archive is built from a naming pattern, a lot number, a
 * position and the photo's name. The tables cover plain substitution, the removal of path parts
 * that would lead out of the folder, and the cutting of names that are too long. Short tests then
 * check the helpers for the extension, the photo's name and the folders of an entry.
 */
#include "export/archive_entry_name.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

TEST(ArchiveEntryName, PatternsLotNumbersAndExtensions) {
  struct Case {
    std::string pattern;
    std::string lot;
    std::size_t position;
    std::string photo;
    std::string entry;
  };
  // The lot number is filled in before the position: lot "{index}" first gives "{index}-{index}",
  // and position 2 then replaces the first of these, giving "2-{index}". A ".." is dropped only
  // when it is a whole part of the path, so "{lot}/{index}" loses it while "{lot}{index}" keeps
  // "..1". Lot 1 with position 11 and lot 11 with position 1 both give 111.jpg: this function does
  // not keep names unique.
  const Case cases[] = {
      {"{lot}-{index}", "12", 3, "IMG_0042.JPG", "12-3.JPG"},
      {"{lot}_{index}", "12", 3, "IMG_0042.JPG", "12_3.JPG"},
      {"{lot} ({index})", "12", 3, "IMG_0042.JPG", "12 (3).JPG"},
      {"{lot}{index}", "12", 3, "IMG_0042.JPG", "123.JPG"},
      {"{lot}{index}", "1", 11, "a.jpg", "111.jpg"},
      {"{lot}{index}", "11", 1, "b.jpg", "111.jpg"},
      {"{lot}-{index}", "", 1, "a.jpg", "-1.jpg"},
      {"{lot}-{index}", "7", 1, "photo.png", "7-1.png"},
      {"{lot}-{index}", "7", 1, "photo", "7-1.jpg"},
      {"{lot}-{index}", "7", 1, "photo.", "7-1.jpg"},
      {"{lot}-{index}", "7", 1, "archive.tar.Gz", "7-1.Gz"},
      {"{lot}-{index}", "7", 1, ".hidden", "7-1.hidden"},
      // The lot number goes in as stored; only the first placeholders count.
      {"{lot}-{index}", "$&{lot}", 2, "a.jpg", "$&{lot}-2.jpg"},
      {"{lot}-{index}", "{index}", 2, "a.jpg", "2-{index}.jpg"},
      {"{lot}-{index}-{lot}", "A", 2, "a.jpg", "A-2-{lot}.jpg"},
      {"{lot}-{index}", "A 1 \xC3\xA9", 1, "a.jpg", "A 1 \xC3\xA9-1.jpg"},
      // A slash makes folders inside the archive.
      {"{lot}-{index}", "2024/12", 1, "a.jpg", "2024/12-1.jpg"},
      {"{lot}-{index}", "a/b/c", 1, "a.jpg", "a/b/c-1.jpg"},
      // ...but never a path out of the folder it is unpacked into.
      {"{lot}-{index}", "../../x", 1, "a.jpg", "x-1.jpg"},
      {"{lot}-{index}", "/etc/cron.d/x", 1, "a.jpg", "etc/cron.d/x-1.jpg"},
      {"{lot}-{index}", "a\\..\\..\\b", 1, "a.jpg", "a/b-1.jpg"},
      {"{lot}-{index}", "a//./b", 1, "a.jpg", "a/b-1.jpg"},
      {"{lot}{index}", "..", 1, "a.jpg", "..1.jpg"},
      {"{lot}/{index}", "..", 1, "a.jpg", "1.jpg"},
      {"{lot}-{index}", "7", 1, "odd.a/b", "7-1.a/b"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(archiveEntryName(c.pattern, c.lot, c.position, c.photo), c.entry)
        << c.pattern << " " << c.lot << " " << c.photo;
  }
}

// `count` folders of `bytes` letters, joined by "/".
std::string folders(int count, std::size_t bytes) {
  std::string path;
  for (int i = 0; i < count; ++i)
    path += (i > 0 ? "/" : "") + std::string(bytes, 'a');
  return path;
}

// The ending is kept and the lot number gives way. "-3.jpg" takes 6 of the 255 bytes and leaves
// 249 for the lot number; " (3).jpg" takes 8 and leaves 247.
TEST(ArchiveEntryName, PartsLongerThan255BytesAreCutInTheLotNumber) {
  const std::string a300(300, 'a');
  // "é" is two bytes: a cut never splits one.
  std::string accents;
  for (int i = 0; i < 200; ++i)
    accents += "\xC3\xA9";
  struct Case {
    const char *name;
    std::string pattern;
    std::string lot;
    std::string photo;
    std::string entry;
    bool shortened;
  };
  // In the path rows the file name takes 255 of 1024 bytes and its slash one more, which leaves
  // 768 for the folders. Three folders of 250 with their slashes use 753, so 15 letters of the
  // fourth remain. With folders of 255 the 768th byte is a slash, and it is dropped. In the last
  // row that byte is the first dot of "..b", and a folder named "." must not remain.
  const Case cases[] = {
      {"fits", "{lot}-{index}", std::string(249, 'a'), "p.jpg", std::string(249, 'a') + "-3.jpg",
       false},
      {"one byte over", "{lot}-{index}", std::string(250, 'a'), "p.jpg",
       std::string(249, 'a') + "-3.jpg", true},
      {"300 characters", "{lot}-{index}", a300, "p.jpg", std::string(249, 'a') + "-3.jpg", true},
      {"on a character boundary", "{lot}_{index}", accents, "p.png",
       [&] {
         std::string kept;
         for (int i = 0; i < 124; ++i) // 248 bytes; a 249th would split a character
           kept += "\xC3\xA9";
         return kept + "_3.png";
       }(),
       true},
      {"a folder too long is cut too", "{lot}-{index}", a300 + "/x", "p.jpg",
       std::string(255, 'a') + "/x-3.jpg", true},
      {"both", "{lot} ({index})", a300 + "/" + a300, "p.jpg",
       std::string(255, 'a') + "/" + std::string(247, 'a') + " (3).jpg", true},
      // 20 folders of 250 bytes made a path of 5,024 bytes. Over 1024 bytes,
      // the folders give way and the file keeps its name.
      {"a path over 1024 bytes", "{lot}-{index}", folders(20, 250), "p.jpg",
       folders(3, 250) + "/" + std::string(15, 'a') + "/" + std::string(249, 'a') + "-3.jpg", true},
      {"a path of 1024 bytes", "{lot}-{index}",
       folders(3, 250) + "/" + std::string(15, 'a') + "/" + std::string(249, 'a'), "p.jpg",
       folders(3, 250) + "/" + std::string(15, 'a') + "/" + std::string(249, 'a') + "-3.jpg",
       false},
      {"a cut at a folder's end", "{lot}-{index}", folders(4, 255) + "/" + std::string(249, 'a'),
       "p.jpg", folders(3, 255) + "/" + std::string(249, 'a') + "-3.jpg", true},
      {"a cut that would leave \".\"", "{lot}-{index}",
       folders(2, 255) + "/" + std::string(254, 'a') + "/..b/" + folders(2, 255), "p.jpg",
       folders(2, 255) + "/" + std::string(254, 'a') + "/" + std::string(249, 'a') + "-3.jpg",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Position 3 is fixed for the whole table, so every expected name carries a 3.
    const EntryName name = fittedEntryName(c.pattern, c.lot, 3, c.photo);
    EXPECT_EQ(name.path, c.entry);
    EXPECT_EQ(name.shortened, c.shortened);
  }
}

TEST(ArchiveEntryName, ExtensionsKeepTheirCase) {
  EXPECT_EQ(photoExtension("IMG_0042.JPG"), "JPG");
  EXPECT_EQ(photoExtension("a.png"), "png");
  EXPECT_EQ(photoExtension("no-dot"), "jpg");
  EXPECT_EQ(photoExtension("ends-in-dot."), "jpg");
  EXPECT_EQ(photoExtension(""), "jpg");
}

// The names are cleared one after the other, so each step shows the next fallback.
TEST(ArchiveEntryName, PhotoNameFallsBackToTheFileNameThenImageJpg) {
  PoolImage image;
  image.name = "shown.jpg";
  image.file.name = "file.png";
  EXPECT_EQ(archivePhotoName(image), "shown.jpg");
  image.name.clear();
  EXPECT_EQ(archivePhotoName(image), "file.png");
  image.file.name.clear();
  EXPECT_EQ(archivePhotoName(image), "image.jpg");
}

// Folder names end in a slash, as the archive stores them, and a parent comes before its child.
TEST(ArchiveEntryName, FoldersOfAnEntryOuterFirst) {
  EXPECT_EQ(entryFolders("12-1.jpg"), std::vector<std::string>{});
  EXPECT_EQ(entryFolders("a/b/12-1.jpg"), (std::vector<std::string>{"a/", "a/b/"}));
}

} // namespace
} // namespace gavelry
