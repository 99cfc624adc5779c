/*
 * Runs whole exports against a real batch database and a download folder in a temporary directory,
 * then reads the finished ZIP back with independent readers and unpacking tools. A test fills the
 * lots, starts the export and turns a hand-driven loop, while the export's own thread does the
 * work and a listener records each export status. The later tests hold that thread inside a
 * replaced scaler and move the loop's clock, to check when a stalled export is given up and that
 * closing does not hang. Semaphores keep the test and the thread in step, so the order of acquire,
 * runPending and advance matters.
 */
#include "export/archive_export.h"

#include "base/file_lock.h"
#include "catalog/batch_store.h"
#include "export/archive_entry_name.h"
#include "export/archive_job.h"
#include "export/download_names.h"
#include "imaging/image_scaler.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"
#include "unit/persistence_sql.h"
#include "unit/export/independent_readers.h"
#include "unit/export/temporary_folder.h"
#include "unit/export/written_files.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <semaphore>
#include <set>
#include <thread>

namespace gavelry {
namespace {

// The part of an ExportStatus that the progress tests compare; the defaulted equality lets whole
// lists be matched at once.
struct Step {
  ExportPhase phase;
  int percent;
  std::string message;
  bool operator==(const Step &) const = default;
};

// Lets GoogleTest print a readable step when a comparison fails. It has to stay in the namespace
// of Step to be found.
std::ostream &operator<<(std::ostream &out, const Step &step) {
  return out << "{" << exportPhaseText(step.phase) << ", " << step.percent << ", " << step.message
             << "}";
}

// A JPEG or PNG of `width` x `height`, made with libvips.
std::string picture(int width, int height, bool png = false) {
  initImaging();
  VipsImage *xyz = nullptr;
  if (vips_xyz(&xyz, width, height, nullptr) != 0) throw std::runtime_error("vips_xyz");
  VipsImage *image = nullptr;
  // The first band holds each pixel's x coordinate, which makes a horizontal ramp. The cast to 8
  // bits clips it at 255, so wide pictures are flat to the right of that.
  vips_extract_band(xyz, &image, 0, nullptr);
  // Libvips images are reference counted and the new image keeps its input alive, so each input
  // can be released straight away.
  g_object_unref(xyz);
  VipsImage *cast = nullptr;
  vips_cast_uchar(image, &cast, nullptr);
  g_object_unref(image);
  void *buffer = nullptr;
  size_t length = 0;
  const int status = png ? vips_pngsave_buffer(cast, &buffer, &length, nullptr)
                         : vips_jpegsave_buffer(cast, &buffer, &length, nullptr);
  g_object_unref(cast);
  if (status != 0) throw std::runtime_error("vips save");
  std::string bytes(static_cast<const char *>(buffer), length);
  // Libvips allocates the buffer with GLib, so it goes back through g_free, after its bytes have
  // been copied.
  g_free(buffer);
  return bytes;
}

// Data that cannot be read gives {0, 0}, so a broken picture fails the comparison instead of
// crashing the test. Libvips reads from the caller's bytes without copying them, which is why the
// image is released before returning.
std::pair<int, int> sizeOf(const std::string &bytes) {
  VipsImage *image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) return {0, 0};
  const std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

// Turns pairs of hex digits back into bytes, so "4a4b" gives "JK". A single digit left over at the
// end is ignored, and text that is not hex makes std::stoi throw.
std::string unhex(const std::string &hexText) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Members are built in this order and destroyed in reverse: the exporter goes first, while the
// state, loop, log and downloads it was given still exist, and the temporary directory goes last.
struct ArchiveExportTest : ::testing::Test {
  TempDir dir;
  ManualLoop loop;
  MemoryLogger log;
  BatchState state;
  std::filesystem::path database = dir.path() / "batch.sqlite3";
  BatchDatabase store{database};
  std::filesystem::path folder = dir.path() / "Downloads";
  std::vector<ExportStatus> statuses;
  WorkerPool workers{1};
  // The folder is looked up through the lambda on each call, so a test may change the member after
  // construction and the next export uses the new value.
  Downloads downloads{state, loop, workers, log, [this] { return folder; }};
  ArchiveExport exporter{state, loop, log, downloads, database};

  ArchiveExportTest() {
    // Keeps every export status in order, since the state itself holds just the latest one.
    state.addListener([this](StateField field) {
      if (field == StateField::Export) statuses.push_back(state.exportStatus());
    });
  }

