/*
 * Checks how a built-in address, a JSON file and environment variables combine into one detection
 * target. Each row of the table is written to a temporary file and a lookup function, read by
 * readDetectionFile and readDetectionEnvironment, and merged by detectionTarget. A value from the
 * environment wins over the file, and the file over the built-in address. The log is searched
 * last, so that the file's token cannot slip into it unnoticed.
 */
#include "app/detection_settings.h"

#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace gavelry {
namespace {

using namespace std::chrono_literals;

// A row holds the three sources and the result expected from them. A missing file and a file with
// empty values are separate inputs, hence the optional.
struct SettingsCase {
  const char *name;
  std::string builtIn;
  std::optional<std::string> file; // its text; none: no file
  std::map<std::string, std::string> environment;
  std::string url;
  std::optional<std::string> token;
  std::chrono::seconds timeout = 0s; // 0: the defaults
  // Compared only when timeout is not zero, so a row that sets one must set both.
  std::chrono::milliseconds total = 0ms;
};

class SettingsSources : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsSources, LaterSourcesOverrideEarlierOnes) {
  const SettingsCase &c = GetParam();
  TempDir dir;
  const auto file = dir.path() / "detection.json";
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // file is read.
  if (c.file) std::ofstream(file) << *c.file;
  MemoryLogger log;
  // Answers from the row's map, so variables set on the machine do not reach this lookup.
  const EnvironmentLookup environment = [&c](const char *name) -> std::optional<std::string> {
    const auto found = c.environment.find(name);
    if (found == c.environment.end()) return std::nullopt;
    return found->second;
  };
  // An older file's token counts until it has moved into the keyring.
  const DetectionFile settings = readDetectionFile(file, c.builtIn, log);
  const DetectionEnvironment env = readDetectionEnvironment(environment, log);
  const DetectionTarget target =
      detectionTarget(settings.choice, {settings.legacyToken, std::nullopt}, env);
  // The timeout rows have no address and end as DetectionOff, so their limits are taken from env
  // to be checked all the same.
  DetectionConfig config{"", std::nullopt, env.limits}; // off: nothing configured
  if (const auto *service = std::get_if<DetectionConfig>(&target)) {
    config = *service;
  } else {
    ASSERT_TRUE(std::holds_alternative<DetectionOff>(target));
  }
  EXPECT_EQ(config.baseUrl, c.url);
  EXPECT_EQ(config.token, c.token);
  const HttpLimits expected =
      c.timeout == 0s ? HttpLimits{}
                      : HttpLimits{c.timeout, c.timeout, HttpLimits{}.maxAnswerBytes, c.total};
  EXPECT_EQ(config.limits, expected);
  for (const auto &line : log.lines())
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// Trailing slashes are cut, both of them in FileOverBuiltIn. An empty string counts as unset, so
// the built-in address shows through. The total is two and a half times the timeout: 2 s gives 5
// s, 3 s gives 7.5 s. A timeout of 0.5 is dropped and the default limits stay.
INSTANTIATE_TEST_SUITE_P(
    Host, SettingsSources,
    ::testing::Values(
        SettingsCase{"NothingConfigured", "", std::nullopt, {}, "", std::nullopt},
        SettingsCase{
            "BuiltIn", "https://built.in/", std::nullopt, {}, "https://built.in", std::nullopt},
        SettingsCase{"FileOverBuiltIn",
                     "https://built.in",
                     R"({"detectionServiceUrl": "https://from.file//", "token": "s3cret"})",
                     {},
                     "https://from.file",
                     "s3cret"},
        SettingsCase{"EnvironmentOverFile",
                     "",
                     R"({"detectionServiceUrl": "https://from.file", "token": "s3cret"})",
                     {{"GAVELRY_DETECTION_URL", "http://127.0.0.1:9000"},
                      {"GAVELRY_DETECTION_TOKEN", "env-token"}},
                     "http://127.0.0.1:9000",
                     "env-token"},
        SettingsCase{"EmptyValuesAreUnset",
                     "https://built.in",
                     R"({"detectionServiceUrl": "", "token": ""})",
                     {{"GAVELRY_DETECTION_URL", ""}, {"GAVELRY_DETECTION_TOKEN", ""}},
                     "https://built.in",
                     std::nullopt},
        SettingsCase{"MalformedFileIsIgnored",
                     "",
                     R"({"detectionServiceUrl": "https://x", "token": "s3cret")",
                     {},
                     "",
                     std::nullopt},
        SettingsCase{"ValuesThatAreNotTextAreIgnored",
                     "",
                     R"({"detectionServiceUrl": 7, "token": ["s3cret"]})",
                     {},
                     "",
                     std::nullopt},
        SettingsCase{"ShortTimeoutForTests",
                     "",
                     std::nullopt,
                     {{"GAVELRY_DETECTION_TIMEOUT_SECONDS", "2"}},
                     "",
                     std::nullopt,
                     2s,
                     5s},
        SettingsCase{"ShortTimeoutKeepsTheProportion",
                     "",
                     std::nullopt,
                     {{"GAVELRY_DETECTION_TIMEOUT_SECONDS", "3"}},
                     "",
                     std::nullopt,
                     3s,
                     7500ms},
        SettingsCase{"BadTimeoutIsIgnored",
                     "",
                     std::nullopt,
                     {{"GAVELRY_DETECTION_TIMEOUT_SECONDS", "0.5"}},
                     "",
                     std::nullopt}),
    [](const auto &test) { return test.param.name; });

} // namespace
} // namespace gavelry
