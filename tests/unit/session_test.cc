/*
 * Covers what a Session tells the page and how it takes the page's messages, search, settings and
 * lots among them. Changes to the state are gathered and go out as one message when the loop runs
 * its pending work, holding the parts that changed; ready is answered at once with everything.
 * Tests therefore change the state or send messages, call runPending(), then count and read
 * `sent`. The last tests build their own Session, because the disk must be prepared before it
 * starts.
 */
#include "app/session.h"

#include "support/records.h"
#include "unit/session_harness.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

// Each test starts once the (empty) stored batch is restored and the page
// has asked for the state.
struct SessionFixture : ::testing::Test, SessionHarness {
  SessionFixture() { startReady(); }
};

TEST_F(SessionFixture, ReadySendsTheWholeState) {
  // The fixture has already sent one ready and cleared `sent`, so this is a page asking a second
  // time; the answer is there without running the loop.
  session.handleMessage(R"({"op":"ready"})");
  ASSERT_EQ(sent.size(), 1u);
  const json &all = sent[0];
  EXPECT_EQ(all["pool"], json::array());
  EXPECT_EQ(all["filteredPool"], json::array());
  EXPECT_EQ(all["lots"]["order"], json::array());
  EXPECT_EQ(all["settings"]["namingPattern"], "{lot}-{index}");
  EXPECT_EQ(all["isLoaded"], true);
  EXPECT_EQ(all["storeNotice"], nullptr);
  EXPECT_EQ(all["exportError"], nullptr);
  EXPECT_EQ(all["intakeProgress"], (json{{"done", 0}, {"total", 0}}));
}

TEST_F(SessionFixture, SearchTextRoundTripsAsOneMessagePerTurn) {
  session.state().updatePool([](std::vector<PoolImage> &pool) {
    pool = {photo("p1", "Lamp.jpg"), photo("p2", "vase.png")};
  });
  loop.runPending();
  sent.clear();

  session.handleMessage(R"({"op":"setSearchText","text":"LA"})");
  session.handleMessage(R"({"op":"setSearchText","text":"LAM"})");
  EXPECT_TRUE(sent.empty()) << "nothing is sent before the turn ends";
  loop.runPending();

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(session.state().searchText(), "LAM");
  EXPECT_EQ(sent[0]["searchText"], "LAM");
  // filteredPool holds ids, not whole photos. The match ignores case: LAM finds Lamp.jpg and not
  // vase.png.
  EXPECT_EQ(sent[0]["filteredPool"], json::array({"p1"}));
  EXPECT_FALSE(sent[0].contains("pool")) << "the pool itself did not change";
}

TEST_F(SessionFixture, ABigBatchSendsAScreenOfLotsFirstAndTheRestOnceShown) {
  session.state().updateLots([](std::vector<Lot> &lots) {
    // More lots than kFirstLots, so the first message has to leave some out.
    lots.resize(40);
    for (std::size_t i = 0; i < lots.size(); ++i)
      lots[i].id = "L" + std::to_string(i);
  });
  loop.runPending();
  sent.clear();
  session.handleMessage(R"({"op":"ready"})"); // the page loads again
  const auto ids = [](const json &changed) {
    std::vector<std::string> out;
    for (const auto &lot : changed)
      out.push_back(lot["id"].get<std::string>());
    return out;
  };
  // Half-open: range(0, 3) gives L0, L1, L2.
  const auto range = [](std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i)
      out.push_back("L" + std::to_string(i));
    return out;
  };
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["lots"]["order"].size(), 40u) << "every lot is in the order";
  EXPECT_EQ(ids(sent[0]["lots"]["changed"]), range(0, StatePresenter::kFirstLots));

  // An edit of a lot the page has goes at once; the rest wait for the page.
  session.state().updateLots([](std::vector<Lot> &lots) { lots[1].title = "Oak chair"; });
  loop.runPending();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(ids(sent[1]["lots"]["changed"]), std::vector<std::string>{"L1"});

  session.handleMessage(R"({"op":"batchShown"})");
  loop.runPending();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[2]["lots"].contains("order")) << "the order did not change";
  // L1 is not sent again: this picks up where the first message stopped, up to L39.
  EXPECT_EQ(ids(sent[2]["lots"]["changed"]), range(StatePresenter::kFirstLots, 40));

  session.handleMessage(R"({"op":"batchShown"})");
  loop.runPending();
  EXPECT_EQ(sent.size(), 3u) << "nothing left to send";
}

