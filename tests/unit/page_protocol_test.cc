/*
 * Holds the core to the protocol described by JSON files under GAVELRY_PROTOCOL_DIR, so that a
 * change to one without the other fails here. The main file lists operations with example
 * messages, state keys and constants; the case files pair field texts with the values they must
 * read as. Messages go through parseIntent and lot edits through lotChangesFromJson, while one
 * test runs a session to see what it really sends.
 */
#include "catalog/settings.h"
#include "app/page_protocol.h"
#include "app/session.h"

#include "unit/session_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace gavelry {
namespace {

using nlohmann::json;

json readJson(const std::string &path) {
  std::ifstream in(path);
  // This does not stop the test: parse then throws on the unreadable stream, and the message here
  // tells which file it was.
  EXPECT_TRUE(in) << "cannot open " << path;
  return json::parse(in);
}

json protocol() {
  return readJson(GAVELRY_PROTOCOL_DIR "/page_protocol.json");
}

std::set<std::string> pendingOps(const json &list) {
  return list.at("pending").get<std::set<std::string>>();
}

TEST(PageProtocol, EveryListedOpIsHandledOrMarkedPending) {
  // Kept in a variable because at() returns a reference into it, which the loops below go on
  // using.
  const json list = protocol();
  const auto pending = pendingOps(list);
  for (const auto &[op, example] : list.at("ops").items()) {
    SCOPED_TRACE(op);
    // The operation's name is its key in the list, so it is put into a copy of the example, where
    // parseIntent looks for it.
    json message = example;
    message["op"] = op;
    const auto parsed = parseIntent(message);
    if (pending.contains(op)) {
      EXPECT_FALSE(parsed.ok()) << "handled now: take it off the pending list";
    } else {
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    }
  }
  // The loop above cannot notice an operation that the core knows and the list leaves out, so this
  // one goes the other way.
  for (const std::string_view op : knownOps()) {
    EXPECT_TRUE(list.at("ops").contains(std::string(op))) << op << " is not in the list";
  }
}

TEST(PageProtocol, BadMessagesAreErrorsNotExceptions) {
  const struct {
    const char *message;
    const char *error;
  } cases[] = {
      {R"([])", "not an operation"},
      {R"({"op": 3})", "not an operation"},
      {R"({"op": "fly"})", "unknown operation fly"},
      {R"({"op": "setSearchText"})", "setSearchText: "},
      {R"({"op": "setHelpOpen", "open": "yes"})", "setHelpOpen: "},
      {R"({"op": "updateLot", "id": "a", "changes": {"title": 5}})", "updateLot: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const auto parsed = parseIntent(json::parse(c.message));
    ASSERT_FALSE(parsed.ok());
    // Just the start is compared; what follows the operation's name and colon is left open.
    EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << parsed.error().message;
  }
}

TEST(PageProtocol, ReadySendsExactlyTheListedStateKeys) {
  SessionHarness harness;
  harness.session.handleMessage(R"({"op":"ready"})");
  const std::vector<json> &sent = harness.sent;
  // The comparison below reads sent[0], so an empty list has to end the test here.
  ASSERT_EQ(sent.size(), 1u);

  std::set<std::string> listed;
  const json list = protocol();
  for (const auto &[key, about] : list.at("state").items())
    listed.insert(key);
  // Comparing two sets ignores the order of the keys and fails on a missing key as well as on an
  // extra one.
  std::set<std::string> keys;
  for (const auto &[key, value] : sent[0].items())
    keys.insert(key);
  EXPECT_EQ(keys, listed);
}

TEST(PageProtocol, ConstantsMatchTheCore) {
  const json list = protocol();
  const json &constants = list.at("constants");
  EXPECT_EQ(constants.at("titleMaxUtf16Units").get<std::size_t>(), kTitleMaxUtf16Units);
  EXPECT_EQ(constants.at("defaultNamingPattern").get<std::string>(), AppSettings{}.namingPattern);
}

// The page shows these readings at once; the core's must be the same.
TEST(PageProtocol, SharedCasesOfFieldReadings) {
  const json startingLot = readJson(GAVELRY_PROTOCOL_DIR "/cases/starting_lot.json");
  for (const auto &c : startingLot.at("cases")) {
    SCOPED_TRACE(c.dump());
    // Compared without a tolerance, so the reading must give exactly the same double as the case
    // file.
    EXPECT_EQ(startingLotFromField(c.at("text").get<std::string>()), c.at("value").get<double>());
  }
  const json estimates = readJson(GAVELRY_PROTOCOL_DIR "/cases/estimate_text.json");
  for (const auto &c : estimates.at("cases")) {
    SCOPED_TRACE(c.dump());
    const LotChanges changes = lotChangesFromJson({{"presaleEstimateMin", c.at("text")}});
    // The outer optional says that the field was in the message, the inner one whether it holds a
    // number. A null in the case file therefore stands for a field that is present but cleared,
    // not for one left alone.
    const auto expected =
        c.at("value").is_null() ? std::nullopt : std::optional(c.at("value").get<double>());
    EXPECT_EQ(changes.presaleEstimateMin, std::optional<std::optional<double>>(expected));
  }
}

TEST(PageProtocolLotChanges, ReadsTheCardsChanges) {
  struct Case {
    const char *json;
    LotChanges expected;
  };
  using Estimate = std::optional<double>;
  // {} leaves both estimates untouched, while null, "" and text that is no number, such as "1e",
  // clear them. Text is trimmed, so " 40 " reads as 40, and negative numbers are kept. Unknown
  // members are ignored.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"lotNumber": "12", "title": "Vase", "description": "", "sellerCode": "K"})",
       {.lotNumber = "12", .title = "Vase", .description = "", .sellerCode = "K"}},
      {R"({"shippingAvailable": false})", {.shippingAvailable = false}},
      {R"({"presaleEstimateMin": 12.5, "presaleEstimateMax": 0})",
       {.presaleEstimateMin = Estimate(12.5), .presaleEstimateMax = Estimate(0.0)}},
      {R"({"presaleEstimateMin": null, "presaleEstimateMax": ""})",
       {.presaleEstimateMin = Estimate(), .presaleEstimateMax = Estimate()}},
      {R"({"presaleEstimateMin": "abc", "presaleEstimateMax": "1e"})",
       {.presaleEstimateMin = Estimate(), .presaleEstimateMax = Estimate()}},
      {R"({"presaleEstimateMin": " 40 ", "presaleEstimateMax": "-2.5"})",
       {.presaleEstimateMin = Estimate(40.0), .presaleEstimateMax = Estimate(-2.5)}},
      {R"({"unknown": [1], "title": "T"})", {.title = "T"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(lotChangesFromJson(json::parse(c.json)), c.expected);
  }
}

TEST(PageProtocolLotChanges, RejectsWrongTypes) {
  // Unlike unreadable text, which clears an estimate, a value of the wrong JSON type throws.
  for (const char *text :
       {R"([])", R"({"title": 5})", R"({"lotNumber": null})", R"({"shippingAvailable": "yes"})",
        R"({"presaleEstimateMin": true})", R"({"presaleEstimateMax": {}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(lotChangesFromJson(json::parse(text)), json::type_error);
  }
}

} // namespace
} // namespace gavelry
