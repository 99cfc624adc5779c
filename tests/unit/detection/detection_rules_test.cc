/*
 * Runs two rules over tables of cases: whether one lot is due for detection, and what the run-all
 * button looks like for a list of lots. Lots here carry just a title and a status, so a verdict
 * rests on those two. Checks inside the loops do not stop the test, so every row runs and a
 * failing one names itself.
 */
#include "detection/detection_rules.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

Lot lot(LotStatus status, std::string title = "Draft Lot") {
  Lot made;
  made.title = std::move(title);
  made.status = status;
  return made;
}

struct NeedsCase {
  LotStatus status;
  const char *title;
  bool needs;
};

TEST(DetectionRules, WhichLotsNeedDetection) {
  // Error titles match exactly: on a Done lot, lower case or a trailing space makes "Missing API
  // Key" an ordinary title. On a Generating lot that title still makes it due, so it outweighs the
  // status.
  const NeedsCase cases[] = {
      {LotStatus::Draft, "Draft Lot", true},
      {LotStatus::Error, "Brass lamp", true},
      {LotStatus::Done, "Brass lamp", false},
      {LotStatus::Generating, "Draft Lot", false},
      {LotStatus::Done, "Error generating title", true},
      {LotStatus::Done, "Missing API Key", true},
      {LotStatus::Generating, "Missing API Key", true},
      {LotStatus::Done, "missing api key", false},
      {LotStatus::Done, "Missing API Key ", false},
  };
  for (const NeedsCase &c : cases) {
    EXPECT_EQ(needsDetection(lot(c.status, c.title)), c.needs)
        << lotStatusText(c.status) << " \"" << c.title << "\"";
  }
}

struct ButtonCase {
  const char *name;
  std::vector<Lot> lots;
  RunAllButton button;
};

TEST(DetectionRules, TheRunAllButton) {
  const std::string run = "Run Image Detection on All Drafts";
  const std::string retry = "Retry Errors & Run Drafts";
  // Each expected button lists shown, disabled and label. A Generating lot decides the label even
  // beside a failure.
  const ButtonCase cases[] = {
      {"no lots", {}, {false, false, run}},
      {"all done", {lot(LotStatus::Done, "A"), lot(LotStatus::Done, "B")}, {false, false, run}},
      {"a draft", {lot(LotStatus::Done, "A"), lot(LotStatus::Draft)}, {true, false, run}},
      {"a failure", {lot(LotStatus::Error), lot(LotStatus::Done, "B")}, {true, false, retry}},
      {"an old failure's title",
       {lot(LotStatus::Done, "Error generating title")},
       {true, false, retry}},
      // Due, yet not a failure to retry.
      {"missing key", {lot(LotStatus::Done, "Missing API Key")}, {true, false, run}},
      {"generating beside a failure",
       {lot(LotStatus::Generating), lot(LotStatus::Error)},
       {true, true, "Generating..."}},
      // Nothing left to run: hidden, though disabled.
      {"generating alone",
       {lot(LotStatus::Generating), lot(LotStatus::Done, "A")},
       {false, true, "Generating..."}},
  };
  for (const ButtonCase &c : cases)
    EXPECT_EQ(runAllButton(c.lots), c.button) << c.name;
}

} // namespace
} // namespace gavelry
