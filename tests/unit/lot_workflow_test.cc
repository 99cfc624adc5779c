/*
 * Runs the photo-moving operations (clicking, making a lot, pulling, editing, removing, deleting
 * and resetting) against a BatchState and reads the outcome back from its pool, lots, selection
 * and anchor. Tests on the fixture share one state, whose listener records what is announced; the
 * table tests build a fresh BatchState for each row so that rows can't affect one another. Several
 * tests make requests from inside an update or a listener, where a request meets lists that have
 * changed since it was made. The last test and the number table check the plain functions for
 * title length and lot numbers, with no state involved.
 */
#include "workflow/lot_workflow.h"

#include "support/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace gavelry {
namespace {

using Ids = std::vector<std::string>;

// Names chosen so that "red" shows A, C, E and "edge" shows A, E.
const std::map<std::string, std::string> kNames = {{"A", "a-red-edge.jpg"},
                                                   {"B", "b-blue.jpg"},
                                                   {"C", "c-red.jpg"},
                                                   {"D", "d-blue.jpg"},
                                                   {"E", "e-red-edge.jpg"}};

// The qualified call is needed because this one-argument function hides the helper of the same
// name in the enclosing namespace. Ids outside kNames, such as X or N, get an empty name, so tests
// that search rely on A to E.
PoolImage photo(const std::string &id) {
  return gavelry::photo(id, kNames.contains(id) ? kNames.at(id) : "");
}

Ids idsOf(const std::vector<PoolImage> &images) {
  Ids ids;
  for (const auto &image : images)
    ids.push_back(image.id);
  return ids;
}

// Photos enter through pool() or lot(), the test acts through the workflow functions, and the
// remaining helpers turn the state into ids that are easy to compare.
struct LotWorkflowTest : ::testing::Test {
  BatchState state;
  RecordIdSource ids{42};
  // Declared after state and ids because it is built from them, and members are initialised in
  // declaration order.
  LotContext context{state, ids, 1'700'000'000'000};
  // Fields in the order they were announced. Setup is recorded too, so a test that checks this
  // list clears it just before the step it measures.
  std::vector<StateField> announced;

  LotWorkflowTest() {
    state.addListener([this](StateField field) { announced.push_back(field); });
  }

  // Appends, so a second call in the same test adds to the photos already there instead of
  // replacing them.
  void pool(const Ids &photoIds) {
    state.updatePool([&](std::vector<PoolImage> &list) {
      for (const auto &id : photoIds)
        list.push_back(photo(id));
    });
  }

  // A lot made directly, as a restore would bring it.
  std::string lot(const Ids &photoIds, LotStatus status = LotStatus::Draft) {
    // Id and number follow from the current count: the first lot is lot-0 with number 7, the next
    // lot-1 with number 8. Make all such lots before deleting one, or an id could come up twice.
    // The photos are made here and are not taken from the pool.
    Lot made;
    made.id = "lot-" + std::to_string(state.lots().size());
    made.lotNumber = std::to_string(7 + state.lots().size());
    made.title = "Brass lamp";
    made.description = "A lamp";
    made.status = status;
    for (const auto &id : photoIds)
      made.images.push_back(photo(id));
    state.updateLots([&](std::vector<Lot> &lots) { lots.push_back(made); });
    return made.id;
  }

  void click(const std::string &id) { clickPoolImage(context, id); }
  Ids poolIds() const { return idsOf(state.pool()); }
  Ids lotIds(std::size_t index) const { return idsOf(state.lots().at(index).images); }

  // A pair is open from the first click until something closes it. Selection and anchor must go
  // together, so one of them left behind counts as still open.
  bool pairClosed() const { return state.selection().empty() && !state.anchorIndex(); }

  // How often each photo id occurs across the pool and all lots.
  std::map<std::string, int> placements() const {
    std::map<std::string, int> count;
    for (const auto &image : state.pool())
      ++count[image.id];
    for (const auto &made : state.lots()) {
      for (const auto &image : made.images)
        ++count[image.id];
    }
    return count;
  }

