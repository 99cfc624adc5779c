/*
 * Checks undo and redo through a Session: which page messages make a step, what the step is
 * called, and what state each undo brings back. Edits go in as JSON messages, with the manual
 * clock moved between keystrokes, and the step names are read from the screen state or from the
 * messages sent to the page. Further fixtures add a fake detection service, whose answers arrive
 * after the lot may have gone, and a batch file that outlives its session, to show that an undone
 * step loses no photos when the program ends soon after. Every session must have restored its
 * batch before a test changes it.
 */
#include "app/session.h"

#include "catalog/batch_restore.h"
#include "persistence_sql.h"
#include "stored_batch.h"
#include "support/fake_host.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "unit/detection/fake_transport.h"
#include "unit/session_harness.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

using nlohmann::json;

// Session is the last member because it takes references to the ones above and its callback writes
// to `sent`; members are destroyed in reverse order, so it goes first.
struct SessionUndoTest : ::testing::Test {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  std::vector<json> sent;
  FakeHost host;
  Session session{
      loop, log, preferences, host, dir.path() / "batch.sqlite3", [this](const json &message) {
        sent.push_back(message);
      }};

  // Pool A, B; lot "lot-7" (number 7) holding C.
  SessionUndoTest() {
    EXPECT_TRUE(loop.runUntil([this] { return session.state().saveStatus().isLoaded; }));
    // These changes are made on the state directly and leave no undo step: the first test below
    // finds `undoStep` null after taking back its single deletion.
    session.state().updatePool([](std::vector<PoolImage> &pool) {
      pool = {photo("A"), photo("B")};
    });
    session.state().updateLots([](std::vector<Lot> &lots) {
      Lot lot;
      lot.id = "lot-7";
      lot.lotNumber = "7";
      lot.title = "Brass lamp";
      lot.images = {photo("C")};
      lots.push_back(lot);
    });
    session.handleMessage(R"({"op":"ready"})");
    loop.runPending();
    sent.clear();
  }

  // The last value of a state key the page was sent.
  json lastSent(const std::string &key) const {
    // Goes from the newest message back, since a message need not carry every key. A key no
    // message had gives a text rather than null, so a test expecting null fails if nothing was
    // sent.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->contains(key)) return (*it)[key];
    }
    return "never sent";
  }
};

TEST_F(SessionUndoTest, TheButtonsNameTheStepAndUndoRedoTakeIt) {
  session.handleMessage(R"({"op":"deleteLot","id":"lot-7"})");
  loop.runPending();
  EXPECT_EQ(lastSent("undoStep"), "Delete Lot 7");
  EXPECT_EQ(lastSent("redoStep"), nullptr);
  EXPECT_TRUE(session.state().lots().empty());

  session.handleMessage(R"({"op":"undo"})");
  loop.runPending();
  ASSERT_EQ(session.state().lots().size(), 1u);
  EXPECT_EQ(session.state().lots()[0].images, std::vector<PoolImage>{photo("C")});
  // Photo C went back into its lot, so the pool still holds just A and B.
  EXPECT_EQ(session.state().pool().size(), 2u);
  EXPECT_EQ(lastSent("undoStep"), nullptr);
  EXPECT_EQ(lastSent("redoStep"), "Delete Lot 7");
  EXPECT_TRUE(session.state().saveStatus().isSaving) << "an undo is saved like any change";

  session.handleMessage(R"({"op":"redo"})");
  EXPECT_TRUE(session.state().lots().empty());
}

// Three keystrokes 300 ms apart form one step, "Brass lamp" to "Bra". The endTyping message closes
// it, so "Brass" starts a second step on the same field, and two undos lead back through "Bra" to
// "Brass lamp".
TEST_F(SessionUndoTest, TypingInOneFieldIsOneStepUntilTheFieldIsLeft) {
  for (const char *title : {"B", "Br", "Bra"}) {
    session.handleMessage(
        json{{"op", "updateLot"}, {"id", "lot-7"}, {"changes", {{"title", title}}}}.dump());
    loop.advance(std::chrono::milliseconds(300));
  }
  session.handleMessage(R"({"op":"endTyping"})");
  session.handleMessage(R"({"op":"updateLot","id":"lot-7","changes":{"title":"Brass"}})");
  loop.runPending();
  EXPECT_EQ(lastSent("undoStep"), "Edit Title of Lot 7");

  session.handleMessage(R"({"op":"undo"})");
  EXPECT_EQ(session.state().lots()[0].title, "Bra");
  session.handleMessage(R"({"op":"undo"})");
  EXPECT_EQ(session.state().lots()[0].title, "Brass lamp");
}

