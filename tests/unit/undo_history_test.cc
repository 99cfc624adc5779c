/*
 * Drives UndoHistory against a real BatchState and checks the pool and lots after each undo and
 * redo. A change becomes a step when it is made inside record or recordLotEdit; the tests also
 * change the state directly, to see how undo copes with changes the history was not told of. Most
 * checks compare whole lists, while those on lost lots count photos, since no photo may vanish or
 * be doubled.
 */
#include "workflow/undo_history.h"

#include "support/records.h"
#include "workflow/lot_workflow.h"

#include <gtest/gtest.h>

#include <functional>

namespace gavelry {
namespace {

// The context and the history are built from `state`, and the context from `ids` too, so those two
// must stay declared before them. The constructor fills the state directly, so each test starts
// with no steps to undo.
struct UndoHistoryTest : ::testing::Test {
  BatchState state;
  RecordIdSource ids{42};
  LotContext context{state, ids, 1'700'000'000'000};
  UndoHistory history{state};

  // Pool A..E and lot "lot-7" (number 7) holding F and G.
  UndoHistoryTest() {
    state.updatePool([](std::vector<PoolImage> &pool) {
      for (const char *id : {"A", "B", "C", "D", "E"})
        pool.push_back(photo(id));
    });
    Lot lot;
    lot.id = "lot-7";
    lot.lotNumber = "7";
    lot.title = "Brass lamp";
    lot.description = "A lamp";
    lot.images = {photo("F"), photo("G")};
    lot.status = LotStatus::Done;
    state.updateLots([&](std::vector<Lot> &lots) { lots.push_back(lot); });
  }

  BatchLists lists() const { return {state.pool(), state.lots()}; }

  // Counts photos in the pool and in the lots together, 7 at the start, so moving a photo between
  // them leaves the number as it was.
  std::size_t photoCount() const {
    std::size_t count = 0;
    forEachPhoto(state.pool(), state.lots(), [&](const PoolImage &) { ++count; });
    return count;
  }
};

// A batch of its own for each case of a table.
struct FreshBatch : UndoHistoryTest {
  // TestBody is pure virtual in ::testing::Test; an empty body lets the fixture be created as a
  // plain object inside another test.
  void TestBody() override {}
};

struct StepCase {
  const char *name;
  // Takes the state and context as arguments instead of capturing them, so one table serves both a
  // fresh batch and the fixture's own.
  std::function<void(BatchState &, const LotContext &)> step;
};

// The order matters when all steps run on one batch. Lot-7 is deleted second, so later steps aimed
// at it find no such lot, and lots[0] is then the lot made by the first step.
const StepCase kSteps[] = {
    {"Make Lot",
     [](BatchState &, const LotContext &context) {
       clickPoolImage(context, "B");
       clickPoolImage(context, "D");
     }},
    {"Delete Lot 7", [](BatchState &state, const LotContext &) { deleteLot(state, "lot-7"); }},
    {"Return Photo", [](BatchState &state, const LotContext &) { removeImage(state, "lot-7", "F"); }},
    {"Pull Photo",
     [](BatchState &state, const LotContext &context) {
       clickPoolImage(context, "C");
       addSelectedPoolImages(state, "lot-7");
     }},
    {"Add Photos",
     [](BatchState &state, const LotContext &) {
       state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(photo("H")); });
     }},
    {"Add Photos to Lot",
     [](BatchState &state, const LotContext &) {
       state.updateLots([](std::vector<Lot> &lots) { lots[0].images.push_back(photo("H")); });
     }},
    {"Edit Title",
     [](BatchState &state, const LotContext &) {
       updateLot(state, "lot-7", {.title = "Oak chair", .presaleEstimateMin = 12.5});
     }},
    {"Detect Lot",
     [](BatchState &state, const LotContext &) {
       state.updateLots([](std::vector<Lot> &lots) {
         lots[0].title = "Found";
         lots[0].description = "Found it";
       });
     }},
    {"Start New Batch", [](BatchState &state, const LotContext &) { resetBatch(state); }},
    {"Remove Photos",
     [](BatchState &state, const LotContext &) { removePoolImages(state, {"A", "E"}); }},
};

