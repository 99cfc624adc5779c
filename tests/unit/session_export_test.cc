#include "app/session.h"

#include "export/download_names.h"
#include "support/fake_host.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

// The page's export ops through a session, to the fake desktop and back to
// the page.
struct SessionExport : ::testing::Test {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeHost host;
  std::vector<json> sent;
  Session session{
      loop, log, preferences, host, dir.path() / "batch.sqlite3", [this](const json &message) {
        sent.push_back(message);
      }};

  SessionExport() {
    host.downloads = dir.path() / "Downloads";
    EXPECT_TRUE(loop.runUntil([this] { return session.state().saveStatus().isLoaded; }));
    session.handleMessage(R"({"op":"ready"})");
    session.state().updateLots([](std::vector<Lot> &lots) {
      lots.emplace_back();
      lots.back().id = "L1";
      lots.back().lotNumber = "7";
      lots.back().title = "Jug";
    });
    loop.runPending();
    sent.clear();
  }

  // The last value the page was sent for `key`.
  json lastSent(const std::string &key) {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->contains(key)) return (*it)[key];
    }
    return "(never sent)";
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