// A session of its own for each case of a table.
struct FreshSession : SessionUndoTest {
  // The test base class leaves this method pure virtual; the empty body lets a test create the
  // fixture as a plain object. Its whole set-up is in the constructor, so nothing else has to be
  // called.
  void TestBody() override {}
};

// Edits as the page sends them: one updateLot per keystroke with the whole
// text, 300 ms apart, and endTyping when a text field is left.
struct EditStep {
  // The name the session must show once all of the step's messages are handled, and again just
  // before the step is undone.
  std::string undoName;
  std::vector<json> messages;
};

json keystroke(const char *lotId, json changes) {
  return {{"op", "updateLot"}, {"id", lotId}, {"changes", std::move(changes)}};
}

// Turns the texts {"S", "S3"} into three messages: an updateLot with "S", one with "S3", then
// endTyping, which keeps the next edit out of this step.
EditStep typing(std::string undoName, const char *lotId, const char *field,
                std::vector<const char *> texts) {
  EditStep step{std::move(undoName), {}};
  for (const char *text : texts)
    step.messages.push_back(keystroke(lotId, {{field, text}}));
  step.messages.push_back({{"op", "endTyping"}});
  return step;
}

// Takes the lot's id for the message and its number for the step's name. No endTyping follows,
// because a toggle is not a text field that can be left.
EditStep shippingClick(const char *lotId, const char *number, bool on) {
  return {std::string("Edit Shipping of Lot ") + number,
          {keystroke(lotId, {{"shippingAvailable", on}})}};
}

// The fields a card edits, lot by lot, readable in a failure.
std::vector<std::string> cardFields(const std::vector<Lot> &lots) {
  // Gives one line per lot, in list order, so comparing two results also notices a lot that was
  // added, lost or moved. Fields not listed here, such as status and photos, are not compared. An
  // unset estimate reads "none", which keeps it apart from 0, shown as "0.000000".
  std::vector<std::string> shown;
  for (const Lot &lot : lots) {
    const auto estimate = [](const std::optional<double> &value) {
      return value ? std::to_string(*value) : std::string("none");
    };
    shown.push_back(lot.id + ": " + lot.lotNumber + " | " + lot.title + " | " + lot.description +
                    " | " + lot.sellerCode + " | shipping " +
                    (lot.shippingAvailable ? "yes" : "no") + " | " +
                    estimate(lot.presaleEstimateMin) + " - " + estimate(lot.presaleEstimateMax));
  }
  return shown;
}

// The steps run in order on one session, so each starts from what the one before it left behind.
struct FirstKeystrokeCase {
  const char *name;
  std::vector<EditStep> steps;
};

// Lots 5 and 6 beside lot 7. In each case the first keystroke of a field
// leaves its text as it was; every edit is still a step of its own.
const FirstKeystrokeCase kFirstKeystrokes[] = {
    {"a lot number typed over its own first digit after another lot's toggle",
     {shippingClick("lot-6", "6", false),
      typing("Edit Lot Number of Lot 5", "lot-5", "lotNumber", {"5", "5A"})}},
    {"a minus sign in an empty estimate after another lot's toggle",
     {shippingClick("lot-6", "6", false),
      typing("Edit Low Estimate of Lot 5", "lot-5", "presaleEstimateMin", {"-", "-5"})}},
    {"numbers on two lots after a seller code",
     {typing("Edit Seller Code of Lot 5", "lot-5", "sellerCode", {"S", "S3"}),
      typing("Edit Lot Number of Lot 5", "lot-5", "lotNumber", {"5", "5A"}),
      typing("Edit Lot Number of Lot 6", "lot-6", "lotNumber", {"6", "6B"})}},
    {"a title typed back to its start, then typed on",
     {shippingClick("lot-6", "6", false),
      typing("Edit Title of Lot 5", "lot-5", "title", {"Clock!", "Clock", "Clocks"})}},
    {"two clicks on one toggle",
     {shippingClick("lot-6", "6", false), shippingClick("lot-6", "6", true)}},
};