TEST_F(SessionFixture, UnchangedLotsAndOrderAreNotResent) {
  session.state().updateLots([](std::vector<Lot> &lots) {
    lots.resize(2);
    lots[0].id = "a";
    lots[1].id = "b";
  });
  loop.runPending();
  session.state().updateLots([](std::vector<Lot> &lots) { lots[1].title = "Oak chair"; });
  loop.runPending();

  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["lots"]["order"], json::array({"a", "b"}));
  EXPECT_FALSE(sent[1]["lots"].contains("order")) << "the order did not change";
  ASSERT_EQ(sent[1]["lots"]["changed"].size(), 1u);
  EXPECT_EQ(sent[1]["lots"]["changed"][0]["id"], "b");
  EXPECT_EQ(sent[1]["lots"]["changed"][0]["title"], "Oak chair");
  // An estimate that is not set is sent as null rather than left out.
  EXPECT_EQ(sent[1]["lots"]["changed"][0]["presaleEstimateMin"], nullptr);

  // A lot gone and a new one in its place: the order comes again, and the
  // gone lot, coming back, is sent in full.
  session.state().updateLots([](std::vector<Lot> &lots) { lots[0].id = "c"; });
  loop.runPending();
  session.state().updateLots([](std::vector<Lot> &lots) {
    // The copy is of c, then the first is renamed: the list becomes a, c, b.
    lots.insert(lots.begin(), lots[0]);
    lots[0].id = "a";
  });
  loop.runPending();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2]["lots"]["order"], json::array({"c", "b"}));
  EXPECT_EQ(sent[2]["lots"]["changed"][0]["id"], "c");
  EXPECT_EQ(sent[3]["lots"]["order"], json::array({"a", "c", "b"}));
  // c and b are already with the page; a was forgotten when it left the list, so it counts as new.
  ASSERT_EQ(sent[3]["lots"]["changed"].size(), 1u);
  EXPECT_EQ(sent[3]["lots"]["changed"][0]["id"], "a");

  // The page reloading gets every lot and the order again.
  sent.clear();
  session.handleMessage(R"({"op":"ready"})");
  EXPECT_EQ(sent[0]["lots"]["order"], json::array({"a", "c", "b"}));
  EXPECT_EQ(sent[0]["lots"]["changed"].size(), 3u);
}

TEST_F(SessionFixture, SettingsEditsApplyTheirRulesAndAreSaved) {
  EXPECT_EQ(preferences.get("startingLot"), "1") << "written right after start";
  // The fraction is dropped, so 12.7 is stored as 12, while the space in "JD " below is kept as
  // typed.
  session.handleMessage(R"({"op":"setStartingLot","text":"12.7"})");
  session.handleMessage(R"({"op":"setSellerCode","text":"JD "})");
  session.handleMessage(R"({"op":"setNamingPattern","pattern":"{lot}_{index}"})");
  session.handleMessage(R"({"op":"setOptimizeExport","on":true})");
  // Settings are stored as text, numbers and switches included, though startingLot goes to the
  // page as a number.
  EXPECT_EQ(preferences.get("startingLot"), "12");
  EXPECT_EQ(preferences.get("sellerCode"), "JD ");
  EXPECT_EQ(preferences.get("namingPattern"), "{lot}_{index}");
  EXPECT_EQ(preferences.get("optimizeExport"), "true");

  sent.clear();
  // An empty field falls back to 1.
  session.handleMessage(R"({"op":"setStartingLot","text":""})");
  loop.runPending();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["settings"]["startingLot"], 1);
  EXPECT_EQ(preferences.get("startingLot"), "1");

  // Typing 0 while the field already stores 1 still answers, so the field
  // shows 1 again.
  sent.clear();
  session.handleMessage(R"({"op":"setStartingLot","text":"0"})");
  loop.runPending();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["settings"]["startingLot"], 1);
}

