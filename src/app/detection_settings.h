#pragma once

#include "base/logger.h"
#include "base/result.h"
#include "detection/detection_client.h"
#include "detection/detection_switch.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gavelry {

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char *name)>;

enum class DetectionMode { Off, Service, ModelServer };
// "off", "service", "modelServer": the names in detection.json and on the page.
const char *detectionModeText(DetectionMode mode);
std::optional<DetectionMode> detectionModeFromText(std::string_view text);

// What detection.json keeps: the choice and its addresses, never a secret.
struct DetectionChoice {
  DetectionMode mode = DetectionMode::Off;
  std::string serviceUrl;
  std::string modelServerUrl;
  std::string model;
  friend bool operator==(const DetectionChoice &, const DetectionChoice &) = default;
};

// The choice in `settingsFile`, with the token an older version kept there.
// A file without "mode" is an older one: its "detectionServiceUrl" (or else
// `builtInUrl`, the address built in) means the service, none means off. A
// missing file is normal; a malformed one, or a member that is not text, is
// logged and ignored.
struct DetectionFile {
  DetectionChoice choice;
  std::optional<std::string> legacyToken;
};
DetectionFile readDetectionFile(const std::filesystem::path &settingsFile,
                                const std::string &builtInUrl, Logger &log);

// Writes the choice into `settingsFile`, keeping its other members and
// dropping any "token"; atomically, readable by the user alone.
Status writeDetectionFile(const std::filesystem::path &settingsFile, const DetectionChoice &choice);

// What is wrong with each field of the choice: an address that is neither
// https:// nor plain http:// to this computer, a missing address or model.
// Empty when it can be saved.
std::map<std::string, std::string> checkDetectionChoice(const DetectionChoice &choice);

// The settings the environment makes, which win over the window's:
// GAVELRY_DETECTION_URL and GAVELRY_DETECTION_TOKEN for the service, and
// GAVELRY_DETECTION_TIMEOUT_SECONDS=N, which shortens the waits for tests:
// N seconds for the connection and for silence, 2.5 N for the whole
// request. Empty values count as unset. Nothing secret is logged.
struct DetectionEnvironment {
  std::optional<std::string> url;   // GAVELRY_DETECTION_URL
  std::optional<std::string> token; // GAVELRY_DETECTION_TOKEN
  HttpLimits limits;                // shortened by GAVELRY_DETECTION_TIMEOUT_SECONDS
};
DetectionEnvironment readDetectionEnvironment(const EnvironmentLookup &environment, Logger &log);

// The secrets as they are kept (keyring, or this session only).
struct DetectionSecrets {
  std::optional<std::string> serviceToken;
  std::optional<std::string> apiKey;
};

// Where detection goes with this choice, these secrets and this environment
// (whose address and token win).
DetectionTarget detectionTarget(const DetectionChoice &choice, const DetectionSecrets &secrets,
                                const DetectionEnvironment &environment);

} // namespace gavelry