  // A photo whose file the batch store keeps (when `bytes` is set).
  PoolImage photo(const std::string &name, std::optional<std::string> bytes,
                  std::string preview = "", std::string type = "image/jpeg") {
    // Without bytes nothing is stored, yet the image claims 100 bytes: that is a photo whose
    // content cannot be found. Empty bytes do store a record, which may hold a preview alone.
    PoolImage image;
    // Ids count up through the test, so photos that share a name still have separate records. The
    // same id is the key in the store.
    image.id = "p" + std::to_string(++photos_);
    image.name = name;
    image.file = {name, bytes ? static_cast<std::int64_t>(bytes->size()) : 100, type, image.id};
    if (bytes) {
      // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_TRUE(
          store.putPhoto({image.id, name, image.file.size, type, *bytes, "image/jpeg", preview})
              .ok());
    }
    return image;
  }
  Lot lot(std::string number, std::vector<PoolImage> images) {
    Lot out;
    out.id = "lot" + std::to_string(++lots_);
    out.lotNumber = std::move(number);
    out.images = std::move(images);
    return out;
  }
  void setLots(std::vector<Lot> lots) {
    state.updateLots([&](std::vector<Lot> &current) { current = std::move(lots); });
  }
  void setSettings(std::string pattern, bool optimize) {
    // Starts from the current settings, so the ones not named here keep their values.
    AppSettings settings = state.settings();
    settings.namingPattern = std::move(pattern);
    settings.optimizeExport = optimize;
    state.setSettings(settings);
  }
  // Runs one export to its end; the saved archive, if any.
  std::optional<std::filesystem::path> runExport() {
    // Statuses and the saved download of an earlier run are cleared first, so what is returned and
    // recorded belongs to this export.
    statuses.clear();
    changeScreen(state, [](ScreenNotices &screen) { screen.savedDownload.reset(); });
    exporter.exportArchive();
    // Relies on the export being marked as running when exportArchive returns; otherwise the wait
    // could end before the work has begun.
    EXPECT_TRUE(loop.runUntil([this] { return !state.exportStatus().isExporting; }));
    return state.screen().savedDownload;
  }
  std::vector<Step> steps() const {
    std::vector<Step> out;
    for (const auto &status : statuses)
      out.push_back({status.phase, status.percent, status.message});
    return out;
  }
  // Matches a whole log line, not a part of one.
  bool logged(const std::string &line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

private:
  int photos_ = 0;
  int lots_ = 0;
};

TEST_F(ArchiveExportTest, ReportsEveryPhotoThenThePackagingThenCloses) {
  setLots({lot("1", {photo("a.jpg", "A"), photo("ghost.jpg", std::nullopt), photo("c.jpg", "C"),
                     photo("d.jpg", "D"), photo("e.jpg", "E")}),
           lot("2", {photo("f.jpg", "F"), photo("g.jpg", "G"), photo("h.jpg", "H")})});
  const auto saved = runExport();
  ASSERT_TRUE(saved);
  // The file name comes from the loop's clock, which stands still unless it is moved, so the
  // expected name can be worked out afterwards.
  EXPECT_EQ(*saved, folder / archiveFileName(loop.nowMillis()));

  using enum ExportPhase;
  const std::vector<Step> all = steps();
  ASSERT_GE(all.size(), 4u);
  EXPECT_TRUE(statuses.front().isExporting);
  EXPECT_EQ(all.front(), (Step{Preparing, 0, "Starting export preparation..."}));

  // Each phase's percentage only rises and ends at 100; the messages name
  // each photo in turn (ghost.jpg has no bytes: skipped, but counted).
  std::size_t at = 0;
  int percent = 0;
  std::vector<std::string> messages;
  // Stops at the first status of another phase and leaves the index there for the packaging checks
  // below.
  for (; at < all.size() && all[at].phase == Preparing; ++at) {
    EXPECT_GE(all[at].percent, percent) << all[at].message;
    percent = all[at].percent;
    // A photo may report several percentages under one message; repeats in a row are folded into
    // one.
    if (messages.empty() || messages.back() != all[at].message) {
      messages.push_back(all[at].message);
    }
  }
  EXPECT_EQ(percent, 100);
  const auto message = [](int n, const char *name) {
    return "Preparing image " + std::to_string(n) + " of 8: " + name + "...";
  };
  // There is no message for image 2, but c.jpg is still number 3 of 8, since the count includes
  // the photo that was skipped.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Starting export preparation...", message(1, "a.jpg"),
                          message(3, "c.jpg"), message(4, "d.jpg"), message(5, "e.jpg"),
                          message(6, "f.jpg"), message(7, "g.jpg"), message(8, "h.jpg")}));

  ASSERT_LT(at, all.size());
  EXPECT_EQ(all[at], (Step{Packaging, 0, "Packaging files into ZIP archive..."}));
  // Packaging counts from zero again, so its percentage is followed separately from that of the
  // preparation.
  percent = 0;
  for (++at; at < all.size() && all[at].phase == Packaging &&
             all[at].message.starts_with("Packaging progress: ");
       ++at) {
    EXPECT_GE(all[at].percent, percent);
    EXPECT_EQ(all[at].message, "Packaging progress: " + std::to_string(all[at].percent) + "%");
    percent = all[at].percent;
  }
  EXPECT_EQ(percent, 100);
  // Two statuses must remain, the download message and the closing one. The check comes before
  // all[at] is read, so a short list fails cleanly.
  ASSERT_EQ(all.size(), at + 2) << "then the download, then the end";
  EXPECT_EQ(all[at], (Step{Packaging, 100, "Downloading your ZIP archive..."}));
  EXPECT_EQ(all.back().phase, None);
  EXPECT_FALSE(statuses.back().isExporting);
  EXPECT_TRUE(logged("Could not retrieve file content for image: ghost.jpg"));
}

