/*
 * Sends a Session the page's messages as JSON and plays the detection service through a
 * FakeTransport. Requests gather in the transport's `sent`, and a test answers them by their index
 * there at a moment it chooses, so it can click, type, reset or delete while runs are still in
 * flight. Lots are read straight from the session, while what the page would show is read from the
 * harness's own `sent` once the loop has run.
 */
#include "app/session.h"

#include "unit/detection/fake_transport.h"
#include "unit/session_harness.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

// The fake service, made before the session that takes it.
struct FakeService {
  std::unique_ptr<FakeTransport> owned = std::make_unique<FakeTransport>();
  // Taken before `owned` is moved into the session; it still points at the same fake afterwards,
  // for as long as that fake is kept alive.
  FakeTransport *transport = owned.get();
};

// The page's detection ops through a session whose service is a fake.
struct SessionDetection : ::testing::Test, FakeService, SessionHarness {
  // Bases are built in the order they are listed, so `owned` exists by the time it is moved into
  // SessionHarness. With SessionHarness listed first it would be read before its construction.
  SessionDetection()
      : SessionHarness(
            {std::move(owned), serviceFromEnvironment("https://detect.example.com", "s3cret")}) {
    startReady();
    // Lots without photos: their requests go out in the same turn.
    session.state().updateLots([](std::vector<Lot> &lots) {
      for (const char *id : {"L1", "L2"}) {
        lots.emplace_back();
        lots.back().id = id;
      }
    });
    // Lets the update about the two new lots go out, so that `sent` afterwards holds only what the
    // test itself causes.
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
  // No loop turn lies between the two clicks, so the session itself has to refuse the second.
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
  // The token belongs in the request header; neither the success nor the failure may have written
  // it to the log.
  for (const auto &line : log.lines())
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(SessionDetection, RetryingErrorsKeepsATitleTypedOnAFailedLot) {
  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  transport->answer(0, 503, R"({"error":"Model overloaded"})");
  transport->answer(1, 503, R"({"error":"Model overloaded"})");
  // The user writes L1's title; L2's is left as nobody wrote it.
  session.handleMessage(
      R"({"op":"updateLot","id":"L1","changes":{"title":"Brass carriage clock"}})");
  loop.advance(std::chrono::seconds(5));
  EXPECT_EQ(lastSent("runAll")["label"], "Retry Errors & Run Drafts");

  session.handleMessage(R"({"op":"runDetectionOnAll"})");
  // Indices go on counting: 0 and 1 were the failed requests, so 2 is L1's retry and 3 is L2's.
  ASSERT_EQ(transport->sent.size(), 4u);
  transport->answerJson(2, 200, json{{"title", "Clock"}, {"description", "A carriage clock"}});
  transport->answerJson(3, 200, json{{"title", "Lamp"}, {"description", "A lamp"}});
  EXPECT_EQ(lot(0).status, LotStatus::Done);
  EXPECT_EQ(lot(0).title, "Brass carriage clock");
  EXPECT_EQ(lot(0).description, "A carriage clock");
  EXPECT_EQ(lot(1).title, "Lamp");
  EXPECT_EQ(lot(1).description, "A lamp");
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
  // One late success and one late failure, both for lots that are gone: neither may bring a lot
  // back.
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
  // Requests 0 to 3 belong to L1 to L4, and 4 to 7 to N1 to N4, so these answers must leave the
  // new lots generating.
  for (std::size_t i = 0; i < 4; ++i)
    transport->answerJson(i, 200, json{{"title", "Late"}});
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lot(i).status, LotStatus::Generating) << lot(i).id;
}

} // namespace
} // namespace gavelry
