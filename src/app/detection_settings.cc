/*
 * Reads detection's settings from a JSON file and from the environment, writes the file, checks a
 * choice and works out where detection goes. The functions share no state: the two readers supply
 * a choice, a possible old token and the environment's values, and detectionTarget combines such
 * parts with the secrets, letting the environment win. Values of the wrong form are logged and
 * passed over when read, so they do not stop the program. Writing does not check the choice, so
 * callers run checkDetectionChoice first.
 */
#include "app/detection_settings.h"

#include "base/atomic_file.h"
#include "model_server/default_instructions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace gavelry {
namespace {

using nlohmann::json;

// An empty value counts as none and leaves the default: an empty "detectionServiceUrl" keeps the
// built-in address.
void useText(std::optional<std::string> value, std::string &into) {
  if (value && !value->empty()) into = std::move(*value);
}

// Makes empty the same as unset, so that later tests for a value do not let an empty token hide a
// kept one.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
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

// The file's object; an empty one when it is missing, and when it is
// malformed (logged).
json readObject(const std::filesystem::path &file, Logger &log) {
  std::ifstream in{file};
  // A file that cannot be opened for another reason also counts as missing.
  if (!in) return json::object();
  json settings = json::parse(in, nullptr, /*allow_exceptions=*/false);
  // Broken JSON parses to a discarded value, which is no object either, so this one test catches
  // it along with a file holding, say, an array.
  if (!settings.is_object()) {
    log.write("Detection settings: " + file.string() + " is not a JSON object; ignored");
    return json::object();
  }
  return settings;
}

std::string withoutTrailingSlashes(std::string url) {
  while (url.ends_with('/'))
    url.pop_back();
  return url;
}

// The file is read again only to keep its other members: a fault in it was
// logged when it was first read.
class QuietLogger final : public Logger {
public:
  void write(std::string_view) override {}
};

} // namespace

DetectionEnvironment readDetectionEnvironment(const EnvironmentLookup &environment, Logger &log) {
  DetectionEnvironment env;
  env.url = nonEmpty(environment("GAVELRY_DETECTION_URL"));
  env.token = nonEmpty(environment("GAVELRY_DETECTION_TOKEN"));
  if (const auto seconds = environment("GAVELRY_DETECTION_TIMEOUT_SECONDS")) {
    int value = 0;
    const auto [end, error] =
        std::from_chars(seconds->data(), seconds->data() + seconds->size(), value);
    // The number must fill the whole text: "10s" parses as 10 but stops before the end and is
    // refused, as are "0", "-5" and a number too large for an int.
    if (error == std::errc{} && end == seconds->data() + seconds->size() && value > 0) {
      // The defaults' proportion (30, 120 and 300 s), so that silence is
      // still given up before the overall limit.
      env.limits.connect = env.limits.idle = std::chrono::seconds(value);
      // Total to idle stays 300 to 120, or 2.5: a setting of 4 gives 4 s to connect, 4 s of
      // silence and 10 s in all.
      env.limits.total = std::chrono::milliseconds(2500 * value);
    } else {
      log.write("Detection settings: GAVELRY_DETECTION_TIMEOUT_SECONDS=" + *seconds +
                " is not a whole number of seconds; ignored");
    }
  }
  return env;
}

const char *detectionModeText(DetectionMode mode) {
  switch (mode) {
  case DetectionMode::Off:
    return "off";
  case DetectionMode::Service:
    return "service";
  case DetectionMode::ModelServer:
    return "modelServer";
  }
  // Reached only by a value outside the enumerators.
  return "off";
}

std::optional<DetectionMode> detectionModeFromText(std::string_view text) {
  // Compares with detectionModeText, so each name is spelled in one place; a new mode must be
  // added to this list to be readable.
  for (const auto mode : {DetectionMode::Off, DetectionMode::Service, DetectionMode::ModelServer}) {
    if (text == detectionModeText(mode)) return mode;
  }
  return std::nullopt;
}