TEST_F(ArchiveExportTest, EntriesAreNamedByLotInOrderWithTheirBytes) {
  PoolImage lost = photo("lost.jpg", "", "preview of lost"); // the store lost its bytes
  // The image claims 5000 bytes while its record holds none, so the stored preview is exported in
  // its place.
  lost.file.size = 5000;
  PoolImage thumbOnly = photo("thumb-only.png", "", "thumb bytes"); // so did this one's
  thumbOnly.file.size = 100;
  PoolImage noName = photo("", "N");
  noName.file.name.clear();
  setLots({
      lot("1", {photo("a.jpg", "A1"), photo("b.JPG", "B1")}),
      lot("2", {}),
      lot("1", {photo("c.jpg", "C")}), // lot 1 again: its photos count on after the first's
      lot("", {photo("d.jpg", "D")}),
      lot("2024/12", {photo("e.jpg", "E"), photo("f.jpg", "F")}),
      lot("2024/13/x", {photo("g.jpg", "G")}),
      lot("../../evil", {photo("h.jpg", "H")}),
      lot("5", {lost, photo("ghost.jpg", std::nullopt), noName, thumbOnly}),
  });
  const auto saved = runExport();
  ASSERT_TRUE(saved);
  // Photo 2 of lot 5 has no content and its number stays unused, so 5-1 is followed by 5-3. The
  // folder "2024/" is written once although three photos lie below it. A preview takes the name of
  // its photo, hence 5-4.png, and a photo without any name gets the extension jpg.
  EXPECT_EQ(zipEntries(*saved), (std::vector<ZipEntry>{
                                    storedEntry("1-1.jpg", "A1"),
                                    storedEntry("1-2.JPG", "B1"),
                                    storedEntry("1-3.jpg", "C"),
                                    storedEntry("-1.jpg", "D"),
                                    storedEntry("2024/", ""),
                                    storedEntry("2024/12-1.jpg", "E"),
                                    storedEntry("2024/12-2.jpg", "F"),
                                    storedEntry("2024/13/", ""),
                                    storedEntry("2024/13/x-1.jpg", "G"),
                                    storedEntry("evil-1.jpg", "H"),
                                    storedEntry("5-1.jpg", "preview of lost"),
                                    storedEntry("5-3.jpg", "N"),
                                    storedEntry("5-4.png", "thumb bytes"),
                                }));
  EXPECT_TRUE(unzipTestPasses(*saved));
  EXPECT_TRUE(logged("Could not retrieve file content for image: ghost.jpg"));
  // The archive is the sole file in the folder, which shows that no temporary file was left beside
  // it.
  EXPECT_EQ(filesIn(folder), std::set<std::string>{saved->filename().string()});
  // Missing photos and previews are reported as notes; they do not make the export fail.
  EXPECT_EQ(statuses.back().error, std::nullopt);
  // The notice names what is not in the archive as it was taken.
  EXPECT_EQ(state.screen().downloadNotes,
            (std::vector<std::string>{
                "2 photos were exported as small previews: lost.jpg (lot 5), thumb-only.png (lot 5)",
                "1 photo could not be exported: ghost.jpg (lot 5)"}));
}

