/*
 * Drives clipboard copies and CSV downloads on a loop whose clock the tests move by hand. The
 * fixture's callback records copied text, while the copied mark, the saved path and errors are
 * read back from the shared BatchState. A copy can be checked right after the call; a download
 * needs the loop run until the state shows its outcome.
 */
#include "export/spreadsheet_export.h"

#include "export/archive_export.h"
#include "export/download_folder.h"
#include "export/download_names.h"
#include "export/spreadsheet_text.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"
#include "unit/export/written_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gavelry {
namespace {

using std::chrono::milliseconds;

Lot lot(std::string number, std::string title) {
  Lot out;
  out.id = "id-" + number;
  out.lotNumber = std::move(number);
  out.title = std::move(title);
  return out;
}

struct SpreadsheetExportTest : ::testing::Test {
  TempDir dir;
  ManualLoop loop;
  MemoryLogger log;
  BatchState state;
  // Downloads gets this path through a lambda that reads it when called, so a test can point it
  // elsewhere before downloading. Members are built in declaration order, so dir has to come
  // first.
  std::filesystem::path folder = dir.path() / "Downloads";
  std::vector<std::string> clipboard;
  WorkerPool workers{1};
  Downloads downloads{state, loop, workers, log, [this] { return folder; }};
  SpreadsheetExport exporter{state, loop, downloads,
                             [this](const std::string &text) { clipboard.push_back(text); }};
  // Shows a failed save in its banner.
  ArchiveExport archive{state, loop, log, downloads, dir.path() / "batch.sqlite3"};

  void setLots(std::vector<Lot> lots) {
    state.updateLots([&](std::vector<Lot> &current) { current = std::move(lots); });
  }
  std::optional<CopyMode> mark() const { return state.screen().copiedColumn; }
};

// On the loop's clock the copies fall at 0, 500 and 2000 ms, so their timers end at 2000, 2500 and
// 4000 ms. A later copy does not cancel an earlier timer.
TEST_F(SpreadsheetExportTest, EachCopyClearsTheMarkAfterItsOwn2000ms) {
  setLots({lot("1", "Jug"), lot("2", "Lamp")});
  exporter.copyToClipboard(CopyMode::Lots);
  EXPECT_EQ(clipboard, std::vector<std::string>{"1\n2"});
  EXPECT_EQ(mark(), CopyMode::Lots);

  loop.advance(milliseconds(500));
  exporter.copyToClipboard(CopyMode::Titles);
  EXPECT_EQ(clipboard.back(), "\"Jug\"\n\"Lamp\"");
  EXPECT_EQ(mark(), CopyMode::Titles);

  // The first copy's timer clears the second copy's mark 1500 ms after it was set.
  loop.advance(milliseconds(1499));
  EXPECT_EQ(mark(), CopyMode::Titles);
  loop.advance(milliseconds(1));
  EXPECT_EQ(mark(), std::nullopt);

  // The second timer still runs out, and clears a mark set meanwhile.
  exporter.copyToClipboard(CopyMode::All);
  loop.advance(milliseconds(500));
  EXPECT_EQ(mark(), std::nullopt);
  loop.advance(milliseconds(2000));
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(SpreadsheetExportTest, CopyWithoutLotsEmptiesTheClipboardAndShowsTheMark) {
  exporter.copyToClipboard(CopyMode::Shipping);
  EXPECT_EQ(clipboard, std::vector<std::string>{""});
  EXPECT_EQ(mark(), CopyMode::Shipping);
  loop.advance(SpreadsheetExport::kCopiedMarkTime);
  EXPECT_EQ(mark(), std::nullopt);
}

TEST_F(SpreadsheetExportTest, DownloadSavesTheCsvAndNamesIt) {
  exporter.downloadCsv(); // no lots: nothing at all
  loop.runPending();
  EXPECT_FALSE(std::filesystem::exists(folder));

  setLots({lot("1", "Jug")});
  const std::string name = csvFileName(loop.nowMillis());
  // The first file still exists at the second save, which therefore takes the numbered name.
  // Waiting for a different path each time keeps the first result from ending the second wait.
  for (const auto &expected : {name, numberedName(name, 1)}) {
    exporter.downloadCsv();
    ASSERT_TRUE(loop.runUntil([&] { return state.screen().savedDownload == folder / expected; }));
    EXPECT_EQ(contentOf(folder / expected), csvFileContent(state.lots()));
  }
  EXPECT_EQ(state.exportStatus().error, std::nullopt);

  downloads.dismissNotice();
  EXPECT_EQ(state.screen().savedDownload, std::nullopt);
}

TEST_F(SpreadsheetExportTest, AFailedSaveShowsItsReasonInTheBanner) {
  // A regular file stands where a parent directory is needed, so the folder cannot be created.
  std::ofstream(dir.path() / "file") << "x";
  folder = dir.path() / "file" / "Downloads";
  setLots({lot("1", "Jug")});
  exporter.downloadCsv();
  ASSERT_TRUE(loop.runUntil([&] { return state.exportStatus().error.has_value(); }));
  // Searching back from position 0 can match only at the start, so the rest of the message stays
  // open.
  EXPECT_EQ(state.exportStatus().error->rfind("Could not create the download folder", 0), 0u);
  EXPECT_EQ(state.screen().savedDownload, std::nullopt);
  EXPECT_FALSE(state.exportStatus().isExporting);
}

} // namespace
} // namespace gavelry