// Plays the steps of each case forwards, noting the fields before each one, then undoes them
// backwards against those notes. With two steps, before[0] is the start and before[1] the state
// after the first step: the first undo must give before[1], the second before[0]. A first
// keystroke that merges into the previous step would show up as a wrong name or as fields that
// went back too far.
TEST_F(SessionUndoTest, EveryEditIsAStepOfItsOwnWhateverItsFirstKeystroke) {
  for (const auto &each : kFirstKeystrokes) {
    SCOPED_TRACE(each.name);
    // Each case gets its own history, so steps left by one cannot be undone in the next.
    FreshSession fresh;
    fresh.session.state().updateLots([](std::vector<Lot> &lots) {
      for (const char *number : {"5", "6"}) {
        Lot lot;
        lot.id = std::string("lot-") + number;
        lot.lotNumber = number;
        lot.title = "Clock";
        lots.push_back(lot);
      }
    });
    std::vector<std::vector<std::string>> before;
    for (const auto &step : each.steps) {
      // Noted ahead of the step's messages, because this is the state its undo has to bring back.
      before.push_back(cardFields(fresh.session.state().lots()));
      for (const auto &message : step.messages) {
        fresh.session.handleMessage(message.dump());
        fresh.loop.advance(std::chrono::milliseconds(300));
      }
      EXPECT_EQ(fresh.session.state().screen().undoStep, step.undoName);
    }
    // One undo takes back exactly the last edit, and the step before is named.
    for (std::size_t i = each.steps.size(); i-- > 0;) {
      SCOPED_TRACE(each.steps[i].undoName);
      // Read before the undo is sent, as the undo itself moves the name on to the step before.
      const auto name = fresh.session.state().screen().undoStep;
      EXPECT_EQ(name, each.steps[i].undoName);
      fresh.session.handleMessage(R"({"op":"undo"})");
      const auto fields = cardFields(fresh.session.state().lots());
      EXPECT_EQ(fields, before[i]);
      if (name != each.steps[i].undoName || fields != before[i]) break; // the rest is off by one
    }
  }
}

// Two clicks on A together give a single step, "Make Lot 2", which moves A out of the pool;
// removing B then empties it. Two undos must bring both photos back in their old order and leave
// only the first lot.
TEST_F(SessionUndoTest, MakingAndRemovingFromThePoolAreSteps) {
  session.handleMessage(R"({"op":"clickPoolImage","id":"A"})");
  session.handleMessage(R"({"op":"clickPoolImage","id":"A"})");
  loop.runPending();
  EXPECT_EQ(lastSent("undoStep"), "Make Lot 2");

  session.handleMessage(R"({"op":"removePoolImages","ids":["B"]})");
  loop.runPending();
  EXPECT_TRUE(session.state().pool().empty());
  EXPECT_EQ(lastSent("undoStep"), "Remove Photo from Batch");
  session.handleMessage(R"({"op":"undo"})");
  session.handleMessage(R"({"op":"undo"})");
  EXPECT_EQ(session.state().pool(), (std::vector<PoolImage>{photo("A"), photo("B")}));
  EXPECT_EQ(session.state().lots().size(), 1u);
}

TEST_F(SessionUndoTest, StartNewBatchIsUndoneWholeAndUndoWaitsForAnIntake) {
  session.handleMessage(R"({"op":"resetBatch"})");
  EXPECT_TRUE(session.state().pool().empty());
  EXPECT_TRUE(session.state().lots().empty());

  // Stands in for a running intake. Undo must be refused by the session as well as hidden from the
  // page, so the message sent below changes nothing; the step itself is kept and offered again
  // once the status is cleared.
  session.state().setIntakeStatus({true, {0, 3}});
  loop.runPending();
  EXPECT_EQ(lastSent("undoStep"), nullptr) << "disabled while photos come in";
  session.handleMessage(R"({"op":"undo"})");
  EXPECT_TRUE(session.state().lots().empty());

  session.state().setIntakeStatus({});
  loop.runPending();
  EXPECT_EQ(lastSent("undoStep"), "Start New Batch");
  session.handleMessage(R"({"op":"undo"})");
  EXPECT_EQ(session.state().pool().size(), 2u);
  EXPECT_EQ(session.state().lots().size(), 1u);
}

