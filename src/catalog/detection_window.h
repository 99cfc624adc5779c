#pragma once

#include <map>
#include <optional>
#include <string>

namespace gavelry {

// What "Test Connection" came to, in words.
struct ConnectionTest {
  bool connected = false;
  std::string message;
  friend bool operator==(const ConnectionTest &, const ConnectionTest &) = default;
};

// The "Image Detection Settings" window as the page shows it. Secrets are
// never in it: only whether one is kept. Field names: "mode", "serviceUrl",
// "serviceToken", "modelServerUrl", "model", "apiKey".
struct DetectionWindow {
  std::string mode; // "off", "service" or "modelServer"
  std::string serviceUrl;
  std::string modelServerUrl;
  std::string model;
  bool hasServiceToken = false;
  bool hasApiKey = false;
  // A field the environment sets, with what the window says of it.
  std::map<std::string, std::string> setBy;
  // What is wrong with a field, after "Save" or "Test Connection".
  std::map<std::string, std::string> errors;
  // Why secrets cannot go into the keyring; empty while it answers.
  std::string keyringProblem;
  // "Save" is waiting for the user's leave to keep a key for this session only.
  bool askSessionOnly = false;
  // "Save" waits for the keyring (which may be asking the user to unlock it).
  bool saving = false;
  // What the window says once "Save" has waited for the keyring longer than
  // a keyring that is unlocked takes; empty before, and when it is not
  // waiting.
  std::string keyringWait;
  bool testing = false;
  std::optional<ConnectionTest> test;
  friend bool operator==(const DetectionWindow &, const DetectionWindow &) = default;
};

} // namespace gavelry