TEST_F(UndoHistoryTest, EachStepUndoesAndRedoesExactly) {
  for (const auto &each : kSteps) {
    SCOPED_TRACE(each.name);
    // Each step expects the lists as the constructor leaves them, so one case must not see what
    // another changed.
    FreshBatch fresh;
    const BatchLists before = fresh.lists();
    fresh.history.record(each.name, [&] { each.step(fresh.state, fresh.context); });
    const BatchLists after = fresh.lists();
    // A step that changed nothing would not be recorded, and the checks below would then prove
    // nothing about it.
    ASSERT_NE(before, after);
    EXPECT_EQ(fresh.history.undoName(), each.name);

    ASSERT_TRUE(fresh.history.undo());
    EXPECT_EQ(fresh.lists(), before);
    EXPECT_EQ(fresh.history.undoName(), std::nullopt);
    EXPECT_EQ(fresh.history.redoName(), each.name);

    ASSERT_TRUE(fresh.history.redo());
    EXPECT_EQ(fresh.lists(), after);
    // Undoing once more shows that redo put the step back on the undo side in working order.
    ASSERT_TRUE(fresh.history.undo());
    EXPECT_EQ(fresh.lists(), before);
  }
}

TEST_F(UndoHistoryTest, StepsUndoInTurnBackToTheStart) {
  const BatchLists start = lists();
  for (const auto &each : kSteps)
    history.record(each.name, [&] { each.step(state, context); });
  const BatchLists end = lists();
  // Runs until undo returns false. The number of steps is not checked, because some entries change
  // nothing in this sequence and so leave no step.
  while (history.undo()) {
  }
  EXPECT_EQ(lists(), start);
  while (history.redo()) {
  }
  EXPECT_EQ(lists(), end);
}

TEST_F(UndoHistoryTest, AStepWhoseLotIsGoneLeavesItGoneAndKeepsEveryPhoto) {
  history.record("Edit Title", [&] { updateLot(state, "lot-7", {.title = "Oak chair"}); });
  history.record("Return Photo", [&] { removeImage(state, "lot-7", "F"); });
  deleteLot(state, "lot-7"); // not a step: the history does not know
  const std::size_t photos = photoCount();

  // Undo still returns true and uses up the step, although the lot it refers to no longer exists;
  // otherwise the older step could not be reached.
  ASSERT_TRUE(history.undo()); // F would go back into the gone lot
  EXPECT_EQ(findLot(state.lots(), "lot-7"), nullptr);
  EXPECT_EQ(photoCount(), photos);
  ASSERT_TRUE(history.undo());
  EXPECT_TRUE(state.lots().empty());
  EXPECT_EQ(photoCount(), photos);
  ASSERT_TRUE(history.redo());
  ASSERT_TRUE(history.redo());
  EXPECT_EQ(photoCount(), photos);
}

TEST_F(UndoHistoryTest, UndoKeepsWhatChangedSinceInOtherLotsAndFields) {
  history.record("Delete Lot 7", [&] { deleteLot(state, "lot-7"); });
  clickPoolImage(context, "A");
  clickPoolImage(context, "A"); // a lot of A, not recorded
  ASSERT_TRUE(history.undo());
  ASSERT_EQ(state.lots().size(), 2u);
  // The lot returns to its old place, ahead of the one made after it was deleted.
  EXPECT_EQ(state.lots()[0].id, "lot-7");
  EXPECT_EQ(state.lots()[0].images.size(), 2u);
  EXPECT_EQ(state.lots()[1].images[0].id, "A");
  // B to E remain: A is in the new lot, and F and G are back in lot-7.
  EXPECT_EQ(state.pool().size(), 4u);
}

TEST_F(UndoHistoryTest, ALotBroughtBackWhileDetectingRestsAsDraft) {
  // Set before the step is recorded, so the lot as the step remembers it is Generating, and undo
  // has to alter that status on the way back.
  state.updateLots([](std::vector<Lot> &lots) { lots[0].status = LotStatus::Generating; });
  history.record("Delete Lot 7", [&] { deleteLot(state, "lot-7"); });
  ASSERT_TRUE(history.undo());
  EXPECT_EQ(state.lots()[0].status, LotStatus::Draft);
}