// Detection answers through a session whose service is a fake.
struct SessionUndoDetection : ::testing::Test {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeHost host;
  // Must stay above `session`: fakeService() runs while `session` is being initialised and sets
  // this pointer. Declared below it, the nullptr here would be written afterwards and wipe the
  // pointer out.
  FakeTransport *transport = nullptr;
  Session session{loop,
                  log,
                  preferences,
                  host,
                  dir.path() / "batch.sqlite3",
                  [](const json &) {},
                  fakeService()};

  // Keeps a plain pointer to the fake before handing over its ownership, so tests can answer
  // requests the session has sent.
  DetectionSetup fakeService() {
    auto fake = std::make_unique<FakeTransport>();
    transport = fake.get();
    return {std::move(fake), serviceFromEnvironment("https://detect.example.com", "key")};
  }

  // A lot without photos, so its request goes out in the same turn.
  SessionUndoDetection() {
    EXPECT_TRUE(loop.runUntil([this] { return session.state().saveStatus().isLoaded; }));
    session.state().updateLots([](std::vector<Lot> &lots) {
      lots.emplace_back();
      lots.back().id = "L1";
      lots.back().lotNumber = "1";
      // The draft title is one that an answer may replace; the tests below rely on "Brass lamp"
      // taking its place.
      lots.back().title = kDraftLotTitle;
    });
  }
};

TEST_F(SessionUndoDetection, AnAnswerIsAStepOfItsOwn) {
  session.handleMessage(R"({"op":"runDetection","id":"L1"})");
  transport->answerJson(0, 200, json{{"title", "Brass lamp"}, {"description", "A lamp"}});
  ASSERT_EQ(session.state().lots()[0].title, "Brass lamp");
  EXPECT_EQ(session.state().screen().undoStep, "Detect Lot 1");

  session.handleMessage(R"({"op":"undo"})");
  EXPECT_EQ(session.state().lots()[0].title, kDraftLotTitle);
}

// Starting a run must not use up the redo step: the redo sent while the request is out still
// deletes the lot. The answer then finds no lot, so it may neither bring one back nor add a step
// above "Delete Lot 1".
TEST_F(SessionUndoDetection, AnAnswerForALotAnUndoRemovedIsDropped) {
  session.handleMessage(R"({"op":"deleteLot","id":"L1"})");
  session.handleMessage(R"({"op":"undo"})");
  session.handleMessage(R"({"op":"runDetection","id":"L1"})");
  ASSERT_EQ(session.state().lots()[0].status, LotStatus::Generating);
  session.handleMessage(R"({"op":"redo"})"); // the lot goes again
  ASSERT_TRUE(session.state().lots().empty());

  transport->answerJson(0, 200, json{{"title", "Brass lamp"}, {"description", "A lamp"}});
  EXPECT_TRUE(session.state().lots().empty());
  EXPECT_EQ(session.state().screen().undoStep, "Delete Lot 1") << "the answer made no step";

  session.handleMessage(R"({"op":"undo"})");
  ASSERT_EQ(session.state().lots().size(), 1u);
  EXPECT_EQ(session.state().lots()[0].title, kDraftLotTitle);
  EXPECT_EQ(session.state().lots()[0].status, LotStatus::Draft) << "no run is left for it";
}

TEST_F(SessionUndoDetection, ALotDeletedWhileGeneratingComesBackADraftThatCanRunAgain) {
  session.handleMessage(R"({"op":"runDetection","id":"L1"})");
  ASSERT_EQ(session.state().lots()[0].status, LotStatus::Generating);
  session.handleMessage(R"({"op":"deleteLot","id":"L1"})"); // its run is dropped

  session.handleMessage(R"({"op":"undo"})");
  ASSERT_EQ(session.state().lots().size(), 1u);
  EXPECT_EQ(session.state().lots()[0].status, LotStatus::Draft) << "nothing would end it";

  session.handleMessage(R"({"op":"runDetection","id":"L1"})");
  EXPECT_EQ(session.state().lots()[0].status, LotStatus::Generating);
  // Index 1 is the second run's request. Index 0 belongs to the run dropped with the deletion and
  // is left unanswered.
  transport->answerJson(1, 200, json{{"title", "Brass lamp"}, {"description", "A lamp"}});
  EXPECT_EQ(session.state().lots()[0].title, "Brass lamp");
}

