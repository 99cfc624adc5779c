/*
 * Checks how the outcome of one call to a model server turns into the reply that a detection
 * client gets. A Result, holding either an HTTP answer or an Error with a kind, goes into
 * replyForBackend together with the facts about the backend, and the whole ServiceReply is
 * compared, so a changed status, code or wording fails here. busyReply needs no outcome and is
 * checked on its own. The tests touch no network and share no state.
 */
#include "detect_service/service_reply.h"

#include "chat_answer.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

TEST(ReplyForBackend, AnswersAsGavelrysClientExpects) {
  struct Case {
    const char *name;
    Result<HttpAnswer> outcome;
    // Decides how a 401 is read: without a key the client gets 401 missing_api_key, with one the
    // refusal becomes 502 backend_error.
    bool hasKey;
    ServiceReply expected;
  };
  const std::string url = "http://127.0.0.1:8080/v1";
  // Apart from the 401 with no key set, a failing status of the model server shows up only in the
  // text, while the reply carries 502. The quoted reason comes from error.message, from error
  // itself when it is a string, from detail, or from the plain page with its line breaks taken
  // out, so "Service\r\nUnavailable" becomes "ServiceUnavailable".
  const Case cases[] = {
      {"the lot's text",
       HttpAnswer{200, chatAnswer(R"({"title": "Clock", "description": "Brass."})")},
       false,
       {200, {{"title", "Clock"}, {"description", "Brass."}}}},
      {"no answer in time", Error{"silence", ErrorKind::kTimedOut}, false,
       failureReply(504, "backend_timeout",
                    "The model server at " + url + " did not answer within 110 seconds")},
      {"no connection", Error{"Failed to connect to 127.0.0.1 port 8080"}, false,
       failureReply(502, "backend_unreachable",
                    "The model server at " + url +
                        " could not be reached: Failed to connect to 127.0.0.1 port 8080")},
      {"a key wanted and none set", HttpAnswer{401, R"({"error": {"message": "No key"}})"}, false,
       failureReply(401, "missing_api_key",
                    "The model server at " + url +
                        " needs an API key: start gavelry-detect with --api-key or the "
                        "environment variable GAVELRY_DETECT_API_KEY")},
      {"the key refused", HttpAnswer{401, R"({"error": {"message": "Incorrect API key"}})"}, true,
       failureReply(502, "backend_error", "The model server answered 401: Incorrect API key")},
      {"rate limited", HttpAnswer{429, R"({"error": {"message": "Slow down", "type": "x"}})"}, true,
       failureReply(502, "backend_busy", "The model server answered 429: Slow down")},
      {"an error text", HttpAnswer{500, R"({"error": "model not loaded"})"}, false,
       failureReply(502, "backend_error", "The model server answered 500: model not loaded")},
      {"a detail", HttpAnswer{422, R"({"detail": "bad image"})"}, false,
       failureReply(502, "backend_error", "The model server answered 422: bad image")},
      {"a plain page", HttpAnswer{503, "Service\r\nUnavailable"}, false,
       failureReply(502, "backend_error", "The model server answered 503: ServiceUnavailable")},
      {"an empty page", HttpAnswer{500, ""}, false,
       failureReply(502, "backend_error", "The model server answered 500: no message")},
      {"an empty answer", HttpAnswer{200, chatAnswer("")}, false,
       failureReply(502, "empty_answer", "The model gave an empty answer")},
      {"not a chat answer", HttpAnswer{200, "{}"}, false,
       failureReply(502, "backend_answer",
                    "The model server's answer is not a Chat Completions answer (no "
                    "choices[0].message.content)")},
      {"no title or description", HttpAnswer{200, chatAnswer("I see a clock.")}, false,
       failureReply(502, "unreadable_answer",
                    "The model's answer holds no title and description: \"I see a clock.\"")},
  };
  for (const auto &c : cases) {
    // The 110 seconds reappear in the text of the timeout case. No waiting time is given here, so
    // that text mentions none.
    const BackendFacts backend{url, c.hasKey, std::chrono::seconds(110)};
    EXPECT_EQ(replyForBackend(c.outcome, backend), c.expected) << c.name;
  }
}

TEST(ReplyForBackend, QuotesOnlyTheStartOfALongPage) {
  // A body that is not JSON is quoted as it stands, so its length has to be bounded: of 5000
  // characters the reply keeps 300 and adds three dots.
  const auto reply = replyForBackend(HttpAnswer{500, std::string(5000, 'x')},
                                     BackendFacts{"u", false, std::chrono::seconds(1)});
  EXPECT_EQ(reply.body["error"], "The model server answered 500: " + std::string(300, 'x') + "...");
}

TEST(ReplyForBackend, SaysWhatTheLotsTimeWentOn) {
  const std::string url = "http://127.0.0.1:8080/v1";
  // The error's own message, "silence", is not quoted; the kind picks the reply and the facts
  // supply its numbers.
  const Result<HttpAnswer> silence = Error{"silence", ErrorKind::kTimedOut};
  // The last member is the time the lot spent waiting for its turn. With 70 seconds waited, the
  // limit named is the 40 seconds that were left for the call.
  EXPECT_EQ(
      replyForBackend(silence, {url, false, std::chrono::seconds(40), std::chrono::seconds(70)}),
      failureReply(504, "backend_timeout",
                   "The model server at " + url +
                       " did not answer within 40 seconds, the time left after this lot "
                       "waited 70 seconds for its turn"));
}

TEST(ReplyForBackend, AnAnswerTooLargeToReadIsTheBackendsFault) {
  const std::string url = "http://127.0.0.1:8080/v1";
  const BackendFacts backend{url, false, std::chrono::seconds(110)};
  // The kind alone selects this reply: neither "big" here nor "Out of memory?" below may reach the
  // client.
  EXPECT_EQ(replyForBackend(Error{"big", ErrorKind::kAnswerTooLarge}, backend),
            failureReply(502, "backend_answer",
                         "The model server at " + url +
                             " sent an answer larger than 4 MiB, so it was not read"));
  // Has the same code as an oversized body, but a text of its own, because the cap on headers is
  // 64 KiB and not 4 MiB.
  EXPECT_EQ(replyForBackend(Error{"Out of memory?", ErrorKind::kHeadersTooLarge}, backend),
            failureReply(502, "backend_answer",
                         "The model server at " + url +
                             " sent an answer with headers larger than 64 KiB, so it was not "
                             "read"));
}

TEST(BusyReply, SaysWhenToTryAgain) {
  // The arguments are the time waited, the number of calls allowed at once and the delay before
  // another try.
  const ServiceReply reply = busyReply(std::chrono::seconds(110), 2, std::chrono::seconds(1));
  EXPECT_EQ(reply.status, 503);
  // The delay is given twice, as a field and in words, and the two must agree; one second also
  // needs the singular "1 second".
  EXPECT_EQ(reply.retryAfter, std::chrono::seconds(1));
  EXPECT_EQ(reply.body, (json{{"error", "The image-detection service is busy: this lot waited "
                                        "110 seconds for one of its 2 model calls at once; try "
                                        "again in 1 second"},
                              {"code", "busy"}}));
}

} // namespace
} // namespace gavelry
