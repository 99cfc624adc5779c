#include "app/session.h"

#include "support/fake_host.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"
#include "unit/detection/fake_transport.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

// The page's detection ops through a session whose service is a fake.
struct SessionDetection : ::testing::Test {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeHost host;
  FakeTransport *transport = nullptr;
  std::vector<json> sent;
  Session session{loop,
                  log,
                  preferences,
                  host,
                  dir.path() / "batch.sqlite3",
                  [this](const json &message) { sent.push_back(message); },
                  fakeService()};

  DetectionSetup fakeService() {
    auto fake = std::make_unique<FakeTransport>();
    transport = fake.get();
    // The environment's address and token win over any settings.
    return {std::move(fake),
            {"", dir.path() / "detection.json",
             [](const char *name) -> std::optional<std::string> {
               if (std::string_view(name) == "GAVELRY_DETECTION_URL") {
                 return "https://detect.example.com";
               }
               if (std::string_view(name) == "GAVELRY_DETECTION_TOKEN") return "s3cret";
               return std::nullopt;
             },
             nullptr}};
  }

  SessionDetection() {
    EXPECT_TRUE(loop.runUntil([this] { return session.state().saveStatus().isLoaded; }));
    session.handleMessage(R"({"op":"ready"})");
    // Lots without photos: their requests go out in the same turn.
    session.state().updateLots([](std::vector<Lot> &lots) {
      for (const char *id : {"L1", "L2"}) {
        lots.emplace_back();
        lots.back().id = id;
      }
    });
    loop.runPending();
    sent.clear();
  }

  const Lot &lot(std::size_t index) { return session.state().lots().at(index); }
};

TEST_F(SessionDetection, RunAllIsTakenOnlyWhileTheButtonIsOffered) {
  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[0].header("Authorization"), "Bearer s3cret");
  // A second click before the page has drawn the disabled button.
  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  EXPECT_EQ(transport->sent.size(), 2u);

  loop.runPending();
  ASSERT_FALSE(sent.empty());
  const json &update = sent.back();
  EXPECT_EQ(update["runAll"],
            (json{{"shown", false}, {"disabled", true}, {"label", "Generating..."}}));
  EXPECT_EQ(update["lots"]["changed"][0]["status"], "generating");
  EXPECT_EQ(update["lots"]["changed"][0]["needsDetection"], false);

  transport->answerJson(0, 200, json{{"title", "A"}, {"description", "a"}});
  transport->answer(1, 500, R"({"error":"Busy"})");
  EXPECT_EQ(lot(0).status, LotStatus::Done);
  EXPECT_EQ(lot(1).detectionError, "Busy");
  EXPECT_EQ(lot(1).description, "") << "what the lot held is kept";
  for (const auto &line : log.lines())
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(SessionDetection, TheSparkleRunsOneLot) {
  session.handleMessage(R"({"op":"runDetection","id":"L2"})");
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(lot(0).status, LotStatus::Draft);
  EXPECT_EQ(lot(1).status, LotStatus::Generating);
}

TEST_F(SessionDetection, ANewBatchDropsTheRunsInFlight) {
  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  session.handleMessage(R"({"op":"resetBatch"})");
  transport->answerJson(0, 200, json{{"title", "A"}, {"description", "a"}});
  transport->fail(1, "Connection reset");
  EXPECT_TRUE(session.state().lots().empty());
}

TEST_F(SessionDetection, DeletedLotsDoNotHoldUpTheNextRun) {
  session.state().updateLots([](std::vector<Lot> &lots) {
    for (const char *id : {"L3", "L4"}) {
      lots.emplace_back();
      lots.back().id = id;
    }
  });
  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  ASSERT_EQ(transport->sent.size(), 4u);
  for (const char *id : {"L1", "L2", "L3", "L4"})
    session.handleMessage(json{{"op", "deleteLot"}, {"id", id}}.dump());
  session.state().updateLots([](std::vector<Lot> &lots) {
    for (const char *id : {"N1", "N2", "N3", "N4"}) {
      lots.emplace_back();
      lots.back().id = id;
    }
  });
  // The four requests for deleted lots are still out; the new run does not
  // wait behind them.
  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  EXPECT_EQ(transport->sent.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i)
    transport->answerJson(i, 200, json{{"title", "Late"}});
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lot(i).status, LotStatus::Generating) << lot(i).id;
}

} // namespace
} // namespace gavelry
