#include "catalog/settings.h"

#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>

namespace gavelry {
namespace {

AppSettings with(const std::function<void(AppSettings &)> &change) {
  AppSettings settings;
  change(settings);
  return settings;
}

struct SettingsFixture : ::testing::Test {
  TempDir dir;
  MemoryLogger log;
  std::filesystem::path file = dir.path() / "config" / "preferences.json";

  void writeFile(const std::string &text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  nlohmann::json readFile() {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
  }
};

TEST_F(SettingsFixture, FirstStartGivesDefaultsAndWritesAllFourKeys) {
  PreferenceStore store(file, log);
  const AppSettings settings = loadSettings(store);
  EXPECT_EQ(settings, AppSettings{});
  saveSettings(store, settings);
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
    PreferenceStore store(file, log);
    EXPECT_EQ(loadSettings(store), c.expected) << c.stored.dump();
  }
}

TEST_F(SettingsFixture, UnreadableFileIsKeptAsideThenDefaultsAreWritten) {
  for (const std::string text : {"{not json", "[1,2]", "", "\x00\xff"}) {
    writeFile(text);
    PreferenceStore store(file, log);
    const AppSettings settings = loadSettings(store);
    EXPECT_EQ(settings, AppSettings{});
    saveSettings(store, settings);
    EXPECT_EQ(readFile()["startingLot"], "1");
    std::ifstream aside(file.string() + ".bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), text);
  }
}

TEST_F(SettingsFixture, AFolderInPlaceOfTheFileGivesDefaultsAndALogLine) {
  std::filesystem::create_directories(file);
  PreferenceStore store(file, log);
  EXPECT_EQ(loadSettings(store), AppSettings{});
  saveSettings(store, AppSettings{});
  EXPECT_TRUE(std::filesystem::is_directory(file)) << "left as it is";
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().front().find("not a file"), std::string::npos);
}

TEST_F(SettingsFixture, SettingsThatCannotBeSavedAreLoggedOnceAndSayWhy) {
  std::filesystem::create_directories(file);
  PreferenceStore store(file, log);
  const auto before = log.lines().size();
  saveSettings(store, AppSettings{}); // four keys, four writes
  saveSettings(store, AppSettings{"{lot}{index}", 3, "JD", true});
  EXPECT_EQ(log.lines().size(), before + 1) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(store.writeFailure().has_value());
  EXPECT_NE(store.writeFailure()->find("a folder has its name"), std::string::npos)
      << *store.writeFailure();

  std::filesystem::remove(file);
  store.set("sellerCode", "AB");
  EXPECT_FALSE(store.writeFailure().has_value()) << "a write landed again";
}

TEST_F(SettingsFixture, ValuesSurviveAReopen) {
  {
    PreferenceStore store(file, log);
    saveSettings(store, AppSettings{"{lot}{index}", 100, "JD", true});
  }
  PreferenceStore reopened(file, log);
  EXPECT_EQ(loadSettings(reopened), (AppSettings{"{lot}{index}", 100, "JD", true}));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(SettingsFixture, UnwritableFolderIsLoggedNotFatal) {
  writeFile("{}");
  const auto blocked = dir.path() / "blocked";
  std::ofstream(blocked) << "a file where a folder should be";
  PreferenceStore store(blocked / "preferences.json", log);
  saveSettings(store, AppSettings{});
  EXPECT_FALSE(log.lines().empty());
  EXPECT_EQ(store.get("startingLot"), "1") << "kept in memory";
}

TEST(NumberText, WritesNumbersLikeTheLotNumbers) {
  EXPECT_EQ(numberText(1), "1");
  EXPECT_EQ(numberText(101), "101");
  EXPECT_EQ(numberText(12.5), "12.5");
  EXPECT_EQ(numberText(-3), "-3");
}

} // namespace
} // namespace gavelry