TEST_F(SessionFixture, BatchShownLogsTheTimeSinceStart) {
  session.handleMessage(R"({"op":"batchShown"})");
  // Starting up and restoring an empty batch log nothing, so this is the one line.
  ASSERT_EQ(log.lines().size(), 1u);
  long long ms = -1;
  ASSERT_EQ(
      std::sscanf(log.lines()[0].c_str(), "Restored batch on screen %lld ms after start", &ms), 1)
      << log.lines()[0];
  EXPECT_GE(ms, 0);
  // An hour: a loose limit that still catches a time not measured from the start, such as one
  // since the epoch.
  EXPECT_LT(ms, 3'600'000);
}

TEST_F(SessionFixture, BadMessagesAreLoggedAndIgnored) {
  // In turn: no JSON, not an object, an op that is not text, a missing argument, an argument of
  // the wrong type, and an unknown op.
  const char *bad[] = {"not json",
                       R"([1,2])",
                       R"({"op":5})",
                       R"({"op":"setSearchText"})",
                       R"({"op":"setSearchText","text":7})",
                       R"({"op":"noSuchThing"})"};
  for (const char *text : bad)
    session.handleMessage(text);
  loop.runPending();
  // One line for each bad message, six here, and none stops those after it.
  EXPECT_EQ(log.lines().size(), std::size(bad));
  EXPECT_EQ(session.state().searchText(), "");
}

TEST(SessionSettings, SettingsThatCannotBeSavedAreShownOnceUntilDismissed) {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  // A folder where the file belongs makes the write fail. It has to exist before the
  // PreferenceStore is made, and the harness would make the store before the test body could run.
  std::filesystem::create_directories(dir.path() / "preferences.json");
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeHost host;
  Session session{loop, log, preferences, host, dir.path() / "batch.sqlite3", [](const json &) {}};
  ASSERT_TRUE(loop.runUntil([&] { return session.state().saveStatus().isLoaded; }));
  loop.advance(PreferenceStore::kWriteDelay);
  preferences.flush();
  loop.runPending();

  const auto &notices = session.state().screen().notices;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Session::kSettingsNotice);
  EXPECT_EQ(notices[0].title, "Settings not saved");
  EXPECT_NE(notices[0].message.find("preferences.json"), std::string::npos) << notices[0].message;

  // The page names the notice by this text, which has to match Session::kSettingsNotice for it to
  // be dismissed.
  session.handleMessage(R"({"op":"dismissNotice","kind":"settings-not-saved"})");
  EXPECT_TRUE(session.state().screen().notices.empty());
  session.handleMessage(R"({"op":"setSellerCode","text":"AB"})");
  // The folder is still in the way, so this change cannot be saved either, but no second notice
  // comes.
  loop.advance(PreferenceStore::kWriteDelay);
  preferences.flush();
  loop.runPending();
  EXPECT_TRUE(session.state().screen().notices.empty()) << "told once, not at every change";
}

TEST(SessionDownloads, WhatAnInterruptedExportLeftIsRemovedAtStart) {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  FakeHost host;
  host.downloads = dir.path() / "Downloads";
  std::filesystem::create_directories(host.downloads);
  const auto left = host.downloads / ".renamed_lot_images_2026-06-09.zip.k3v9x0qa.part";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // session starts.
  std::ofstream(left) << "part of an archive";
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  {
    // The inner scope ends the session before the file is looked at; the objects it is built from
    // are declared outside and outlive it.
    Session session{loop, log, preferences, host, dir.path() / "batch.sqlite3",
                    [](const json &) {}};
    ASSERT_TRUE(loop.runUntil([&] { return session.state().saveStatus().isLoaded; }));
  } // its workers finish
  EXPECT_FALSE(std::filesystem::exists(left));
}

} // namespace
} // namespace gavelry
