#pragma once

#include "app/session.h"
#include "support/fake_host.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace gavelry {

// Detection through the service at `url`, set as the environment sets it
// (which wins over any settings file); no keyring.
inline DetectionSources serviceFromEnvironment(std::string url, std::string token) {
  return {"", {},
          [url = std::move(url), token = std::move(token)](
              const char *name) -> std::optional<std::string> {
            if (std::string_view(name) == "GAVELRY_DETECTION_URL") return url;
            if (std::string_view(name) == "GAVELRY_DETECTION_TOKEN") return token;
            return std::nullopt;
          },
          nullptr};
}

// A Session as the page meets it: over a batch file in a fresh folder, on the
// manual loop, with the fake desktop, keeping every message it sends the
// page in `sent`. Tests derive their fixture from it (after ::testing::Test).
struct SessionHarness {
  explicit SessionHarness(DetectionSetup detection = {})
      : session(
            loop, log, preferences, host, dir.path() / "batch.sqlite3",
            [this](const nlohmann::json &message) { sent.push_back(message); },
            std::move(detection)) {}

  // Waits until the (empty) stored batch is restored, then has the page ask
  // for the state, and forgets what was sent.
  void startReady() {
    EXPECT_TRUE(loop.runUntil([this] { return session.state().saveStatus().isLoaded; }));
    loop.runPending();
    EXPECT_TRUE(sent.empty()) << "nothing is sent before the page is ready";
    session.handleMessage(R"({"op":"ready"})");
    sent.clear();
  }

  // The last value the page was sent for `key`.
  nlohmann::json lastSent(const std::string &key) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->contains(key)) return (*it)[key];
    }
    return "(never sent)";
  }

  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeHost host;
  std::vector<nlohmann::json> sent;
  Session session; // last: the rest outlives it
};

} // namespace gavelry