TEST_F(ArchiveExportTest, NamesThatWouldClashGoOnCountingSoNoPhotoIsLost) {
  // With no separator lot 1's photo 11 and lot 11's photo 1 are both 111.
  std::vector<PoolImage> twelve;
  for (int i = 1; i <= 12; ++i)
    twelve.push_back(photo("x.jpg", "lot 1 photo " + std::to_string(i)));
  setLots({lot("1", twelve), lot("11", {photo("y.jpg", "lot 11 photo 1")})});
  setSettings("{lot}{index}", false);
  const auto saved = runExport();
  ASSERT_TRUE(saved);
  // Lot 11's photo would be 111, which lot 1's photo 11 has taken, and 112 belongs to its photo
  // 12, so it becomes 113.
  std::vector<ZipEntry> expected;
  for (int i = 1; i <= 12; ++i) {
    expected.push_back(
        storedEntry("1" + std::to_string(i) + ".jpg", "lot 1 photo " + std::to_string(i)));
  }
  expected.push_back(storedEntry("113.jpg", "lot 11 photo 1"));
  EXPECT_EQ(zipEntries(*saved), expected);
  // A photo that was merely given another number is complete, so there is nothing to report.
  EXPECT_TRUE(state.screen().downloadNotes.empty());
}

TEST_F(ArchiveExportTest, ALongLotNumberGivesNamesThatUnzipTakes) {
  const std::string number(300, '7');
  setLots({lot(number, {photo("a.jpg", "A"), photo("b.jpg", "B")}),
           lot(number + "8", {photo("c.jpg", "C")})});
  const auto saved = runExport();
  ASSERT_TRUE(saved);
  // Both lot numbers are the same once cut to 249 digits, although one ends in 8. The second lot
  // therefore finds -1 and -2 taken and gets -3. With its ending each name is exactly 255 bytes
  // long.
  const std::string cut(249, '7');
  EXPECT_EQ(zipEntries(*saved), (std::vector<ZipEntry>{storedEntry(cut + "-1.jpg", "A"),
                                                       storedEntry(cut + "-2.jpg", "B"),
                                                       storedEntry(cut + "-3.jpg", "C")}));
  EXPECT_TRUE(unzipTestPasses(*saved));
  EXPECT_TRUE(extractsWithPython(*saved, dir.path() / "unpacked"));
}

TEST_F(ArchiveExportTest, ALotNumberOfManyFoldersGivesPathsThatUnpackingToolsTake) {
  // 20 folders of 250 bytes made a path of 5,024 bytes.
  std::string number;
  // Each folder repeats its own letter, from a to t, so the folders differ from one another.
  for (int i = 0; i < 20; ++i)
    number += (i > 0 ? "/" : "") + std::string(250, 'a' + i);
  // The first 900 bytes hold three whole folders and 147 letters of the fourth. With "/x-1.jpg"
  // that makes 908 bytes, which is under the limit, so this lot's path is kept as it is.
  setLots({lot(number, {photo("a.jpg", "A"), photo("b.jpg", "B")}),
           lot(number.substr(0, 900) + "/x", {photo("c.jpg", "C")})});
  const auto saved = runExport();
  ASSERT_TRUE(saved);
  const auto entries = zipEntries(*saved);
  std::set<std::string> names;
  for (const auto &entry : entries) {
    EXPECT_LE(entry.name.size(), kMaxPathBytes);
    names.insert(entry.name);
  }
  // A set drops duplicates, so equal sizes mean that no two entries share a name after the
  // cutting.
  EXPECT_EQ(names.size(), entries.size());
  EXPECT_EQ(entries.back().name.substr(entries.back().name.rfind('/') + 1), "x-1.jpg");
  EXPECT_TRUE(unzipTestPasses(*saved));
  EXPECT_TRUE(extractsWithUnzip(*saved, dir.path() / "unzip"));
  EXPECT_TRUE(extractsWithPython(*saved, dir.path() / "python"));
  // This tool is optional on a machine; the checks with unzip and Python run regardless.
  if (bsdtarInstalled()) {
    EXPECT_TRUE(extractsWithBsdtar(*saved, dir.path() / "bsdtar"));
  }
}

