/*
 * Runs the page's copy, spreadsheet and archive messages through a Session and checks both ends:
 * the fake desktop's clipboard, folder and files, and the values sent back to the page. An export
 * whose lots have problems stops at a check, and goes on or is dropped with the answerExportCheck
 * message. Saving finishes later than the message that asks for it, so tests run the loop until
 * `savedDownload` is set before they look at the file.
 */
#include "app/session.h"

#include "export/download_names.h"
#include "unit/session_harness.h"

#include <gtest/gtest.h>

#include <fstream>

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
  // A mode the session does not know adds nothing: the clipboard list below still has one entry
  // and the marked column stays "titles".
  session.handleMessage(R"({"op":"copyToClipboard","mode":"everything"})");
  loop.runPending();
  EXPECT_EQ(host.clipboard, std::vector<std::string>{"\"Jug\""});
  EXPECT_EQ(lastSent("copiedColumn"), "titles");
  loop.advance(std::chrono::milliseconds(2000));
  // Null means the mark was sent as cleared; a key that was never sent would give the text "(never
  // sent)" instead.
  EXPECT_EQ(lastSent("copiedColumn"), nullptr);
}

TEST_F(SessionExport, ASavedDownloadIsNamedAndShownInItsFolder) {
  session.handleMessage(R"({"op":"downloadCsv"})");
  ASSERT_TRUE(loop.runUntil([this] { return session.state().screen().savedDownload.has_value(); }));
  loop.runPending();
  // The name is made from the loop's clock, so the test can work out the same one as the session.
  const std::string name = csvFileName(loop.nowMillis());
  EXPECT_EQ(lastSent("downloadNotice"),
            (json{{"fileName", name}, {"folder", host.downloads.string()}, {"notes", json::array()}}));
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
  EXPECT_EQ(lastSent("exportCheck")["lots"][0]["problems"][0]["kind"], "noPhotos");
  session.handleMessage(R"({"op":"answerExportCheck","exportAnyway":true})");
  loop.runPending();
  EXPECT_EQ(lastSent("exportError"), "No images found in cataloged lots to export.");
  // A failure must also end the progress state, or the page would go on showing a running export.
  EXPECT_EQ(lastSent("isExporting"), false);
  EXPECT_EQ(lastSent("exportPhase"), "");
}

TEST_F(SessionExport, AnExportWithProblemsWaitsForTheAnswerToItsCheck) {
  session.state().updateLots([](std::vector<Lot> &lots) {
    // The copy keeps the number 7 under another id, so both lots now share it.
    lots.push_back(lots.front());
    lots.back().id = "L2";
  });
  session.handleMessage(R"({"op":"downloadCsv"})");
  loop.runPending();
  // Neither lot has photos, yet the check for a spreadsheet names just the shared number.
  // Positions count from 1.
  const json reason = {{"kind", "sharedNumber"}, {"reason", "Another lot has the number \"7\""}};
  EXPECT_EQ(lastSent("exportCheck"),
            (json{{"kind", "spreadsheet"},
                  {"lots",
                   {{{"id", "L1"}, {"lotNumber", "7"}, {"position", 1}, {"problems", {reason}}},
                    {{"id", "L2"}, {"lotNumber", "7"}, {"position", 2}, {"problems", {reason}}}}},
                  {"formulaCells", 0}}));
  const std::filesystem::path file = host.downloads / csvFileName(loop.nowMillis());

  // "Go Back": nothing is saved.
  session.handleMessage(R"({"op":"answerExportCheck","exportAnyway":false})");
  loop.runPending();
  EXPECT_EQ(lastSent("exportCheck"), nullptr);
  EXPECT_FALSE(session.state().screen().savedDownload);
  EXPECT_FALSE(std::filesystem::exists(file));

  // A second answer without a check does nothing.
  session.handleMessage(R"({"op":"answerExportCheck","exportAnyway":true})");
  loop.runPending();
  EXPECT_FALSE(session.state().screen().savedDownload);

  // "Export Anyway": saved as it is.
  session.handleMessage(R"({"op":"downloadCsv"})");
  // No loop turn is needed in between: the check is open as soon as downloadCsv has been handled.
  session.handleMessage(R"({"op":"answerExportCheck","exportAnyway":true})");
  ASSERT_TRUE(loop.runUntil([this] { return session.state().screen().savedDownload.has_value(); }));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(session.state().screen().exportCheck);
}

TEST_F(SessionExport, FormulasAsTextPutsAnApostropheBeforeTheCellsNamed) {
  session.state().updateLots([](std::vector<Lot> &lots) {
    lots.front().title = "=2+3";
    lots.emplace_back();
    lots.back().id = "L2";
    lots.back().lotNumber = "=1+1";
    lots.back().title = "-3 pieces";
  });
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText);
    session.handleMessage(R"({"op":"downloadCsv"})");
    loop.runPending();
    // The two cells are "=2+3" and "=1+1". The title "-3 pieces" starts with a minus sign but is
    // not counted, and below it gets no apostrophe in either round.
    EXPECT_EQ(lastSent("exportCheck")["formulaCells"], 2);
    session.handleMessage(
        json{{"op", "answerExportCheck"}, {"exportAnyway", true}, {"formulasAsText", asText}}
            .dump());
    ASSERT_TRUE(
        loop.runUntil([this] { return session.state().screen().savedDownload.has_value(); }));
    const std::filesystem::path saved = *session.state().screen().savedDownload;
    // Without this the second round's wait would end at once on the first round's file.
    changeScreen(session.state(), [](ScreenNotices &screen) { screen.savedDownload.reset(); });
    // Binary mode keeps the "\r\n" row ends that the searches below look for.
    std::ifstream in(saved, std::ios::binary);
    const std::string csv{std::istreambuf_iterator<char>(in), {}};
    const std::string prefix = asText ? "'" : "";
    // As text the row starts 7,"'=2+3", with the apostrophe inside the quotes; otherwise it starts
    // 7,"=2+3", unchanged.
    EXPECT_NE(csv.find("\r\n7,\"" + prefix + "=2+3\","), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n" + prefix + "=1+1,\"-3 pieces\","), std::string::npos) << csv;
  }
}

TEST_F(SessionExport, CardsAreToldOfTheirProblemsWhenAnotherLotMakesThem) {
  session.state().updateLots([](std::vector<Lot> &lots) {
    lots.push_back(lots.front());
    lots.back().id = "L2";
    lots.back().lotNumber = "8";
  });
  loop.runPending();
  sent.clear();
  // L2 takes L1's number: L1 has not changed, but its card must say so.
  session.handleMessage(R"({"op":"updateLot","id":"L2","changes":{"lotNumber":"7"}})");
  loop.runPending();
  const json changed = lastSent("lots")["changed"];
  ASSERT_EQ(changed.size(), 2u);
  for (const auto &lot : changed) {
    EXPECT_EQ(lot["problems"],
              (json{{{"kind", "sharedNumber"}, {"reason", "Another lot has the number \"7\""}},
                    {{"kind", "noPhotos"}, {"reason", "No photos to export"}}}))
        << lot["id"];
  }
  sent.clear();
  session.handleMessage(R"({"op":"updateLot","id":"L2","changes":{"lotNumber":"9"}})");
  loop.runPending();
  // Giving the number up changes both cards again, and the first one drops from two problems to
  // one.
  EXPECT_EQ(lastSent("lots")["changed"].size(), 2u);
  EXPECT_EQ(lastSent("lots")["changed"][0]["problems"].size(), 1u);
}

} // namespace
} // namespace gavelry
