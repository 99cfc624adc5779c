#include "catalog/settings.h"

#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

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

TEST_F(SettingsFixture, UnreadableFileGivesDefaultsAndIsRewritten) {
  for (const std::string text : {"{not json", "[1,2]", "", "\x00\xff"}) {
    writeFile(text);
    PreferenceStore store(file, log);
    const AppSettings settings = loadSettings(store);
    EXPECT_EQ(settings, AppSettings{});
    saveSettings(store, settings);
    EXPECT_EQ(readFile()["startingLot"], "1");
  }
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

TEST(StartLotField, TakesTheLeadingWholeNumberAndNeverBelowOne) {
  const std::pair<std::string, double> cases[] = {
      {"12", 12}, {"12.7", 12}, {"7.9", 7}, {"0", 1},  {"-5", 1},  {"", 1},
      {"abc", 1}, {"3abc", 3},  {"+4", 4},  {" 8", 8}, {"007", 7},
  };
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(startingLotFromField(text), expected) << "'" << text << "'";
  }
}

TEST(NumberText, WritesNumbersLikeTheLotNumbers) {
  EXPECT_EQ(numberText(1), "1");
  EXPECT_EQ(numberText(101), "101");
  EXPECT_EQ(numberText(12.5), "12.5");
  EXPECT_EQ(numberText(-3), "-3");
}

} // namespace
} // namespace gavelry