TEST_F(ArchiveExportTest, OptimizingScalesLargePhotosOnlyAndKeepsTheOrderOfOneAtATime) {
  // One picture that fits and two that are too large, one by its width and one by its height, so
  // that both directions of scaling are covered.
  const std::string small = picture(800, 600);
  const std::string wide = picture(3000, 1000);
  const std::string tallPng = picture(500, 2500, true);
  std::vector<PoolImage> images = {photo("wide1.jpg", wide),
                                   photo("small.jpg", small),
                                   photo("tall.png", tallPng, "", "image/png"),
                                   photo("ghost.jpg", std::nullopt),
                                   photo("wide2.jpg", wide),
                                   photo("small2.jpg", small)};
  setLots({lot("7", images)});
  setSettings("{lot}-{index}", true);
  // With three scalers at work a later photo may be finished first; entries and messages must
  // still follow the order in the lot.
  exporter.setScalers(3);
  const auto saved = runExport();
  ASSERT_TRUE(saved);

  const auto entries = zipEntries(*saved);
  std::vector<std::string> names;
  for (const auto &entry : entries)
    names.push_back(entry.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"7-1.jpg", "7-2.jpg", "7-3.png", "7-5.jpg", "7-6.jpg"}));
  // The longer side is brought to 1920 and the other follows: 3000 x 1000 is scaled by 0.64 to
  // 1920 x 640, and 500 x 2500 by 0.768 to 384 x 1920.
  EXPECT_EQ(sizeOf(unhex(entries[0].hexBytes)), (std::pair{1920, 640}));
  EXPECT_EQ(unhex(entries[1].hexBytes), small); // fits: byte for byte
  EXPECT_EQ(sizeOf(unhex(entries[2].hexBytes)), (std::pair{384, 1920}));
  // A PNG begins with one byte that is not text, followed by these three letters; a scaled PNG
  // must not turn into a JPEG.
  EXPECT_EQ(unhex(entries[2].hexBytes).substr(1, 3), "PNG");
  // The missing photo has no entry, so index 3 is wide2.jpg, the fifth photo of the lot.
  EXPECT_EQ(sizeOf(unhex(entries[3].hexBytes)), (std::pair{1920, 640}));
  EXPECT_EQ(unhex(entries[4].hexBytes), small);

  std::vector<std::string> messages;
  for (const auto &step : steps()) {
    if (step.phase == ExportPhase::Preparing &&
        (messages.empty() || messages.back() != step.message)) {
      messages.push_back(step.message);
    }
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Starting export preparation...",
                          "Optimizing & Resizing image 1 of 6: wide1.jpg...",
                          "Optimizing & Resizing image 2 of 6: small.jpg...",
                          "Optimizing & Resizing image 3 of 6: tall.png...",
                          "Optimizing & Resizing image 5 of 6: wide2.jpg...",
                          "Optimizing & Resizing image 6 of 6: small2.jpg...",
                      }));
}

TEST_F(ArchiveExportTest, AnExportRemovesTheScratchFoldersOfExportsKilledBeforeTheirEnd) {
  const TemporaryFolder temp(dir.path() / "tmp");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
  // One killed during an optimised export, one held by an export running
  // in another program, both unchanged for ten minutes.
  const auto killed = temp.path() / "gavelry-export-k1lled";
  const auto running = temp.path() / "gavelry-export-runn1n";
  for (const auto &scratch : {killed, running}) {
    std::filesystem::create_directories(scratch);
    std::ofstream(scratch / "3") << "scaled photo";
  }
  // The lock marks this folder as in use. It must stay held until both exports below have run, or
  // the folder would count as abandoned.
  auto held = FileLock::acquire(running / ".lock");
  ASSERT_TRUE(held);
  // The times are set last, because creating files inside a folder, the lock included, makes the
  // folder look new again.
  for (const auto &scratch : {killed, running})
    std::filesystem::last_write_time(scratch, old);

  setLots({lot("1", {photo("a.jpg", "A")})});
  // Without optimising, the first run has to clear away the abandoned folder. The second makes a
  // scratch folder of its own, which must be gone by the end as well.
  for (const bool optimize : {false, true}) {
    setSettings("{lot}-{index}", optimize);
    ASSERT_TRUE(runExport());
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(temp.path()))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"gavelry-export-runn1n"}) << optimize;
  }
  EXPECT_TRUE(logged("Removed 1 scratch folder left in " + temp.path().string() +
                     " by exports killed before their end"));
}