  // Comparing whole maps catches three faults at once: a lost photo has no key, a doubled one has
  // count 2, and an unexpected one adds a key.
  void expectEachPhotoOnce(const Ids &photoIds) const {
    std::map<std::string, int> once;
    for (const auto &id : photoIds)
      once[id] = 1;
    EXPECT_EQ(placements(), once);
  }
};

// One pair of clicks and its outcome. A searchBetween without a value leaves the search as it was;
// lot and poolAfter are compared in order, not as sets.
struct PairCase {
  const char *name;
  std::string searchBefore;
  std::string first;
  std::optional<std::string> searchBetween;
  std::string second;
  Ids lot;
  Ids poolAfter;
};

// The run covers the photos shown between the two clicks, in view order whichever end is clicked
// first. With "red" shown, A to E takes A, C and E, while the hidden B and D stay in the pool. In
// the last row the remembered position 2 lies past the end of the new view, so the run goes from A
// at 0 to the last photo shown, E at 1, and C itself stays behind.
TEST_F(LotWorkflowTest, SecondClickMakesALotOfTheRunAsShown) {
  const PairCase cases[] = {
      {"forward", "", "B", {}, "D", {"B", "C", "D"}, {"A", "E"}},
      {"backward", "", "D", {}, "B", {"B", "C", "D"}, {"A", "E"}},
      {"same photo twice", "", "C", {}, "C", {"C"}, {"A", "B", "D", "E"}},
      {"search shows A C E", "red", "A", {}, "E", {"A", "C", "E"}, {"B", "D"}},
      {"search, backward", "RED", "E", {}, "A", {"A", "C", "E"}, {"B", "D"}},
      {"search, same photo twice", "red", "C", {}, "C", {"C"}, {"A", "B", "D", "E"}},
      // C is at view position 2; the new view has only positions 0 and 1.
      {"C, then a search", "", "C", "edge", "A", {"A", "E"}, {"B", "C", "D"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BatchState fresh;
    RecordIdSource freshIds{1};
    LotContext at{fresh, freshIds, 1};
    fresh.updatePool([](std::vector<PoolImage> &list) {
      for (const char *id : {"A", "B", "C", "D", "E"})
        list.push_back(photo(id));
    });
    fresh.setSearchText(c.searchBefore);

    clickPoolImage(at, c.first);
    // Stops the row here if the first click did not open a pair, since the second click would then
    // mean something else.
    ASSERT_EQ(fresh.selection(), std::set<std::string>{c.first});
    if (c.searchBetween) fresh.setSearchText(*c.searchBetween);
    clickPoolImage(at, c.second);

    ASSERT_EQ(fresh.lots().size(), 1u);
    EXPECT_EQ(idsOf(fresh.lots()[0].images), c.lot);
    EXPECT_EQ(idsOf(fresh.pool()), c.poolAfter);
    EXPECT_TRUE(fresh.selection().empty());
    EXPECT_FALSE(fresh.anchorIndex());
  }
}

// The anchor is an index into the photos shown, not into the pool: "red" shows A, C, E, so E gives
// 2 where its pool index would be 4.
TEST_F(LotWorkflowTest, FirstClickRemembersTheViewPosition) {
  pool({"A", "B", "C", "D", "E"});
  state.setSearchText("red");
  click("E");
  EXPECT_EQ(state.selection(), std::set<std::string>{"E"});
  EXPECT_EQ(state.anchorIndex(), 2u); // third shown, fifth in the pool
  EXPECT_TRUE(state.lots().empty());
}

// A hidden or unknown photo can neither open a pair nor complete one. After A is clicked, B and
// "missing" must leave both the selection and the anchor at 0 as they were.
TEST_F(LotWorkflowTest, ClickOnAPhotoNotShownDoesNothing) {
  pool({"A", "B", "C", "D", "E"});
  state.setSearchText("red");
  click("B");
  EXPECT_TRUE(pairClosed());

  click("A");
  click("B");
  click("missing");
  EXPECT_EQ(state.selection(), std::set<std::string>{"A"});
  EXPECT_EQ(state.anchorIndex(), 0u);
  EXPECT_TRUE(state.lots().empty());
}

// Making a lot goes by the selected id and ignores the view: "blue" shows just B and D, yet C is
// taken.
TEST_F(LotWorkflowTest, CreateLotTakesTheSelectedPhotoEvenWhenHidden) {
  pool({"A", "B", "C", "D", "E"});
  click("C");
  state.setSearchText("blue");
  createLotFromSelection(context);

  ASSERT_EQ(state.lots().size(), 1u);
  EXPECT_EQ(lotIds(0), Ids{"C"});
  EXPECT_EQ(poolIds(), (Ids{"A", "B", "D", "E"}));
  EXPECT_TRUE(pairClosed());
}

// The empty announcement list is the stricter check: listeners must not be told of a change when
// nothing has changed.
TEST_F(LotWorkflowTest, CreateLotWithoutSelectionDoesNothing) {
  pool({"A"});
  announced.clear();
  createLotFromSelection(context);
  EXPECT_TRUE(state.lots().empty());
  EXPECT_TRUE(announced.empty());
}

TEST_F(LotWorkflowTest, ClearSelectionClosesThePairOnly) {
  pool({"A", "B"});
  click("B");
  clearSelection(state);
  EXPECT_TRUE(pairClosed());
  EXPECT_EQ(poolIds(), (Ids{"A", "B"}));
  EXPECT_TRUE(state.lots().empty());
}

// Numbers come from the starting lot plus the count of lots present, so the first two are 100 + 0
// and 100 + 1. Seller code and number are fixed when the lot is made, and later settings do not
// reach back into it.
TEST_F(LotWorkflowTest, NewLotHasDraftFieldsAndTheCurrentSettings) {
  AppSettings settings;
  settings.startingLot = 100;
  settings.sellerCode = "SC1";
  state.setSettings(settings);
  pool({"A", "B", "C", "D"});

  click("A");
  createLotFromSelection(context);
  // Clicking the same photo twice is the shortest way to make a lot of one photo, and is used that
  // way below as well.
  click("B");
  click("B");
  ASSERT_EQ(state.lots().size(), 2u);
  EXPECT_EQ(state.lots()[0].lotNumber, "100");
  EXPECT_EQ(state.lots()[1].lotNumber, "101");
  EXPECT_NE(state.lots()[0].id, state.lots()[1].id);

  // Refers into the state's own list, so it must not be read once the deletion below has changed
  // that list.
  const Lot &made = state.lots()[0];
  EXPECT_EQ(made.title, "Draft Lot");
  EXPECT_EQ(made.description, "Pending image detection...");
  EXPECT_EQ(made.sellerCode, "SC1");
  EXPECT_TRUE(made.shippingAvailable);
  EXPECT_FALSE(made.presaleEstimateMin);
  EXPECT_FALSE(made.presaleEstimateMax);
  EXPECT_EQ(made.status, LotStatus::Draft);

  // After a delete, the usual number (100 + 1 lot) is lot 101's: the new
  // lot takes the next free one, and lot 101 keeps its own.
  deleteLot(state, state.lots()[0].id);
  click("C");
  click("C");
  ASSERT_EQ(state.lots().size(), 2u);
  EXPECT_EQ(state.lots()[0].lotNumber, "101");
  EXPECT_EQ(state.lots()[1].lotNumber, "102");

  // Later settings touch only later lots.
  settings.startingLot = 12.5;
  settings.sellerCode = "SC2";
  state.setSettings(settings);
  // Two lots are present, so the usual number is 12.5 + 2 = 14.5. Neither 101 nor 102 equals it,
  // so it is used as it is.
  click("D");
  click("D");
  ASSERT_EQ(state.lots().size(), 3u);
  EXPECT_EQ(state.lots()[0].sellerCode, "SC1");
  EXPECT_EQ(state.lots()[0].lotNumber, "101");
  EXPECT_EQ(state.lots()[2].sellerCode, "SC2");
  EXPECT_EQ(state.lots()[2].lotNumber, "14.5");
}

// The candidate is the start plus the number of lots, raised while a lot holds that exact text.
// Numbers 2, 3 and 4 with start 1 give 1 + 3 = 4, which is held, so 5. Numbers 9 and 7 with start
// 5 give 7, which is held, so 8; the free 5 and 6 are not looked for. Comparison is by text, so
// "2.0" and " 3" block nothing.
TEST(NewLotNumberRule, TheUsualNumberUnlessALotHoldsItThenTheNextFreeOne) {
  // Makes lots that carry a number and nothing else, since the count and the number texts are what
  // the rows vary.
  const auto lots = [](std::vector<std::string> numbers) {
    std::vector<Lot> out;
    for (auto &number : numbers) {
      out.emplace_back();
      out.back().lotNumber = std::move(number);
    }
    return out;
  };
  struct Case {
    const char *name;
    double start;
    std::vector<std::string> numbers;
    std::string expected;
  };
  const Case cases[] = {
      {"no lots", 1, {}, "1"},
      {"start plus the count", 100, {"100", "101"}, "102"},
      {"lots 1-10 less lot 5: 10 is taken", 1, {"1", "2", "3", "4", "6", "7", "8", "9", "10"},
       "11"},
      {"a run of taken numbers is stepped over", 1, {"2", "3", "4"}, "5"},
      {"numbers typed by hand elsewhere do not matter", 1, {"A", "99"}, "3"},
      {"a free number below is left alone", 5, {"9", "7"}, "8"},
      {"text that only looks like the number is another number", 1, {"2.0", " 3"}, "3"},
      {"a fractional start", 12.5, {"12.5", "13.5"}, "14.5"},
      // Past 2^53 adding 1 changes nothing: the step still ends.
      {"beyond the exact whole numbers", 9007199254740991.0, {"9007199254740992"},
       "9007199254740994"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newLotNumber(c.start, lots(c.numbers)), c.expected);
  }
}

TEST_F(LotWorkflowTest, ANewLotNeverTakesTheNumberOfALotMadeBefore) {
  // Lots 1 to 10, lot 5 deleted: the usual number is 10, which lot 10 holds.
  pool({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"});
  for (int i = 0; i < 10; ++i) {
    // Each lot takes the front photo out of the pool, so the next turn finds a new one there. Ten
    // turns use up A to J and leave K.
    click(state.pool().front().id);
    createLotFromSelection(context);
  }
  // Index 4 holds number 5. Nine lots remain, so the usual number is 1 + 9 = 10.
  deleteLot(state, state.lots()[4].id);
  click("K");
  createLotFromSelection(context);
  std::vector<std::string> numbers;
  for (const auto &made : state.lots())
    numbers.push_back(made.lotNumber);
  EXPECT_EQ(numbers, (Ids{"1", "2", "3", "4", "6", "7", "8", "9", "10", "11"}));
}

TEST_F(LotWorkflowTest, NewLotNumberCountsTheLotsWhenApplied) {
  pool({"A"});
  click("A");
  // Requested while another change applies: it waits, then counts its lot.
  state.updateLots([&](std::vector<Lot> &lots) {
    // The photo A was selected beforehand, so the waiting request still has something to put in
    // its lot when its turn comes.
    createLotFromSelection(context);
    lots.push_back(Lot{});
  });
  ASSERT_EQ(state.lots().size(), 2u);
  // The lot pushed by the outer change is counted, giving 1 + 1 = 2. Counting at the time of the
  // request would have given 1.
  EXPECT_EQ(state.lots()[1].lotNumber, "2");
  EXPECT_EQ(idsOf(state.lots()[1].images), Ids{"A"});
}

// The pulled photo goes to the end of the lot, after X and Y. Adding a photo does not send a
// finished lot back to draft, nor does it touch its texts or number.
TEST_F(LotWorkflowTest, PullFromPoolAppendsTheSelectedPhotoAndKeepsTheLot) {
  pool({"A", "B", "C"});
  const std::string id = lot({"X", "Y"}, LotStatus::Done);
  click("B");
  addSelectedPoolImages(state, id);

  EXPECT_EQ(lotIds(0), (Ids{"X", "Y", "B"}));
  EXPECT_EQ(poolIds(), (Ids{"A", "C"}));
  EXPECT_TRUE(pairClosed());
  EXPECT_EQ(state.lots()[0].status, LotStatus::Done);
  EXPECT_EQ(state.lots()[0].title, "Brass lamp");
  EXPECT_EQ(state.lots()[0].description, "A lamp");
  EXPECT_EQ(state.lots()[0].lotNumber, "7");
}

// With an unknown lot, A must not even leave the pool for a moment, which the empty announcement
// list shows. The selection stays open, so the same photo can still be pulled into another lot.
TEST_F(LotWorkflowTest, PullFromPoolWithoutSelectionOrLotChangesNothing) {
  pool({"A", "B"});
  const std::string id = lot({"X"});
  announced.clear();
  addSelectedPoolImages(state, id);
  EXPECT_TRUE(announced.empty());

  click("A");
  announced.clear();
  addSelectedPoolImages(state, "gone");
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ(state.selection(), std::set<std::string>{"A"});
  expectEachPhotoOnce({"A", "B", "X"});
}

// One edit and the assertions for it. Each row brings its own check because the rows look at
// different fields.
struct EditCase {
  const char *name;
  LotChanges changes;
  std::function<void(const Lot &)> check;
};

// A field that was not sent keeps its value, and a sent one is stored without being checked
// against the others: a maximum of 1 stands beside a minimum of 50. The title is the exception,
// being cut to 50.
TEST_F(LotWorkflowTest, UpdateStoresTheSentFieldsAsSent) {
  // Assigning an empty value still marks the estimate as sent. That is how the first row clears
  // the starting 50, while the row with nothing sent keeps it.
  const auto min = [](std::optional<double> value) {
    LotChanges changes;
    changes.presaleEstimateMin = value;
    return changes;
  };
  const EditCase cases[] = {
      {"estimate emptied", min(std::nullopt),
       [](const Lot &l) { EXPECT_FALSE(l.presaleEstimateMin); }},
      {"estimate zero", min(0.0), [](const Lot &l) { EXPECT_EQ(l.presaleEstimateMin, 0.0); }},
      {"estimate 12.5", min(12.5), [](const Lot &l) { EXPECT_EQ(l.presaleEstimateMin, 12.5); }},
      {"max below min is kept", LotChanges{.presaleEstimateMax = std::optional<double>(1.0)},
       [](const Lot &l) {
         EXPECT_EQ(l.presaleEstimateMax, 1.0);
         EXPECT_EQ(l.presaleEstimateMin, 50.0);
       }},
      {"lot number emptied", LotChanges{.lotNumber = ""},
       [](const Lot &l) { EXPECT_EQ(l.lotNumber, ""); }},
      {"texts", LotChanges{.title = "Oak chair", .description = "", .sellerCode = "K9"},
       [](const Lot &l) {
         EXPECT_EQ(l.title, "Oak chair");
         EXPECT_EQ(l.description, "");
         EXPECT_EQ(l.sellerCode, "K9");
         EXPECT_EQ(l.lotNumber, "7");
       }},
      {"title over the limit", LotChanges{.title = std::string(60, 'x')},
       [](const Lot &l) { EXPECT_EQ(l.title, std::string(50, 'x')); }},
      {"nothing sent", LotChanges{}, [](const Lot &l) {
         EXPECT_EQ(l.title, "Brass lamp");
         EXPECT_EQ(l.presaleEstimateMin, 50.0);
         EXPECT_TRUE(l.shippingAvailable);
       }}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BatchState fresh;
    Lot start;
    start.id = "L";
    start.lotNumber = "7";
    start.title = "Brass lamp";
    start.presaleEstimateMin = 50;
    start.status = LotStatus::Generating;
    start.images = {photo("X")};
    fresh.updateLots([&](std::vector<Lot> &lots) { lots = {start, start}; });
    // The two lots are copies that now differ in id alone, so an edit that picked its lot by
    // anything else would show up in the second one.
    fresh.updateLots([](std::vector<Lot> &lots) { lots[1].id = "other"; });

    updateLot(fresh, "L", c.changes);
    c.check(fresh.lots()[0]);
    EXPECT_EQ(fresh.lots()[0].status, LotStatus::Generating);
    EXPECT_EQ(idsOf(fresh.lots()[0].images), Ids{"X"});
    EXPECT_EQ(fresh.lots()[1].title, "Brass lamp"); // other lots untouched
  }
}

// What clears the failure is a change in the text, not the mere presence of the field: sending
// "Brass lamp" again leaves the error in place. The status remains Error in every row, cleared or
// not.
TEST_F(LotWorkflowTest, EditingTheTitleOrDescriptionClearsADetectionFailure) {
  struct Case {
    const char *name;
    LotChanges changes;
    bool cleared;
  };
  const Case cases[] = {
      {"title typed", LotChanges{.title = "Oak chair"}, true},
      {"description typed", LotChanges{.description = "By hand"}, true},
      {"title sent unchanged", LotChanges{.title = "Brass lamp"}, false},
      {"lot number", LotChanges{.lotNumber = "8"}, false},
      {"shipping", LotChanges{.shippingAvailable = false}, false},
      {"estimate", LotChanges{.presaleEstimateMin = std::optional<double>(5.0)}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BatchState fresh;
    Lot start;
    start.id = "L";
    start.title = "Brass lamp";
    start.description = "Model overloaded";
    start.status = LotStatus::Error;
    start.detectionError = "Model overloaded";
    fresh.updateLots([&](std::vector<Lot> &lots) { lots = {start}; });
    updateLot(fresh, "L", c.changes);
    EXPECT_EQ(fresh.lots()[0].detectionError.has_value(), !c.cleared);
    EXPECT_EQ(fresh.lots()[0].status, LotStatus::Error) << "still due for detection";
  }
}

TEST_F(LotWorkflowTest, ShippingToggledTwiceRestoresTheFirstValue) {
  const std::string id = lot({"X"});
  // A lot starts with shipping available, so the first toggle gives false and the second true.
  for (bool expected : {false, true}) {
    updateLot(state, id, LotChanges{.shippingAvailable = !state.lots()[0].shippingAvailable});
    EXPECT_EQ(state.lots()[0].shippingAvailable, expected);
  }
}

// Only the numbers given to new lots step around those in use. An edit is taken as typed, here
// turning 8 into a second 7.
TEST_F(LotWorkflowTest, TwoLotsMayShareANumber) {
  lot({"X"});
  const std::string second = lot({"Y"});
  ASSERT_NE(state.lots()[1].lotNumber, "7");
  updateLot(state, second, LotChanges{.lotNumber = "7"});
  EXPECT_EQ(state.lots()[0].lotNumber, "7");
  EXPECT_EQ(state.lots()[1].lotNumber, "7");
}

TEST_F(LotWorkflowTest, ChangesForAMissingLotChangeNothing) {
  pool({"A"});
  lot({"X"});
  // A copy, since auto drops the reference; comparing against the live list would compare it with
  // itself.
  const auto before = state.lots();
  announced.clear();
  updateLot(state, "gone", LotChanges{.title = "New"});
  // Three ways to miss: no such lot, a photo that sits in the pool instead of the lot, and a
  // deletion of an unknown id. For A, a careless removal would put a second A into the pool.
  removeImage(state, "gone", "X");
  removeImage(state, before[0].id, "A"); // a photo the lot does not hold
  deleteLot(state, "gone");
  EXPECT_EQ(state.lots(), before);
  EXPECT_EQ(poolIds(), Ids{"A"});
  EXPECT_TRUE(announced.empty());
}

// Returned photos go to the end of the pool in the order the lot held them, so A stays first and X
// comes before Y. A lotAfter without a value means the lot itself is gone, which differs from a
// lot with no photos.
TEST_F(LotWorkflowTest, DeletingOrEmptyingALotReturnsItsPhotosInOrder) {
  struct Case {
    const char *name;
    bool deleteIt;
    Ids poolAfter;
    std::optional<Ids> lotAfter;
  };
  const Case cases[] = {{"delete the lot", true, {"A", "X", "Y"}, std::nullopt},
                        {"remove X", false, {"A", "X"}, Ids{"Y"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BatchState fresh;
    fresh.updatePool([](std::vector<PoolImage> &list) { list = {photo("A")}; });
    Lot start;
    start.id = "L";
    start.images = {photo("X"), photo("Y")};
    fresh.updateLots([&](std::vector<Lot> &lots) { lots = {start}; });

    if (c.deleteIt)
      deleteLot(fresh, "L");
    else
      removeImage(fresh, "L", "X");

    EXPECT_EQ(idsOf(fresh.pool()), c.poolAfter);
    if (c.lotAfter) {
      ASSERT_EQ(fresh.lots().size(), 1u);
      EXPECT_EQ(idsOf(fresh.lots()[0].images), *c.lotAfter);
    } else {
      EXPECT_TRUE(fresh.lots().empty());
    }
  }
}

// An emptied lot is kept until it is deleted. Comparing the whole Lot, with just the images
// cleared, makes the test fail if any other compared field changes, the Done status included.
TEST_F(LotWorkflowTest, RemovingTheOnlyPhotoKeepsTheLotAndItsFields) {
  const std::string id = lot({"X"}, LotStatus::Done);
  const Lot before = state.lots()[0];
  removeImage(state, id, "X");

  ASSERT_EQ(state.lots().size(), 1u);
  Lot expected = before;
  expected.images.clear();
  EXPECT_EQ(state.lots()[0], expected);
  EXPECT_EQ(poolIds(), Ids{"X"});
}

TEST_F(LotWorkflowTest, DeleteKeepsTheOtherLotsInPlace) {
  const std::string first = lot({"X"});
  const std::string second = lot({"Y"});
  const std::string third = lot({"Z"});
  deleteLot(state, second);
  ASSERT_EQ(state.lots().size(), 2u);
  EXPECT_EQ(state.lots()[0].id, first);
  EXPECT_EQ(state.lots()[1].id, third);
}

// At each announcement both lists must already agree, so a listener that reads the lots on hearing
// of the pool finds every photo in exactly one place. The moves build on one another: after X is
// removed and A pulled, the lot holds Y and A, and these return to the pool when it is deleted.
TEST_F(LotWorkflowTest, EveryMoveIsOneUpdateSoListenersNeverSeeAPhotoLostOrTwice) {
  pool({"A", "B"});
  const std::string id = lot({"X", "Y"});
  const Ids all{"A", "B", "X", "Y"};
  std::vector<std::map<std::string, int>> seen;
  // Counts at the moment of the announcement, since a look after the move had ended would miss a
  // state that was wrong only in between.
  state.addListener([&](StateField field) {
    if (field == StateField::Pool || field == StateField::Lots) seen.push_back(placements());
  });
  const std::pair<const char *, std::function<void()>> moves[] = {
      {"remove a photo", [&] { removeImage(state, id, "X"); }},
      {"pull a selected photo", [&] {
         // Opens the pair directly; 0 is the position of A, still first in the pool at this point.
         state.setSelection({"A"}, 0);
         addSelectedPoolImages(state, id);
       }},
      {"make a lot", [&] {
         click("B");
         click("B");
       }},
      {"delete a lot", [&] { deleteLot(state, id); }},
  };
  for (const auto &[name, move] : moves) {
    SCOPED_TRACE(name);
    announced.clear();
    seen.clear();
    move();
    // Some moves also close the pair, which may announce other fields. Only the order of pool
    // before lots, once each, is under test.
    std::erase_if(announced, [](StateField field) {
      return field != StateField::Pool && field != StateField::Lots;
    });
    EXPECT_EQ(announced, (std::vector<StateField>{StateField::Pool, StateField::Lots}));
    for (const auto &placed : seen) {
      std::map<std::string, int> once;
      for (const auto &photoId : all)
        once[photoId] = 1;
      EXPECT_EQ(placed, once);
    }
  }
}

TEST_F(LotWorkflowTest, RepeatedRequestsMoveAPhotoOnlyOnce) {
  // Requested from inside a change, so each applies after the one before,
  // to lists that no longer hold what the request saw.
  pool({"A", "B", "C"});
  const std::string id = lot({"X", "Y"});
  state.updatePool([&](std::vector<PoolImage> &) {
    removeImage(state, id, "X");
    removeImage(state, id, "X");
    deleteLot(state, id);
    deleteLot(state, id);
    // These clicks amount to two pairs on C. The first makes the lot; the second must not make
    // another, with or without a photo.
    click("C");
    click("C");
    click("C");
    click("C");
  });
  ASSERT_EQ(state.lots().size(), 1u);
  EXPECT_EQ(lotIds(0), Ids{"C"});
  EXPECT_EQ(poolIds(), (Ids{"A", "B", "X", "Y"}));
  expectEachPhotoOnce({"A", "B", "C", "X", "Y"});
}

// Whichever way the deletion meets the pull, the pool must end as B, X, A: B was never touched,
// and the lot's own X comes before the photo that was being added. The selection is closed even
// though the lot is gone.
TEST_F(LotWorkflowTest, ALotDeletedInTheMiddleOfAPullLosesNoPhoto) {
  struct Case {
    const char *name;
    bool fromListener; // else both requested before either applies
    Ids poolAfter;
  };
  const Case cases[] = {
      // The delete lands between taking A and putting it down: A goes back.
      {"deleted on hearing of the pool change", true, {"B", "X", "A"}},
      // Queued after both halves of the pull: it returns X and then A.
      {"deleted while the pull waits", false, {"B", "X", "A"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BatchState fresh;
    fresh.updatePool([](std::vector<PoolImage> &list) { list = {photo("A"), photo("B")}; });
    Lot start;
    start.id = "L";
    start.images = {photo("X")};
    fresh.updateLots([&](std::vector<Lot> &lots) { lots = {start}; });
    fresh.setSelection({"A"}, 0);

    if (c.fromListener) {
      bool deleted = false;
      fresh.addListener([&](StateField field) {
        if (field != StateField::Pool || deleted) return;
        // Set before the call because the deletion returns photos to the pool, and that change is
        // announced to this same listener.
        deleted = true;
        deleteLot(fresh, "L");
      });
      addSelectedPoolImages(fresh, "L");
    } else {
      // The outer update alters nothing itself. It is there so that both requests are made while a
      // change is being applied, and so have to wait.
      fresh.updatePool([&](std::vector<PoolImage> &) {
        addSelectedPoolImages(fresh, "L");
        deleteLot(fresh, "L");
      });
    }

    EXPECT_TRUE(fresh.lots().empty());
    EXPECT_EQ(idsOf(fresh.pool()), c.poolAfter);
    EXPECT_TRUE(fresh.selection().empty());
  }
}

// Editing, removing, deleting, adding to the pool and searching are not closers. The search "c"
// shows only photo C, so B is hidden but still selected, and the anchor keeps the 1 it had when B
// was clicked, without being worked out again.
TEST_F(LotWorkflowTest, AnOpenPairOutlivesEverythingButItsClosers) {
  pool({"A", "B", "C"});
  const std::string id = lot({"X", "Y"});
  click("B");
  updateLot(state, id, LotChanges{.title = "T"});
  removeImage(state, id, "X");
  deleteLot(state, id);
  pool({"N"});
  state.setSearchText("c");
  EXPECT_EQ(state.selection(), std::set<std::string>{"B"});
  EXPECT_EQ(state.anchorIndex(), 1u);
}

// Reset empties the pool and the lots, closes the pair and lowers the confirmation flag. Settings,
// search text, the other screen notices and a running export are given values of their own first,
// so that wiping any of them would show.
TEST_F(LotWorkflowTest, ResetEmptiesTheBatchAndCancelChangesNothing) {
  pool({"A", "B"});
  lot({"X"});
  click("A");
  AppSettings settings;
  settings.startingLot = 40;
  settings.sellerCode = "Q";
  state.setSettings(settings);
  state.setSearchText("a");
  const ExportStatus exporting{true, ExportPhase::Packaging, 40, "Packaging...", "Export Failed"};
  state.setExportStatus(exporting);
  // Touches one flag and leaves the other notices as they are, so cancelling is no more than
  // lowering it again.
  const auto confirming = [this](bool on) {
    changeScreen(state, [on](ScreenNotices &screen) { screen.confirmingReset = on; });
  };
  changeScreen(state, [](ScreenNotices &screen) {
    screen.helpOpen = true;
    screen.copiedColumn = CopyMode::Titles;
  });

  confirming(true);
  const auto poolBefore = state.pool();
  const auto lotsBefore = state.lots();
  confirming(false); // "Cancel"
  EXPECT_EQ(state.pool(), poolBefore);
  EXPECT_EQ(state.lots(), lotsBefore);
  EXPECT_EQ(state.selection(), std::set<std::string>{"A"});
  EXPECT_EQ(state.anchorIndex(), 0u);

  confirming(true);
  resetBatch(state); // "Yes, Clear All"
  EXPECT_TRUE(state.pool().empty());
  EXPECT_TRUE(state.lots().empty());
  EXPECT_TRUE(pairClosed());
  EXPECT_FALSE(state.screen().confirmingReset);
  EXPECT_EQ(state.settings(), settings);
  EXPECT_EQ(state.searchText(), "a");
  EXPECT_TRUE(state.screen().helpOpen);
  EXPECT_EQ(state.screen().copiedColumn, CopyMode::Titles);
  EXPECT_EQ(state.exportStatus(), exporting);
}

// Length is counted in UTF-16 units while the text is held as UTF-8. With 49 letters before it,
// the emoji would need units 50 and 51, so it is dropped whole and 49 remain; after 48 it fits
// exactly and the "b" goes. Sixty two-byte characters are cut to fifty, which is 100 bytes, so
// counting bytes would fail here.
TEST(LotWorkflowTitle, CutsAtFiftyUtf16UnitsOnACharacterBoundary) {
  const std::string emoji = "\xF0\x9F\x8F\xBA"; // U+1F3FA, a surrogate pair
  const std::string e = "\xC3\xA9";             // U+00E9, one unit in two bytes
  struct Case {
    const char *name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "Vase", "Vase"},
      {"exactly fifty", std::string(50, 'a'), std::string(50, 'a')},
      {"ascii", std::string(51, 'a'), std::string(50, 'a')},
      {"pair would straddle", std::string(49, 'a') + emoji, std::string(49, 'a')},
      {"pair fits", std::string(48, 'a') + emoji + "b", std::string(48, 'a') + emoji},
      {"two-byte characters",
       [&] {
         std::string s;
         for (int i = 0; i < 60; ++i)
           s += e;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 50; ++i)
           s += e;
         return s;
       }()},
      {"stray byte counts as one", std::string(49, 'a') + "\xFF" + "b",
       std::string(49, 'a') + "\xFF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutToUtf16Units(c.text, kTitleMaxUtf16Units), c.expected);
  }
}

} // namespace
} // namespace gavelry