DetectionFile readDetectionFile(const std::filesystem::path &settingsFile,
                                const std::string &builtInUrl, Logger &log) {
  const json settings = readObject(settingsFile, log);
  DetectionFile file;
  DetectionChoice &choice = file.choice;
  // The built-in address goes in first, and the file's replaces it only if it has one.
  choice.serviceUrl = builtInUrl;
  useText(fileText(settings, "detectionServiceUrl", settingsFile, log), choice.serviceUrl);
  useText(fileText(settings, "modelServerUrl", settingsFile, log), choice.modelServerUrl);
  useText(fileText(settings, "model", settingsFile, log), choice.model);
  file.legacyToken = nonEmpty(fileText(settings, "token", settingsFile, log));
  const auto modeText = fileText(settings, "mode", settingsFile, log);
  const auto mode = modeText ? detectionModeFromText(*modeText) : std::nullopt;
  if (modeText && !mode) {
    log.write("Detection settings: \"mode\" in " + settingsFile.string() + " is not known; ignored");
  }
  if (mode) {
    choice.mode = *mode;
  } else {
    // Also the way for a mode that is not known: with an address it means the service, without one
    // off.
    choice.mode = choice.serviceUrl.empty() ? DetectionMode::Off : DetectionMode::Service;
  }
  return file;
}

Status writeDetectionFile(const std::filesystem::path &settingsFile,
                          const DetectionChoice &choice) {
  QuietLogger quiet;
  // Starts from what the file holds, so members this code does not know survive. A malformed file
  // counts as empty and is replaced.
  json settings = readObject(settingsFile, quiet);
  settings.erase("token");
  settings["mode"] = detectionModeText(choice.mode);
  settings["detectionServiceUrl"] = choice.serviceUrl;
  settings["modelServerUrl"] = choice.modelServerUrl;
  settings["model"] = choice.model;
  // Text that is not valid UTF-8 would make dump() throw; the replace handler writes a substitute
  // character instead.
  const std::string text = settings.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  std::error_code ec;
  // The error code is not looked at: if the folder is missing after this, the write below fails
  // and reports it.
  std::filesystem::create_directories(settingsFile.parent_path(), ec);
  if (const Status written = replaceFileContents(settingsFile, text, 0600); !written.ok())
    return Error{settingsFile.string() + " cannot be written (" + written.error().message + ")"};
  return {};
}

std::map<std::string, std::string> checkDetectionChoice(const DetectionChoice &choice) {
  std::map<std::string, std::string> errors;
  const auto checkAddress = [&errors](const std::string &field, const std::string &url,
                                      std::string_view what) {
    if (url.empty()) {
      errors[field] = "Enter the " + std::string(what) + "'s address.";
    } else if (auto refused = checkServiceAddress(url, what)) {
      errors[field] = refused->message;
    }
  };
  // Only the chosen mode's fields are checked, so an unfinished model server address does not
  // block saving a detection service.
  switch (choice.mode) {
  case DetectionMode::Off:
    break;
  case DetectionMode::Service:
    checkAddress("serviceUrl", choice.serviceUrl, "detection service");
    break;
  case DetectionMode::ModelServer:
    checkAddress("modelServerUrl", choice.modelServerUrl, "model server");
    // True for an empty name as well as for one of blanks and tabs.
    if (choice.model.find_first_not_of(" \t") == std::string::npos) {
      errors["model"] = "Enter the model's name as the server knows it.";
    }
    break;
  }
  return errors;
}

DetectionTarget detectionTarget(const DetectionChoice &choice, const DetectionSecrets &secrets,
                                const DetectionEnvironment &environment) {
  // Comes before the mode, so the environment's address is used even when the choice says off.
  if (environment.url) {
    return DetectionConfig{withoutTrailingSlashes(*environment.url),
                           environment.token ? environment.token : secrets.serviceToken,
                           environment.limits};
  }
  switch (choice.mode) {
  case DetectionMode::Off:
    return DetectionOff{};
  case DetectionMode::Service:
    // Reading does not check the choice, so a file can say "service" with no address anywhere;
    // that is treated as off.
    if (choice.serviceUrl.empty()) return DetectionOff{};
    return DetectionConfig{withoutTrailingSlashes(choice.serviceUrl),
                           environment.token ? environment.token : secrets.serviceToken,
                           environment.limits};
  case DetectionMode::ModelServer: {
    DirectModelServer direct;
    direct.server.url = choice.modelServerUrl;
    direct.server.apiKey = secrets.apiKey;
    direct.server.chat = {choice.model, std::string(kDefaultInstructions), true};
    // The environment can only shorten the model call: a setting of 2 makes 5 s in all, which is
    // taken if it is below kModelCallTimeout.
    direct.timeout = std::min<std::chrono::milliseconds>(kModelCallTimeout,
                                                         environment.limits.total);
    return direct;
  }
  }
  return DetectionOff{};
}

} // namespace gavelry