TEST_F(ArchiveExportTest, LotsWithoutPhotosFailAndTheNextExportClearsTheError) {
  setLots({lot("1", {}), lot("2", {})});
  EXPECT_EQ(runExport(), std::nullopt);
  // One status for the start and one for the failure; nothing is reported in between.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_TRUE(statuses[0].isExporting);
  EXPECT_EQ(statuses[0].phase, ExportPhase::Preparing);
  EXPECT_EQ(statuses[1].error, "No images found in cataloged lots to export.");
  EXPECT_EQ(statuses[1].phase, ExportPhase::None);
  EXPECT_FALSE(statuses[1].isExporting);
  EXPECT_TRUE(logged("Export zip error: No images found in cataloged lots to export."));
  // The failure comes before the download folder is made, so an export of nothing leaves no empty
  // folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder));

  setLots({lot("1", {photo("a.jpg", "A")})});
  exporter.exportArchive();
  // Checked before the loop runs: the old error has to vanish when the export starts, not when it
  // ends.
  EXPECT_EQ(state.exportStatus().error, std::nullopt);
  EXPECT_TRUE(loop.runUntil([this] { return !state.exportStatus().isExporting; }));
  EXPECT_TRUE(state.screen().savedDownload);

  // No lots at all: nothing happens.
  setLots({});
  // Emptied first, so that any status at all from the next call would show up.
  statuses.clear();
  exporter.exportArchive();
  EXPECT_TRUE(statuses.empty());
}

