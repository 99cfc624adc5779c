#include "app/session.h"

#include "export/download_names.h"
#include "unit/session_harness.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

// The page's export ops through a session, to the fake desktop and back to
// the page.
struct SessionExport : ::testing::Test, SessionHarness {
  SessionExport() {
    host.downloads = dir.path() / "Downloads";
    startReady();
    session.state().updateLots([](std::vector<Lot> &lots) {
      lots.emplace_back();
      lots.back().id = "L1";
      lots.back().lotNumber = "7";
      lots.back().title = "Jug";
    });
    loop.runPending();
    sent.clear();
  }
};

TEST_F(SessionExport, CopyPutsTheColumnOnTheClipboardAndMarksItsButton) {
  session.handleMessage(R"({"op":"copyToClipboard","mode":"titles"})");
  session.handleMessage(R"({"op":"copyToClipboard","mode":"everything"})");
  loop.runPending();
  EXPECT_EQ(host.clipboard, std::vector<std::string>{"\"Jug\""});
  EXPECT_EQ(lastSent("copiedColumn"), "titles");
  loop.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(lastSent("copiedColumn"), nullptr);
}

TEST_F(SessionExport, ASavedDownloadIsNamedAndShownInItsFolder) {
  session.handleMessage(R"({"op":"downloadCsv"})");
  ASSERT_TRUE(loop.runUntil([this] { return session.state().screen().savedDownload.has_value(); }));
  loop.runPending();
  const std::string name = csvFileName(loop.nowMillis());
  EXPECT_EQ(lastSent("downloadNotice"),
            (json{{"fileName", name}, {"folder", host.downloads.string()}}));
  EXPECT_TRUE(std::filesystem::exists(host.downloads / name));

  session.handleMessage(R"({"op":"showInFolder"})");
  EXPECT_EQ(host.shownInFolder, std::vector<std::filesystem::path>{host.downloads / name});
  session.handleMessage(R"({"op":"dismissDownloadNotice"})");
  loop.runPending();
  EXPECT_EQ(lastSent("downloadNotice"), nullptr);
  session.handleMessage(R"({"op":"showInFolder"})"); // nothing to show now
  EXPECT_EQ(host.shownInFolder.size(), 1u);
}

TEST_F(SessionExport, AnArchiveOfLotsWithoutPhotosFailsIntoTheBanner) {
  session.handleMessage(R"({"op":"exportArchive"})");
  loop.runPending();
  EXPECT_EQ(lastSent("exportError"), "No images found in cataloged lots to export.");
  EXPECT_EQ(lastSent("isExporting"), false);
  EXPECT_EQ(lastSent("exportPhase"), "");
}

} // namespace
} // namespace gavelry
