/*
 * Runs loadSettings and saveSettings through a PreferenceStore on a real file in a temporary
 * folder, and checks both the settings that come back and the text left on disk. Time belongs to
 * the ManualLoop, so a delayed write starts when a test advances the loop; flush() or the end of
 * the store brings the file up to date before a test reads it. Failures are staged by putting a
 * folder or a plain file where the store needs the other.
 */
#include "catalog/settings.h"

#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

namespace gavelry {
namespace {

// Expected settings are the defaults plus one change, so a table row names just the field it is
// about.
AppSettings with(const std::function<void(AppSettings &)> &change) {
  AppSettings settings;
  change(settings);
  return settings;
}

// Members are built in the order they are declared, so dir has to come before file. The "config"
// folder is not created here: a test that saves without calling writeFile first also checks that
// the store makes the folder.
struct SettingsFixture : ::testing::Test {
  TempDir dir;
  MemoryLogger log;
  ManualLoop loop;
  std::filesystem::path file = dir.path() / "config" / "preferences.json";

  void writeFile(const std::string &text) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the text is on disk and the file closed when the statement
    // ends, before a store opens it.
    std::ofstream(file) << text;
  }
  nlohmann::json readFile() {
    std::ifstream in(file);
    // A missing or broken file makes parse throw, which fails the test instead of passing as an
    // empty object.
    return nlohmann::json::parse(in);
  }
};

TEST_F(SettingsFixture, FirstStartGivesDefaultsAndWritesAllFourKeys) {
  PreferenceStore store(file, log, loop);
  const AppSettings settings = loadSettings(store);
  EXPECT_EQ(settings, AppSettings{});
  saveSettings(store, settings);
  store.flush();
  // Numbers and flags are stored as text too: the starting lot is "1", not 1.
  EXPECT_EQ(readFile(), (nlohmann::json{{"namingPattern", "{lot}-{index}"},
                                        {"startingLot", "1"},
                                        {"sellerCode", ""},
                                        {"optimizeExport", "false"}}));
}

TEST_F(SettingsFixture, StoredValuesAreReadByTheirRules) {
  struct Case {
    nlohmann::json stored;
    AppSettings expected;
  };
  // An expected {} means the defaults. Text that is no number falls back to them, and so does "0",
  // while "-3" is kept: zero is refused, not everything below one. A number too large for a double
  // to hold exactly is lowered to kLargestExactWhole. Flags are matched exactly, so "TRUE" does
  // not count as true, and the seller code keeps its spaces.
  const Case cases[] = {
      {{{"startingLot", "25"}}, with([](AppSettings &s) { s.startingLot = 25; })},
      {{{"startingLot", " 25 "}}, with([](AppSettings &s) { s.startingLot = 25; })},
      {{{"startingLot", "0"}}, {}},
      {{{"startingLot", "abc"}}, {}},
      {{{"startingLot", ""}}, {}},
      {{{"startingLot", "12.5"}},
       with([](AppSettings &s) { s.startingLot = 12.5; })}, // written by something else: kept
      {{{"startingLot", "-3"}}, with([](AppSettings &s) { s.startingLot = -3; })},
      {{{"startingLot", "99999999999999999999"}},
       with([](AppSettings &s) { s.startingLot = kLargestExactWhole; })},
      {{{"optimizeExport", "true"}}, with([](AppSettings &s) { s.optimizeExport = true; })},
      {{{"optimizeExport", "TRUE"}}, {}},
      {{{"optimizeExport", "yes"}}, {}},
      {{{"namingPattern", ""}}, {}},
      {{{"namingPattern", "{lot}_{index}"}},
       with([](AppSettings &s) { s.namingPattern = "{lot}_{index}"; })},
      {{{"namingPattern", "custom-{index}"}},
       with([](AppSettings &s) { s.namingPattern = "custom-{index}"; })},
      {{{"sellerCode", " AB "}}, with([](AppSettings &s) { s.sellerCode = " AB "; })},
  };
  for (const auto &c : cases) {
    writeFile(c.stored.dump());
    // A new store for each row, made after the file is written, so the values come from disk and
    // not from an earlier row.
    PreferenceStore store(file, log, loop);
    EXPECT_EQ(loadSettings(store), c.expected) << c.stored.dump();
  }
}

TEST_F(SettingsFixture, UnreadableFileIsKeptAsideThenDefaultsAreWritten) {
  // "[1,2]" is valid JSON but not an object, so it is treated like broken text. An empty file
  // counts as unreadable too.
  for (const std::string text : {"{not json", "[1,2]", "", "\x00\xff"}) {
    writeFile(text);
    PreferenceStore store(file, log, loop);
    const AppSettings settings = loadSettings(store);
    EXPECT_EQ(settings, AppSettings{});
    saveSettings(store, settings);
    store.flush();
    EXPECT_EQ(readFile()["startingLot"], "1");
    // The rounds share one ".bad" name, so the copy kept in the second round has to replace the
    // one from the first.
    std::ifstream aside(file.string() + ".bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), text);
  }
}

TEST_F(SettingsFixture, AFolderInPlaceOfTheFileGivesDefaultsAndALogLine) {
  // A folder at the file's own path: the name exists, but it can be neither read nor replaced as a
  // file.
  std::filesystem::create_directories(file);
  PreferenceStore store(file, log, loop);
  EXPECT_EQ(loadSettings(store), AppSettings{});
  saveSettings(store, AppSettings{});
  EXPECT_TRUE(std::filesystem::is_directory(file)) << "left as it is";
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().front().find("not a file"), std::string::npos);
}

TEST_F(SettingsFixture, SettingsThatCannotBeSavedAreLoggedOnceAndSayWhy) {
  std::filesystem::create_directories(file);
  PreferenceStore store(file, log, loop);
  int told = 0;
  store.setOnWriteFailureChanged([&told] { ++told; });
  // Counted after the store is built, because opening it on a folder already logs a line of its
  // own.
  const auto before = log.lines().size();
  saveSettings(store, AppSettings{});
  store.flush();
  // These values differ from the first save, so there is something new to write and the second
  // failure is a real one. It must add no second log line.
  saveSettings(store, AppSettings{"{lot}{index}", 3, "JD", true});
  store.flush();
  loop.runPending();
  EXPECT_EQ(log.lines().size(), before + 1) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(store.writeFailure().has_value());
  EXPECT_NE(store.writeFailure()->find("a folder has its name"), std::string::npos)
      << *store.writeFailure();
  // The callback reports a change between working and failing, not each failed write: two
  // failures, one call.
  EXPECT_EQ(told, 1);

  // The folder is empty, so remove() succeeds and frees the name for the file. The next write then
  // lands, clears the failure and makes the second call.
  std::filesystem::remove(file);
  store.set("sellerCode", "AB");
  store.flush();
  loop.runPending();
  EXPECT_FALSE(store.writeFailure().has_value()) << "a write landed again";
  EXPECT_EQ(told, 2);
}

TEST_F(SettingsFixture, ValuesSurviveAReopen) {
  {
    PreferenceStore store(file, log, loop);
    // No flush here: the values reach the disk because the store is destroyed at the end of the
    // block.
    saveSettings(store, AppSettings{"{lot}{index}", 100, "JD", true});
  }
  PreferenceStore reopened(file, log, loop);
  EXPECT_EQ(loadSettings(reopened), (AppSettings{"{lot}{index}", 100, "JD", true}));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(SettingsFixture, UnwritableFolderIsLoggedNotFatal) {
  writeFile("{}");
  const auto blocked = dir.path() / "blocked";
  // A plain file in the place of the parent folder makes the write fail for root as well, which
  // permission bits would not do.
  std::ofstream(blocked) << "a file where a folder should be";
  PreferenceStore store(blocked / "preferences.json", log, loop);
  saveSettings(store, AppSettings{});
  store.flush();
  EXPECT_FALSE(log.lines().empty());
  EXPECT_EQ(store.get("startingLot"), "1") << "kept in memory";
}

// The file's identity: each write replaces it with a new one.
std::uintmax_t fileIdentity(const std::filesystem::path &file) {
  struct stat info {};
  // Gives the inode number, or 0 when there is no file to look at. The test below therefore
  // asserts that the first identity is not 0 before comparing others with it.
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(SettingsFixture, TypingWritesOnceWhenItPauses) {
  PreferenceStore store(file, log, loop);
  saveSettings(store, AppSettings{});
  loop.advance(PreferenceStore::kWriteDelay);
  store.flush(); // waits for the write the delay started
  const auto first = fileIdentity(file);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(readFile()["sellerCode"], "");

  // "JD-7" typed a key every 100 ms, each key a whole settings change as
  // the session makes it: the file is not touched while the keys come.
  AppSettings typed;
  for (const std::string code : {"J", "JD", "JD-", "JD-7"}) {
    typed.sellerCode = code;
    saveSettings(store, typed);
    // The step has to stay shorter than kWriteDelay. Each key starts the wait again, so four keys
    // in 400 ms still lead to a single write after the last one.
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(fileIdentity(file), first) << code;
  }
  EXPECT_EQ(readFile()["sellerCode"], "");

  // The pause: one write, of the last value, off the UI thread.
  loop.advance(PreferenceStore::kWriteDelay);
  EXPECT_EQ(loop.pendingTimers(), 0u);
  store.flush();
  const auto second = fileIdentity(file);
  EXPECT_NE(second, first);
  EXPECT_EQ(readFile()["sellerCode"], "JD-7");

  // Writing the same values again is no change.
  saveSettings(store, typed);
  // Unchanged values start no timer, so the flush below has nothing to write and the file keeps
  // its identity.
  EXPECT_EQ(loop.pendingTimers(), 0u);
  store.flush();
  EXPECT_EQ(fileIdentity(file), second);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(SettingsFixture, AChangeStillWaitingIsWrittenWhenTheStoreCloses) {
  {
    PreferenceStore store(file, log, loop);
    saveSettings(store, AppSettings{"{lot}_{index}", 40, "K", false});
    EXPECT_FALSE(std::filesystem::exists(file)) << "not before the pause";
  }
  EXPECT_EQ(readFile()["startingLot"], "40");
  // Closing the store also takes its timer off the loop, so no callback is left that could reach a
  // destroyed store.
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

// Whole values print without a decimal point although 12.5 keeps its fraction.
TEST(NumberText, WritesNumbersLikeTheLotNumbers) {
  EXPECT_EQ(numberText(1), "1");
  EXPECT_EQ(numberText(101), "101");
  EXPECT_EQ(numberText(12.5), "12.5");
  EXPECT_EQ(numberText(-3), "-3");
}

} // namespace
} // namespace gavelry