struct KilledAfterUndoCase {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char *name;
  const char *step;                 // the page's message
  // Decides which side of the save the undo falls on: above BatchPersistence::kSaveDelay the test
  // also waits until the step has been saved.
  std::chrono::milliseconds before; // from the step to its undo
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Failures then show the case's name instead of its raw bytes.
void PrintTo(const KilledAfterUndoCase &c, std::ostream *out) {
  *out << c.name;
}

// A step that takes photos out of the batch, its undo, and the program killed
// 0.3 s later: the next start has the batch as undone, every photo's bytes
// with it, and its first save removes none of them.
struct KilledAfterUndo : ::testing::TestWithParam<KilledAfterUndoCase> {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  std::filesystem::path file = dir.path() / "batch.sqlite3";
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeHost host;
  // These two are both what is written to the file at first and what each later state is compared
  // with, so the tests must not change them.
  std::vector<PoolImage> pool = {storedImage("p1")};
  std::vector<Lot> lots = {storedLot("L1", {storedImage("a1"), storedImage("a2")})};
  // Optional, so that a test can end one session and start another on the same file while the
  // loop, the folder and the host live on.
  std::optional<Session> session;

  // A program start on the batch file: restored, and the first save landed.
  void startProgram() {
    // The file must already hold the batch on the first start. A failed ASSERT in this method
    // returns from the method only, so the calling test still goes on.
    session.emplace(loop, log, preferences, host, file, [](const json &) {});
    ASSERT_TRUE(loop.runUntil([this] { return session->state().saveStatus().isLoaded; }));
    // Moves the clock past the quiet time a save waits for, then waits for the save to land, so a
    // test starts with nothing pending.
    loop.advance(BatchPersistence::kSaveDelay);
    ASSERT_TRUE(loop.runUntil([this] { return !session->state().saveStatus().isSaving; }));
  }

  std::vector<std::string> photoRows() {
    // Reads the file itself rather than the session's state; the sorted keys can be compared as
    // plain lists.
    return querySql(file, "SELECT key FROM photo_files ORDER BY key");
  }
};

// Follows one batch through two program starts: restore, step, undo, a sudden end 300 ms later,
// restore again. The photo rows have to match at the end because the batch may look whole while
// the bytes of a photo are gone.
TEST_P(KilledAfterUndo, LosesNeitherTheBatchNorItsPhotos) {
  storeBatchInRows(file, pool, lots);
  startProgram();
  const std::vector<std::string> photos = photoRows();
  ASSERT_EQ(photos, (std::vector<std::string>{"a1", "a2", "p1"}));

  session->handleMessage(GetParam().step);
  loop.advance(GetParam().before);
  // In the 3 s cases the step has reached the file before it is undone, so the undo has to hold
  // against a saved removal. In the 500 ms case the undo is sent without waiting for a save.
  if (GetParam().before > BatchPersistence::kSaveDelay) {
    ASSERT_TRUE(loop.runUntil([this] { return !session->state().saveStatus().isSaving; }));
  }
  session->handleMessage(R"({"op":"undo"})");
  ASSERT_EQ(encodeLots(session->state().lots()), encodeLots(lots));
  loop.advance(std::chrono::milliseconds(300));
  // What the store thread was asked meanwhile lands in those 0.3 s; a save
  // still waiting for its quiet time never comes.
  loop.runUntil([this] { return !session->state().saveStatus().isSaving; },
                std::chrono::seconds(5));
  session.reset(); // killed: nothing pending runs

  // This start also lets its first save land, so the rows read below show what is left after any
  // clean-up that save does.
  startProgram();
  EXPECT_EQ(encodePool(session->state().pool()), encodePool(pool));
  EXPECT_EQ(encodeLots(session->state().lots()), encodeLots(lots));
  EXPECT_EQ(photoRows(), photos);
}

// Both steps take p1 out of the batch; resetBatch takes a1 and a2 with it. The pair of resetBatch
// cases differs only in the time before the undo.
const KilledAfterUndoCase kKilledAfterUndoCases[] = {
    {"StartNewBatchUndoneBeforeItsSave", R"({"op":"resetBatch"})", std::chrono::milliseconds(500)},
    {"StartNewBatchUndoneAfterItsSave", R"({"op":"resetBatch"})", std::chrono::seconds(3)},
    {"PhotoRemovedFromTheBatchUndoneAfterItsSave", R"({"op":"removePoolImages","ids":["p1"]})",
     std::chrono::seconds(3)},
};

INSTANTIATE_TEST_SUITE_P(SessionUndo, KilledAfterUndo, ::testing::ValuesIn(kKilledAfterUndoCases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace gavelry
