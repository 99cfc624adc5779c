#pragma once

#include "app/detection_settings.h"
#include "app/secret_store.h"
#include "base/event_loop.h"
#include "base/lifetime.h"
#include "base/logger.h"
#include "catalog/batch_state.h"
#include "detection/detection_switch.h"
#include "detection/http_transport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gavelry {

// Where detection's settings come from.
struct DetectionSources {
  std::string builtInUrl;
  std::filesystem::path settingsFile; // detection.json
  EnvironmentLookup environment; // empty: none
  std::unique_ptr<SecretStore> secrets; // null: no keyring at all
};

// What the settings window sends: the choice, and secrets typed into it
// (empty: keep the one kept).
struct DetectionForm {
  DetectionChoice choice;
  std::string serviceToken;
  std::string apiKey;
};

// Owns detection's settings: reads them at start (moving an older
// detection.json's token into the keyring), points the switch where they
// say, and runs the "Image Detection Settings" window (its state is the
// screen's detectionWindow): "Save" checks, keeps and applies them at
// once; "Test Connection" sends one small request and says what happened.
// Secrets go to the keyring, or with the user's leave are kept for this
// session only; they are never logged, written to a file or sent to the
// page. A Save waits for a locked keyring a bounded time, saying so, and
// the user may cancel it or keep the key for this session meanwhile. UI
// thread only.
class DetectionPreferences {
public:
  // REQUIRES: the references outlive this.
  DetectionPreferences(BatchState &state, EventLoop &loop, Logger &log, HttpTransport &transport,
                 DetectionSwitch &detector, DetectionSources sources);
  ~DetectionPreferences();
  DetectionPreferences(const DetectionPreferences &) = delete;
  DetectionPreferences &operator=(const DetectionPreferences &) = delete;

  void open();
  void close();
  // `sessionOnly`: the user agreed to keep secrets for this session when
  // the keyring does not answer.
  void save(const DetectionForm &form, bool sessionOnly);
  void test(const DetectionForm &form);
  // The window's "Remove" beside a kept secret: gone from the keyring (or
  // this session) and no longer sent, at once.
  void forget(SecretKind kind);

  const DetectionChoice &choice() const { return choice_; }

private:
  // Reads a secret from the keyring; with `legacyToken`, then moves the
  // token of an older detection.json into it.
  void lookup(SecretKind kind, const std::optional<std::string> &legacyToken);
  void migrateLegacyToken(const std::string &token);
  void storeSecrets(std::vector<std::pair<SecretKind, std::string>> secrets, DetectionChoice choice,
                    DetectionForm form);
  // A Save that waits for the keyring: said in the window after a moment,
  // given up at its bound; ending it cancels the keyring's call.
  void beginKeyringWait();
  void endKeyringWait();
  void keyringWaitTooLong();
  void askSessionOnly(const std::string &problem);
  void finishSave(const DetectionChoice &choice, const DetectionForm &form);
  void refreshWindow();
  // The form's choice with the fields the environment sets as it sets them.
  DetectionChoice formChoice(const DetectionForm &form) const;
  DetectionSecrets formSecrets(const DetectionForm &form) const;
  DetectionWindow windowState() const;
  void changeWindow(const std::function<void(DetectionWindow &)> &change);
  void apply();

  BatchState &state_;
  EventLoop &loop_;
  Logger &log_;
  HttpTransport &transport_;
  DetectionSwitch &detector_;
  DetectionSources sources_;
  DetectionEnvironment environment_;
  DetectionChoice choice_;
  DetectionSecrets secrets_;
  std::string keyringProblem_; // why the keyring cannot be used; empty while it can
  int testRun_ = 0;            // the latest test; an earlier one's answer is dropped
  // Secrets on their way into the keyring, one store after the other.
  struct KeyringWait {
    bool active = false;
    SecretStore::CallId call = 0; // the store in flight
    std::uint64_t step = 0;       // counts the stores, so a late id is not taken for the latest
    EventLoop::TimerId said = 0;  // when the window says what waits
    EventLoop::TimerId bound = 0; // when the wait is given up
  };
  KeyringWait keyringWait_;
  Lifetime lifetime_;
};

} // namespace gavelry
