#include "app/detection_settings.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>

namespace gavelry {
namespace {

using nlohmann::json;

void useText(std::optional<std::string> value, std::string &into) {
  if (value && !value->empty()) into = std::move(*value);
}

std::optional<std::string> fileText(const json &settings, const char *key,
                                    const std::filesystem::path &file, Logger &log) {
  const auto member = settings.find(key);
  if (member == settings.end()) return std::nullopt;
  if (!member->is_string()) {
    log.write("Detection settings: \"" + std::string(key) + "\" in " + file.string() +
              " is not text; ignored");
    return std::nullopt;
  }
  return member->get<std::string>();
}

} // namespace

DetectionConfig loadDetectionConfig(const std::string &builtInUrl,
                                    const std::filesystem::path &settingsFile,
                                    const EnvironmentLookup &environment, Logger &log) {
  DetectionConfig config;
  config.baseUrl = builtInUrl;
  std::string token;

  if (std::ifstream in{settingsFile}) {
    const json settings = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!settings.is_object()) {
      log.write("Detection settings: " + settingsFile.string() + " is not a JSON object; ignored");
    } else {
      useText(fileText(settings, "detectionServiceUrl", settingsFile, log), config.baseUrl);
      useText(fileText(settings, "token", settingsFile, log), token);
    }
  }

  useText(environment("GAVELRY_DETECTION_URL"), config.baseUrl);
  useText(environment("GAVELRY_DETECTION_TOKEN"), token);
  if (const auto seconds = environment("GAVELRY_DETECTION_TIMEOUT_SECONDS")) {
    int value = 0;
    const auto [end, error] =
        std::from_chars(seconds->data(), seconds->data() + seconds->size(), value);
    if (error == std::errc{} && end == seconds->data() + seconds->size() && value > 0) {
      // The defaults' proportion (30, 120 and 300 s), so that silence is
      // still given up before the overall limit.
      config.limits.connect = config.limits.idle = std::chrono::seconds(value);
      config.limits.total = std::chrono::milliseconds(2500 * value);
    } else {
      log.write("Detection settings: GAVELRY_DETECTION_TIMEOUT_SECONDS=" + *seconds +
                " is not a whole number of seconds; ignored");
    }
  }

  while (config.baseUrl.ends_with('/'))
    config.baseUrl.pop_back();
  if (!token.empty()) config.token = std::move(token);
  return config;
}

} // namespace gavelry