TEST_F(ArchiveExportTest, APhotoDamagedOnDiskFailsTheExportNamingIt) {
  // The damage done below replaces three letters with three others, so the length stays at 300,000
  // and only a check of the content can notice it.
  const std::string bytes(300'000, 'p'); // more than one piece
  setLots({lot("1", {photo("a.jpg", "A"), photo("b.jpg", bytes)})});
  execSql(database, "UPDATE photo_files SET bytes = CAST(replace(CAST(bytes AS TEXT), 'ppp', 'pXp') "
                    "AS BLOB) WHERE name = 'b.jpg'");
  EXPECT_EQ(runExport(), std::nullopt);
  ASSERT_TRUE(statuses.back().error);
  EXPECT_NE(statuses.back().error->find("The saved copy of b.jpg is damaged"), std::string::npos)
      << *statuses.back().error;
  // The first photo was intact, but the failure on the second must not leave a partial archive.
  EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(ArchiveExportTest, AFolderThatCannotBeMadeShowsTheReason) {
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the user has.
  std::ofstream(dir.path() / "file") << "x";
  folder = dir.path() / "file" / "Downloads";
  setLots({lot("1", {photo("a.jpg", "A")})});
  EXPECT_EQ(runExport(), std::nullopt);
  const auto &error = statuses.back().error;
  ASSERT_TRUE(error);
  // A search limited to position 0 tests the beginning; the system's own reason may follow the
  // folder's name.
  EXPECT_EQ(error->rfind("Could not create the download folder " + folder.string(), 0), 0u);
  EXPECT_EQ(statuses.back().phase, ExportPhase::None);
  EXPECT_TRUE(logged("Export zip error: " + *error));
}

TEST_F(ArchiveExportTest, AFullDiskLeavesNoArchiveAndNoTemporaryFile) {
  // Ten photos of 20,000 bytes make 200,000, and the limit below is 65,536, so the archive passes
  // it while the fourth photo is being written. The photos are stored before the limit applies, so
  // that filling the database is not hindered.
  std::vector<PoolImage> images;
  for (int i = 0; i < 10; ++i)
    images.push_back(photo("p.jpg", std::string(20'000, 'a' + i)));
  setLots({lot("1", images)});
  std::filesystem::create_directories(folder);
  {
    // The limit ends with this block, before the results are checked.
    const FileSizeLimit diskFull(64 * 1024);
    EXPECT_EQ(runExport(), std::nullopt);
  }
  ASSERT_TRUE(statuses.back().error);
  EXPECT_NE(statuses.back().error->find("File too large"), std::string::npos)
      << *statuses.back().error;
  EXPECT_TRUE(filesIn(folder).empty());
}

// Waits (yielding, not sleeping) until `done` holds; false after 30 s.
bool eventually(const std::function<bool()> &done) {
  // Uses the real clock, because the thread waited for does not follow the manual one. The loop is
  // not turned here, so the condition must not depend on work that is queued on it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// A scaler that waits until the test lets it go, as a scaling lost inside
// libvips waited for ever. Shared with the export's thread, which may
// outlive the test's scope.
struct HeldScaler {
  // Each call of the scaler adds one permit, so a test that acquires it knows that the thread has
  // arrived.
  std::counting_semaphore<> entered{0};
  // Each call uses up one permit before it goes on; one release lets exactly one photo through.
  std::counting_semaphore<> released{0};
  // Lets the call waiting go, and every later one.
  void letGo() { released.release(1000); }
  static ExportScaler of(const std::shared_ptr<HeldScaler> &held) {
    // The function holds its own shared_ptr, so the semaphores exist for as long as a thread may
    // still be waiting on them.
    return [held](const PhotoData &photo) -> Result<PhotoData> {
      // Announced before waiting; the other way round, the test would never learn that the thread
      // is held.
      held->entered.release();
      held->released.acquire();
      return photo;
    };
  }
};

TEST_F(ArchiveExportTest, AnExportThatStopsMakingProgressIsStoppedIntoTheBanner) {
  const auto held = std::make_shared<HeldScaler>();
  exporter.setScaler(HeldScaler::of(held));
  exporter.setScalers(1);
  // One photo: once its scaling is entered the export's thread only waits,
  // so no step of work can land after the test's clock has moved on.
  setLots({lot("1", {photo("big.jpg", picture(2400, 1600))})});
  setSettings("{lot}-{index}", true);
  exporter.exportArchive();
  // Blocks until the thread is inside the scaler. Moving the clock earlier could let a last step
  // of work restart the count.
  held->entered.acquire(); // stuck from here on
  // Delivers the progress that the thread has posted, so that the message below is the one for
  // this photo.
  loop.runPending();
  ASSERT_EQ(state.exportStatus().message, "Optimizing & Resizing image 1 of 1: big.jpg...");

  // A minute without a step of work is allowed...
  loop.advance(ArchiveExport::kStallLimit);
  EXPECT_TRUE(state.exportStatus().isExporting);
  EXPECT_EQ(state.exportStatus().phase, ExportPhase::Preparing);
  // ...and then it is stopped, with the reason in the banner.
  loop.advance(ArchiveExport::kWatchInterval);
  const ExportStatus &stopped = state.exportStatus();
  EXPECT_FALSE(stopped.isExporting);
  EXPECT_EQ(stopped.phase, ExportPhase::None);
  EXPECT_EQ(stopped.error, "The export was stopped because it made no progress for 60 seconds (at "
                           "\"Optimizing & Resizing image 1 of 1: big.jpg...\"). Nothing was "
                           "saved. Please try again.");
  EXPECT_TRUE(logged("Export zip error: " + *stopped.error));
  EXPECT_EQ(state.screen().savedDownload, std::nullopt);
  // A watch timer left behind could fire into the next export.
  EXPECT_EQ(loop.pendingTimers(), 0u);
  // The thread cannot be ended from outside, so it is counted as stuck until it returns by itself.
  EXPECT_EQ(exporter.stuckThreads(), 1u);

  // The stuck thread holds up nothing: the next export runs.
  exporter.setScaler(defaultExportScaler());
  const auto saved = runExport();
  ASSERT_TRUE(saved);
  EXPECT_EQ(zipEntries(*saved).size(), 1u);
  EXPECT_EQ(state.exportStatus().error, std::nullopt);

  // Let go, the stuck one ends without touching the screen or the folder.
  const auto before = statuses.size();
  held->letGo();
  ASSERT_TRUE(eventually([&] { return exporter.stuckThreads() == 0; }));
  // Handles what the old thread may have posted; without this, the comparison below would miss a
  // late status.
  loop.runPending();
  EXPECT_EQ(statuses.size(), before);
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{saved->filename().string()}));
}

TEST_F(ArchiveExportTest, ClosingStopsAnExportAndNeverWaitsLongForOneStuck) {
  // The scaled copies' folder goes where this test can see it.
  const TempDir temporary;
  const char *saved = std::getenv("TMPDIR");
  // Copied, because changing the environment may invalidate the pointer. From then on saved only
  // tells whether the variable was set.
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  const auto held = std::make_shared<HeldScaler>();
  setLots({lot("1", {photo("big.jpg", picture(2400, 1600))})});
  setSettings("{lot}-{index}", true);
  {
    // A separate exporter that is destroyed at the end of the block, while the fixture's state,
    // loop and log live on.
    ArchiveExport closing{state, loop, log, downloads, database};
    closing.setScaler(HeldScaler::of(held));
    closing.setScalers(1);
    // With no time to wait, the destructor has to leave the held thread behind at once, which is
    // the case to be checked.
    closing.setStopWait(std::chrono::milliseconds(0));
    closing.exportArchive();
    // The thread must already be held before the block ends; otherwise closing could stop it in
    // time and nothing would be stuck.
    held->entered.acquire();
  } // as the window closes: it returns, stuck thread or not
  // An unset variable has to be unset again, since an empty TMPDIR is not the same as none.
  if (saved) {
    ::setenv("TMPDIR", previous.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(logged("Export zip error: the export's thread did not stop; leaving it"));

  // Let go later, the thread ends by itself and leaves nothing behind: its
  // scaled copies go last.
  held->letGo();
  // The scratch folder is removed as the thread's last act, so once it has gone the download
  // folder can be checked too.
  ASSERT_TRUE(eventually([&] { return std::filesystem::is_empty(temporary.path()); }));
  EXPECT_TRUE(filesIn(folder).empty()) << "no archive and no temporary file";
  // Runs anything the thread posted after its exporter was destroyed; no download may appear from
  // it.
  loop.runPending();
  EXPECT_EQ(state.screen().savedDownload, std::nullopt);
}

TEST_F(ArchiveExportTest, AnExportWhoseWorkGoesOnIsNotStopped) {
  // Each photo is slow, but each counts as a step: never "no progress".
  const auto held = std::make_shared<HeldScaler>();
  exporter.setScaler(HeldScaler::of(held));
  exporter.setScalers(1);
  std::vector<PoolImage> images;
  for (int i = 0; i < 4; ++i)
    images.push_back(photo("p" + std::to_string(i) + ".jpg", picture(2000, 1000)));
  setLots({lot("1", images)});
  setSettings("{lot}-{index}", true);
  exporter.exportArchive();
  for (int i = 0; i < 4; ++i) {
    held->entered.acquire();
    // What the thread has posted is handled at the old time, before the clock moves.
    loop.runPending();
    // Stays one watch interval short of the limit while the photo is held. The time is counted
    // from the last step of work, so these waits do not add up over the four photos.
    loop.advance(ArchiveExport::kStallLimit - ArchiveExport::kWatchInterval);
    EXPECT_TRUE(state.exportStatus().isExporting) << "photo " << i;
    // One permit lets this photo finish and leaves the thread to be held again at the next one.
    held->released.release();
  }
  EXPECT_TRUE(loop.runUntil([this] { return !state.exportStatus().isExporting; }));
  EXPECT_EQ(state.exportStatus().error, std::nullopt);
  EXPECT_TRUE(state.screen().savedDownload);
}

TEST(ArchiveExportScratch, ABadTemporaryFolderIsAnErrorNotAnEnd) {
  // Before, std::filesystem threw on the export's thread and ended the program.
  TempDir dir;
  ManualLoop loop;
  MemoryLogger log;
  BatchState state;
  WorkerPool workers{1};
  const auto database = dir.path() / "batch.sqlite3";
  BatchDatabase store{database};
  // The key "k" has to match the id given to the image below, or the photo would not be found.
  ASSERT_TRUE(store.putPhoto({"k", "a.jpg", 1, "image/jpeg", "A", "", ""}).ok());
  Downloads downloads{state, loop, workers, log, [&dir] { return dir.path() / "Downloads"; }};
  ArchiveExport exporter{state, loop, log, downloads, database};
  Lot lot;
  lot.id = "L";
  lot.lotNumber = "1";
  PoolImage image;
  image.id = "k";
  image.name = "a.jpg";
  image.file = {"a.jpg", 1, "image/jpeg", "k"};
  lot.images = {image};
  state.updateLots([&](std::vector<Lot> &lots) { lots = {lot}; });
  AppSettings settings;
  // Needed to reach the error, because the folder that fails is the one for scaled copies.
  settings.optimizeExport = true;
  state.setSettings(settings);

  const char *saved = std::getenv("TMPDIR");
  // The next line points TMPDIR at a path that does not exist, so the old value is copied first in
  // order to be put back.
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", (dir.path() / "not-a-folder").c_str(), 1);
  exporter.exportArchive();
  // The result is kept instead of asserted here: a failed ASSERT would return at once and leave
  // the wrong TMPDIR for the tests that follow.
  const bool ended = loop.runUntil([&] { return !state.exportStatus().isExporting; });
  if (saved) {
    ::setenv("TMPDIR", previous.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(state.exportStatus().error);
  // Only the beginning is compared, as the rest of the message may vary.
  EXPECT_EQ(state.exportStatus().error->rfind(
                "Could not make a folder for the scaled photos: no temporary folder", 0),
            0u)
      << *state.exportStatus().error;
}

} // namespace
} // namespace gavelry