TEST_F(UndoHistoryTest, ARunOfTypingIsOneStepUntilAPauseOrLeavingTheField) {
  const auto type = [&](const std::string &title, std::int64_t at) {
    // The last two arguments are the run's key and the time in milliseconds. Edits with the same
    // key join into one step while the gap between them is short enough.
    history.recordLotEdit(
        "lot-7", "Edit Title", [&] { updateLot(state, "lot-7", {.title = title}); }, "lot-7/title",
        at);
  };
  type("B", 0);
  type("Br", 400);
  // The gap of 900 ms counts from the previous key, not from the start of the run, which is
  // already 1300 ms old. The next gap is 1100 ms and splits the run.
  type("Bra", 1300); // each key within a second of the last
  type("Bras", 2400); // after a pause: a step of its own
  history.closeRun();
  // Only 100 ms after the last key, so it is closeRun alone that makes this a separate step.
  type("Brass", 2500);

  ASSERT_TRUE(history.undo());
  EXPECT_EQ(state.lots()[0].title, "Bras");
  ASSERT_TRUE(history.undo());
  EXPECT_EQ(state.lots()[0].title, "Bra");
  ASSERT_TRUE(history.undo());
  EXPECT_EQ(state.lots()[0].title, "Brass lamp");
  EXPECT_FALSE(history.undo());
}

TEST_F(UndoHistoryTest, ALotEditComparesOnlyThatLotAndUndoesAsAWholeStep) {
  const BatchLists before = lists();
  history.recordLotEdit("lot-7", "Edit Title",
                        [&] { updateLot(state, "lot-7", {.title = "Oak chair"}); });
  ASSERT_EQ(history.undoName(), "Edit Title");
  ASSERT_TRUE(history.undo());
  EXPECT_EQ(lists(), before);
}

TEST_F(UndoHistoryTest, AnEditOfALotThatIsGoneIsNoStep) {
  history.recordLotEdit("gone", "Detect Lot", [&] { updateLot(state, "gone", {.title = "X"}); });
  EXPECT_EQ(history.undoName(), std::nullopt);
}

TEST_F(UndoHistoryTest, TypingBackToTheStartLeavesNoStep) {
  history.recordLotEdit("lot-7", "Edit Title", [&] { updateLot(state, "lot-7", {.title = "X"}); },
                        "k", 0);
  // Same key and 100 ms later, so this joins the first edit. The joined step would start and end
  // at "Brass lamp", and it is dropped instead of being kept as an undo without effect.
  history.recordLotEdit(
      "lot-7", "Edit Title", [&] { updateLot(state, "lot-7", {.title = "Brass lamp"}); }, "k", 100);
  EXPECT_EQ(history.undoName(), std::nullopt);
}

TEST_F(UndoHistoryTest, ANewStepEndsTheRedoSteps) {
  history.record("Delete Lot 7", [&] { deleteLot(state, "lot-7"); });
  history.undo();
  // The undone deletion was waiting to be redone; recording something else discards it.
  history.record("Remove Photos", [&] { removePoolImages(state, {"A"}); });
  EXPECT_EQ(history.redoName(), std::nullopt);
  EXPECT_EQ(history.undoName(), "Remove Photos");
}

TEST_F(UndoHistoryTest, AChangeThatChangesNothingIsNoStep) {
  history.record("Delete Lot 99", [&] { deleteLot(state, "lot-99"); });
  EXPECT_EQ(history.undoName(), std::nullopt);
}

TEST_F(UndoHistoryTest, KeepsTheLastStepsUpToTheLimit) {
  static_assert(UndoHistory::kMaxSteps >= 100);
  for (std::size_t i = 0; i < UndoHistory::kMaxSteps + 5; ++i) {
    history.record("Edit", [&] { updateLot(state, "lot-7", {.title = std::to_string(i)}); });
  }
  std::size_t undone = 0;
  while (history.undo())
    ++undone;
  EXPECT_EQ(undone, UndoHistory::kMaxSteps);
  // Titles run from "0" upwards and the five oldest steps, "0" to "4", are dropped. The oldest
  // step kept set "5", so undoing it gives back "4".
  EXPECT_EQ(state.lots()[0].title, "4");
}

TEST_F(UndoHistoryTest, KeepsTheBytesOfPhotosAStepCanBringBack) {
  history.record("Start New Batch", [&] { resetBatch(state); });
  // After the reset these photos can return only through undo, so their keys must still be
  // reported: A to E from the pool, F and G from the lot.
  EXPECT_EQ(history.photoKeys(), (std::set<std::string>{"A", "B", "C", "D", "E", "F", "G"}));
}

TEST_F(UndoHistoryTest, NamesAStepAfterItsLot) {
  EXPECT_EQ(lotStepName("Delete", state.lots(), "lot-7"), "Delete Lot 7");
  // The number comes from the lot's record, not from its id, so for a lot that cannot be found the
  // name ends without one.
  EXPECT_EQ(lotStepName("Delete", state.lots(), "gone"), "Delete Lot");
}

} // namespace
} // namespace gavelry
