#pragma once

#include "base/logger.h"
#include "detection/detection_client.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gavelry {

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char *name)>;

// Where the image-detection service is, each source overriding the one
// before: the address built in (empty unless the build sets it), the file
// `settingsFile` ({"detectionServiceUrl": ..., "token": ...}), then the
// environment: GAVELRY_DETECTION_URL, GAVELRY_DETECTION_TOKEN, and
// GAVELRY_DETECTION_TIMEOUT_SECONDS=N, which shortens the waits for tests:
// N seconds for the connection and for silence, 2.5 N for the whole request. Empty values count as unset; trailing slashes of
// the address are dropped. A missing file is normal; a malformed one is
// logged and ignored. The token is never logged.
DetectionConfig loadDetectionConfig(const std::string &builtInUrl,
                                    const std::filesystem::path &settingsFile,
                                    const EnvironmentLookup &environment, Logger &log);

} // namespace gavelry
