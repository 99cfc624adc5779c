/*
 * Runs BatchPersistence against a real SQLite file in a temporary folder and checks how a batch is
 * restored, saved, backed up and recovered. The path under test is a change in BatchState that
 * arms a timer on the loop, a write on the BatchStore's thread, and an answer posted back to the
 * loop that updates the save status. The loop's clock moves when a test advances it, so the steps
 * come in a fixed order: change the state, advance past the delay, then settle until thread and
 * loop are both idle. Faults are planted through separate SQLite connections or by altering files,
 * and results are read back the same way, or from the state's save status, store notice and the
 * shared log. The later fixtures add a stored batch with photos and a second start on the same
 * file.
 */
#include "catalog/batch_persistence.h"

#include "catalog/batch_codec.h"
#include "persistence_sql.h"
#include "stored_batch.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

namespace gavelry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Taken from the class, so the tests that stop one millisecond short of the delay stay exact if it
// changes.
constexpr auto kDelay = BatchPersistence::kSaveDelay;

// Stored under `key` with the three bytes of its storedPhoto(key).
PoolImage keyedPhoto(const std::string &id, const std::string &key) {
  // The key inside `file` ties the record to its photo row. The id is separate, so tests can give
  // two photos one id but different keys.
  PoolImage image;
  image.id = id;
  image.name = key + ".jpg";
  image.file = {image.name, 3, "image/jpeg", key};
  return image;
}

// The title matters to the tests that count writes: a lot's first save shows up in writtenTitles()
// as "Draft Lot", ahead of the titles set later.
Lot lot(const std::string &id, std::vector<PoolImage> images = {}) {
  Lot made;
  made.id = id;
  made.lotNumber = "1";
  made.title = "Draft Lot";
  made.description = "Pending image detection...";
  made.images = std::move(images);
  return made;
}

// Looks for a part of a line, since log lines also carry ids, paths and SQLite's own words.
bool contains(const std::vector<std::string> &lines, const std::string &part) {
  for (const auto &line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// Holds the store thread until opened, so a save stays in flight.
class Gate {
public:
  // Queues a job that blocks on the promise; work queued on the store later waits behind it.
  // share() makes the future copyable, so the lambda holding it can be copied too. The returned 0
  // means nothing and goes to the empty callback.
  explicit Gate(BatchStore &store) {
    store.run(
        [opened = opened_.get_future().share()](BatchDatabase &) {
          opened.wait();
          return 0;
        },
        [](int) {});
  }
  // A failed ASSERT leaves a test early, perhaps before it calls open(). Opening here lets the
  // store thread go on, where it would otherwise wait for good.
  ~Gate() { open(); }
  void open() {
    // set_value throws if called twice, and the destructor calls open() again after a test has
    // done so; the flag makes the second call do nothing.
    if (!isOpen_) opened_.set_value();
    isOpen_ = true;
  }

private:
  std::promise<void> opened_;
  bool isOpen_ = false;
};

// Member order matters. The folder comes first, so it is removed last, after the store that uses
// its file is gone. The persistence is declared after the state, loop, store, ids and log it
// refers to, and is destroyed before them.
struct Persistence : ::testing::Test {
  TempDir dir;
  fs::path file = dir.path() / "batch.sqlite3";
  ManualLoop loop;
  MemoryLogger log;
  BatchState state;
  BatchStore store{file, loop};
  RecordIdSource ids{7};
  // Optional so that a test can plant a file or change the state before it exists, and can end
  // this run with reset() before starting another on the same file.
  std::optional<BatchPersistence> persistence;
  // The value of isSaving at each Save notification, in order, so a test can tell one steady
  // "saving" from a flicker that ends in the same state.
  std::vector<bool> savingShown;

  Persistence() {
    state.addListener([this](StateField field) {
      if (field == StateField::Save) savingShown.push_back(state.saveStatus().isSaving);
    });
  }

  // Waits for the store thread and runs what it posted, until neither has
  // anything left.
  void settle() {
    // One pass is not enough: a callback run by the loop may queue more work on the store, whose
    // answer is posted in turn. It ends when the store is idle and the loop had nothing to run.
    // Armed timers stay armed, since the clock is not moved. The 10 seconds are a limit on real
    // waiting.
    for (;;) {
      ASSERT_TRUE(store.waitIdle(10s));
      if (loop.runPending() == 0) return;
    }
  }

  // Leaves the restore in flight: its result reaches the state once the loop runs, so a test can
  // change or reset the batch before that.
  void begin() {
    persistence.emplace(state, loop, store, ids, log);
    persistence->start();
  }
  void start() {
    begin();
    settle();
  }
  // Moves the clock by the whole delay, so a save armed just before comes due, then waits for its
  // write. If no save is armed, nothing is written, and the tests of an unreadable store rely on
  // that.
  void saveNow() {
    loop.advance(kDelay);
    settle();
  }

  // The list under `key` as saved, in either layout.
  std::optional<std::string> stored(const char *key) {
    // Reads through a connection of its own, so it sees what was committed and not what the store
    // still holds in memory. Nullopt means the list is absent, which differs from "[]", a saved
    // empty list; a failed read also gives nullopt, but has then already failed the test.
    BatchDatabase database(file);
    auto texts = readListTexts(database);
    EXPECT_TRUE(texts.ok()) << texts.error().message;
    if (!texts.ok()) return std::nullopt;
    // The std::string makes this compare characters rather than pointers. A key other than the
    // pool's gives the lots.
    return key == std::string(kPoolKey) ? texts.value().pool : texts.value().lots;
  }

  // Records every write and removal of the lists' rows, in order: an order
  // as "list=keys", a record as "list/key=value".
  void watchWrites() {
    ASSERT_TRUE(BatchDatabase(file).readKeys({}).ok()); // makes the tables
    // Triggers see the store's writes from inside its own transaction, so a save that is rolled
    // back leaves no line here either. They cover inserts and deletes; a plain UPDATE of a row
    // would go unseen. Call this before the writes to be counted.
    execSql(file, R"sql(
      CREATE TABLE written (n INTEGER PRIMARY KEY, key TEXT, value TEXT);
      CREATE TRIGGER order_written AFTER INSERT ON list_orders
        BEGIN INSERT INTO written (key, value) VALUES (new.list, new.keys); END;
      CREATE TRIGGER order_removed AFTER DELETE ON list_orders
        BEGIN INSERT INTO written (key, value) VALUES (old.list, '(removed)'); END;
      CREATE TRIGGER record_written AFTER INSERT ON list_records
        BEGIN INSERT INTO written (key, value) VALUES (new.list || '/' || new.key, new.value); END;
      CREATE TRIGGER record_removed AFTER DELETE ON list_records
        BEGIN INSERT INTO written (key, value) VALUES (old.list || '/' || old.key, '(removed)'); END;
    )sql");
  }
  std::vector<std::string> writes() { return querySql(file, "SELECT key, value FROM written"); }

  // The titles of the lots' records written, in order.
  std::vector<std::string> writtenTitles() {
    // Cuts each line at its first "=": "lots/L1={...}" gives the JSON after it. This needs lot ids
    // without "=", while the JSON itself may hold more of them. Order rows are named "lots"
    // without a slash and are skipped.
    std::vector<std::string> titles;
    for (const auto &write : writes()) {
      if (!write.starts_with("lots/") || write.ends_with("=(removed)")) continue;
      titles.push_back(json::parse(write.substr(write.find('=') + 1))["title"].get<std::string>());
    }
    return titles;
  }

  // As typing does: the first lot alone, in place.
  void setTitle(const std::string &title) {
    // at(0) throws if there is no lot, so a test that forgot to add one stops here. updateLot
    // changes one record, and the tests that count rows expect one row written for it.
    state.updateLot(state.lots().at(0).id, [&](Lot &lot) { lot.title = title; });
  }
};

// A start on an empty store arms a save although nobody changed anything, so both lists exist in
// the file afterwards.
TEST_F(Persistence, FirstStartShowsSavingThenSavesEmptyLists) {
  watchWrites();
  start();
  EXPECT_TRUE(state.saveStatus().isLoaded);
  EXPECT_TRUE(state.saveStatus().isSaving);
  EXPECT_TRUE(state.pool().empty() && state.lots().empty());

  // One millisecond short of the delay nothing may be written; the next millisecond must bring the
  // save. Together the two steps pin the delay exactly.
  loop.advance(kDelay - 1ms);
  settle();
  EXPECT_TRUE(writes().empty());
  loop.advance(1ms);
  settle();

  // Empty lists have an order row each and no record rows, so two lines are the whole save, the
  // pool's first.
  EXPECT_EQ(writes(), (std::vector<std::string>{"imagePool=[]", "lots=[]"}));
  EXPECT_FALSE(state.saveStatus().isSaving);
  EXPECT_EQ(savingShown, (std::vector<bool>{true, false}));
  EXPECT_TRUE(log.lines().empty());
}

// Makes one change before start() and one after it but before the loop has run the restore's
// answer. Neither may arm a timer, because a save at that point could overwrite the stored batch
// with lists that do not yet include it.
TEST_F(Persistence, ChangesBeforeTheRestoreCompletesArmNothing) {
  persistence.emplace(state, loop, store, ids, log);
  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("p1", "k1")); });
  persistence->start();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  EXPECT_EQ(loop.pendingTimers(), 0u);
  EXPECT_FALSE(state.saveStatus().isSaving);

  settle(); // the restore completes: now a save is armed
  EXPECT_EQ(loop.pendingTimers(), 1u);
  EXPECT_TRUE(state.saveStatus().isSaving);
  ASSERT_EQ(state.pool().size(), 1u); // kept: it was added while the restore ran
  ASSERT_EQ(state.lots().size(), 1u);
}

// Each keystroke has to restart the delay. The 15 characters come 300 ms apart, 4.5 seconds of
// loop time in all, with "saving" shown throughout and nothing written.
TEST_F(Persistence, ContinuousTypingGivesOneSaveAfterTheLastKeystroke) {
  watchWrites();
  start();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();
  // Counted after the first save, so the rows that save wrote for the new lot do not blur the
  // count below.
  const std::size_t before = writes().size();

  std::string typed;
  for (char key : std::string("Victorian clock")) {
    typed += key;
    setTitle(typed);
    loop.advance(300ms);
    settle();
    EXPECT_TRUE(state.saveStatus().isSaving);
    EXPECT_EQ(writes().size(), before);
  }
  // The loop above already moved 300 ms past the last keystroke, so this stops one millisecond
  // before the delay is over.
  loop.advance(kDelay - 300ms - 1ms);
  settle();
  EXPECT_EQ(writes().size(), before);
  loop.advance(1ms);
  settle();

  // One row: the lot typed in, not the lists whole.
  ASSERT_EQ(writes().size(), before + 1);
  EXPECT_TRUE(writes().back().starts_with("lots/L1=")) << writes().back();
  EXPECT_EQ(writtenTitles().back(), "Victorian clock");
  EXPECT_FALSE(state.saveStatus().isSaving);
}

// At most one save is in flight. Timers that fire meanwhile do not queue one save each but lead to
// a single further save, which takes the lists as they are when it starts: B is replaced by C
// before it could be written, so the titles go from A to C.
TEST_F(Persistence, ChangesDuringASaveMakeOneMoreSaveWithTheNewestLists) {
  watchWrites();
  start();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();
  // Drops what the first save showed. What is left must be one true and one false, so "saving"
  // does not flicker between A's save and C's.
  savingShown.clear();

  Gate gate(store);
  setTitle("A");
  loop.advance(kDelay); // the save of A waits behind the gate
  setTitle("B");
  loop.advance(kDelay); // fires while A is being written
  setTitle("C");
  loop.advance(kDelay);
  EXPECT_TRUE(state.saveStatus().isSaving);

  gate.open();
  settle();
  EXPECT_EQ(writtenTitles(), (std::vector<std::string>{"Draft Lot", "A", "C"}));
  EXPECT_EQ(savingShown, (std::vector<bool>{true, false}));
}

// The end of A's save must not report the batch as saved while B is waiting for its own timer.
// Unlike the test before, B's timer has not fired when the gate opens, so settle() writes A alone.
TEST_F(Persistence, ASaveEndingWhileAChangeIsArmedKeepsSavingShown) {
  watchWrites();
  start();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();

  Gate gate(store);
  setTitle("A");
  loop.advance(kDelay);
  setTitle("B");
  gate.open();
  settle(); // A is written; B's timer is still running
  EXPECT_EQ(writtenTitles().back(), "A");
  EXPECT_TRUE(state.saveStatus().isSaving);

  saveNow();
  EXPECT_EQ(writtenTitles().back(), "B");
  EXPECT_FALSE(state.saveStatus().isSaving);
}

// One stored batch and what the restore must make of it. A list left as nullopt is not written at
// all, which differs from storing "[]". The texts go into the store as they stand, well formed or
// not.
struct RepairCase {
  const char *name;
  std::optional<std::string> pool;
  std::optional<std::string> lots;
  std::string expectedPool; // ids; "new" for one made by the repair
  std::string expectedLots; // "id:status[photo ids]"
  std::string expectedLog;  // a part of a log line; empty for none
};

// Builds the stored text without the codec under test, so a case can hold records the encoder
// would not write, such as one with an empty id.
std::string photoJson(const std::string &id, const std::string &key) {
  return json{{"id", id},
              {"name", key + ".jpg"},
              {"file", {{"name", key + ".jpg"}, {"size", 3}, {"type", "image/jpeg"}, {"key", key}}}}
      .dump();
}

// Photos are spliced in as raw text, so a case can pass "7" where a record belongs. Nothing is
// escaped, so ids and statuses must not need it. The opening "[" has length 1, hence the comma
// from the second photo on.
std::string lotJson(const std::string &id, const std::vector<std::string> &photos,
                    const std::string &status = "draft") {
  std::string images = "[";
  for (const auto &photo : photos)
    images += (images.size() > 1 ? "," : "") + photo;
  return R"({"id":")" + id + R"(","lotNumber":"1","title":"T","description":"D","sellerCode":"",)" +
         R"("shippingAvailable":true,"status":")" + status + R"(","images":)" + images + "]}";
}

// Joins raw JSON texts into an array without parsing them, so entries such as "null" or "1" pass
// through to the decoder.
std::string list(const std::vector<std::string> &items) {
  std::string out = "[";
  for (const auto &item : items)
    out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

// Ids made by the repair are told from those in the tables by their hyphen, so an id written into
// a case must not contain one. An empty id stays empty and would show up as a mismatch.
std::string shownId(const std::string &id) {
  return id.find('-') != std::string::npos ? "new" : id;
}

// Also gives the part in brackets for each lot in lotsSummary(), so pool photos and lot photos
// read alike in the expected texts.
std::string poolSummary(const std::vector<PoolImage> &pool) {
  std::string out;
  for (const auto &image : pool)
    out += (out.empty() ? "" : " ") + shownId(image.id);
  return out;
}

// A lot L1 in draft whose one photo got a fresh id gives "L1:draft[new]"; a lot without photos
// ends in "[]". Lots are separated by a space, as ids are inside the brackets.
std::string lotsSummary(const std::vector<Lot> &lots) {
  std::string out;
  for (const auto &lot : lots) {
    out += (out.empty() ? "" : " ") + shownId(lot.id) + ":" + lotStatusText(lot.status) + "[" +
           poolSummary(lot.images) + "]";
  }
  return out;
}

// An id belongs to whoever claims it first: the pool, then for each lot its photos, then the lot
// itself. In the precedence case the pool holds "a", so the first lot's photo "a" gets a new id
// while its photo "b" keeps it; the lot "a" is then renamed, and the second lot "b" too, because a
// photo already has that id. An empty expectedLog asks for a log with no lines at all, so renaming
// a duplicate must stay silent. The names become test names and must be unique and made of letters
// and digits.
const RepairCase kRepairCases[] = {
    {"PoolPhotoKeepsTheIdALotPhotoShares", list({photoJson("a", "k1")}),
     list({lotJson("L1", {photoJson("a", "k2")})}), "a", "L1:draft[new]", ""},
    {"LotSharingTheIdOfItsOwnPhotoGetsANewOne", std::nullopt,
     list({lotJson("a", {photoJson("a", "k1")})}), "", "new:draft[a]", ""},
    {"SecondOfTwoLotsWithOneIdGetsANewOne", std::nullopt,
     list({lotJson("x", {}), lotJson("x", {})}), "", "x:draft[] new:draft[]", ""},
    {"PrecedenceIsPoolThenEachLotsPhotosThenTheLot", list({photoJson("a", "k1")}),
     list({lotJson("a", {photoJson("a", "k2"), photoJson("b", "k3")}),
           lotJson("b", {photoJson("c", "k4")})}),
     "a", "new:draft[new b] new:draft[c]", ""},
    {"EmptyOrMissingIdGetsANewOne",
     list({photoJson("", "k1"), R"({"name":"n","file":{"key":"k2"}})"}), std::nullopt, "new new",
     "", "repaired file name, file size, file type"},
    {"GeneratingBecomesDraft", std::nullopt,
     list({lotJson("L1", {}, "generating"), lotJson("L2", {}, "done"), lotJson("L3", {}, "error")}),
     "", "L1:draft[] L2:done[] L3:error[]", ""},
    {"AbsentKeysLeaveBothListsEmpty", std::nullopt, std::nullopt, "", "", ""},
    {"LotWithoutAPhotoListIsKeptWithNone", std::nullopt, R"([{"id":"L1","title":"T"}])", "",
     "L1:draft[]", "repaired"},
    {"EntriesThatAreNotRecordsAreDropped", list({"1", photoJson("a", "k1"), "\"x\""}),
     list({"null", lotJson("L1", {"7"})}), "a", "L1:draft[]", "dropped"},
    {"PhotoNamingNoStoredFileIsDropped", list({R"({"id":"a","name":"n.jpg"})"}), std::nullopt, "",
     "", "names no stored file"},
    {"UnknownStatusBecomesDraft", std::nullopt, list({lotJson("L1", {}, "thinking")}), "",
     "L1:draft[]", "repaired status"},
};

// GoogleTest finds this by argument lookup and prints the case's name when a test fails, in place
// of the struct's raw bytes.
void PrintTo(const RepairCase &c, std::ostream *out) {
  *out << c.name;
}

struct RestoreRepair : Persistence, ::testing::WithParamInterface<RepairCase> {};

// Runs one case through a real restore, then checks the rule behind the table: ids are unique
// across pool photos, lots and lot photos taken together.
TEST_P(RestoreRepair, RepairsAsStoredRecordsRequire) {
  const RepairCase &c = GetParam();
  {
    // The block closes this connection before the store starts. All four photos are stored
    // whatever the case uses, so a record naming one is not logged as missing its file, which
    // would break the cases that expect an empty log.
    BatchDatabase database(file);
    for (const char *key : {"k1", "k2", "k3", "k4"})
      ASSERT_TRUE(database.putPhoto(storedPhoto(key)).ok());
    std::vector<std::pair<std::string, std::string>> values;
    if (c.pool) values.emplace_back(kPoolKey, *c.pool);
    if (c.lots) values.emplace_back(kLotsKey, *c.lots);
    ASSERT_TRUE(database.writeKeys(values).ok());
  }
  start();

  EXPECT_TRUE(state.saveStatus().isLoaded);
  EXPECT_EQ(poolSummary(state.pool()), c.expectedPool);
  EXPECT_EQ(lotsSummary(state.lots()), c.expectedLots);
  if (c.expectedLog.empty()) {
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  } else {
    EXPECT_TRUE(contains(log.lines(), c.expectedLog)) << ::testing::PrintToString(log.lines());
  }

  // The set drops repeats and the counter does not, so equal sizes mean that no id occurs twice.
  // Lots and photos go into the same set because they share one space of ids.
  std::set<std::string> seen;
  std::size_t count = 0;
  auto note = [&](const std::string &id) {
    seen.insert(id);
    ++count;
  };
  for (const auto &image : state.pool())
    note(image.id);
  for (const auto &restored : state.lots()) {
    note(restored.id);
    for (const auto &image : restored.images)
      note(image.id);
  }
  EXPECT_EQ(seen.size(), count) << "an identifier occurs twice";
  EXPECT_FALSE(seen.contains(""));
}

INSTANTIATE_TEST_SUITE_P(Persistence, RestoreRepair, ::testing::ValuesIn(kRepairCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Detection cannot go on after a restart, so the lot falls back to draft, but its title and
// description stay as stored and are not replaced by placeholders.
TEST_F(Persistence, GeneratingLotKeepsItsStoredTexts) {
  ASSERT_TRUE(
      BatchDatabase(file).writeKeys({{kLotsKey, list({lotJson("L1", {}, "generating")})}}).ok());
  start();
  ASSERT_EQ(state.lots().size(), 1u);
  EXPECT_EQ(state.lots()[0].status, LotStatus::Draft);
  EXPECT_EQ(state.lots()[0].title, "T");
  EXPECT_EQ(state.lots()[0].description, "D");
}

// Without the member, a lot in error gets an empty reason, "failed, but not known why", while the
// other statuses get none. The repair log stays empty, since an older record is not a damaged one.
TEST_F(Persistence, ALotSavedBeforeFailureReasonsWereKeptLoads) {
  // As earlier versions stored lots: no detectionError member.
  ASSERT_TRUE(
      BatchDatabase(file)
          .writeKeys({{kLotsKey, list({lotJson("L1", {}, "error"), lotJson("L2", {}, "done"),
                                       lotJson("L3", {}, "draft")})}})
          .ok());
  start();
  ASSERT_EQ(state.lots().size(), 3u);
  EXPECT_EQ(state.lots()[0].status, LotStatus::Error);
  EXPECT_EQ(state.lots()[0].detectionError, "") << "failed, for a reason not known";
  EXPECT_EQ(state.lots()[0].description, "D");
  EXPECT_EQ(state.lots()[1].detectionError, std::nullopt);
  EXPECT_EQ(state.lots()[2].detectionError, std::nullopt);
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();

  // Saved now, an edited failed lot keeps "no failure" through a restart.
  Lot edited = state.lots()[0];
  // The lot keeps its error status but has no reason any more. Decoding must give nullopt and not
  // the empty string an absent member gives for such a lot, so the encoder has to write the two
  // differently.
  edited.detectionError.reset();
  EXPECT_EQ(decodeLots(encodeLots({edited}), log).value().at(0).detectionError, std::nullopt);
}

// Three degrees of loss: k1 is whole, k2 has no row, and k3 has a row whose bytes are empty
// although its record says 3. The records stay in the pool in all three cases, and the log tells a
// missing row from lost bytes.
TEST_F(Persistence, PhotoWithoutItsFileKeepsItsRecordAndWhatIsLeft) {
  {
    BatchDatabase database(file);
    ASSERT_TRUE(database.putPhoto(storedPhoto("k1")).ok());
    StoredPhoto emptied = storedPhoto("k3", "");
    ASSERT_TRUE(database.putPhoto(emptied).ok());
    const std::string pool =
        list({photoJson("a", "k1"), photoJson("b", "k2"), photoJson("c", "k3")});
    ASSERT_TRUE(database.writeKeys({{kPoolKey, pool}}).ok());
  }
  start();
  ASSERT_EQ(poolSummary(state.pool()), "a b c");
  BatchDatabase database(file);
  EXPECT_EQ(database.getPreview("k1").value()->bytes, "thumb k1");
  EXPECT_FALSE(database.getPreview("k2").value()) << "no row, so no thumbnail";
  EXPECT_EQ(database.getPreview("k3").value()->bytes, "thumb k3");
  EXPECT_TRUE(contains(log.lines(), "(id b) has no stored file"));
  EXPECT_TRUE(contains(log.lines(), "(id c) has lost its bytes"));
}

// 8192 bytes of "x" are not a SQLite file. After such a restore the persistence must write
// nothing, since a save of the empty lists could destroy a batch that might still be rescued.
TEST_F(Persistence, UnreadableStoreLeavesAutosaveOffAndSaysSo) {
  const std::string garbage(8192, 'x');
  std::ofstream(file, std::ios::binary) << garbage;
  start();

  EXPECT_FALSE(state.saveStatus().isLoaded);
  ASSERT_TRUE(state.screen().storeNotice.has_value());
  const StoreNotice &notice = *state.screen().storeNotice;
  EXPECT_EQ(persistence->restoreError(), notice);
  EXPECT_NE(notice.message.find(file.string()), std::string::npos) << "names the file";
  EXPECT_TRUE(notice.canStartNew);
  EXPECT_FALSE(notice.backupAge) << "no backup yet";
  EXPECT_TRUE(contains(log.lines(), "Restore failed: "));

  // A change, then the steps of starting a new batch. None may arm a timer or show "saving" while
  // the store is unreadable; a plain reset does not count as the user's consent to replace the
  // file, which takes recoverStore().
  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("p1", "k1")); });
  state.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  persistence->resetStore();
  settle();
  EXPECT_EQ(loop.pendingTimers(), 0u);
  EXPECT_FALSE(state.saveStatus().isSaving);
  EXPECT_TRUE(savingShown.empty());

  // Compares the file byte for byte, so even a header written by opening it would be noticed.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage) << "left as it was";
}

// The trigger refuses the lots' order row, and the pool is written before the lots. The pool still
// being "[]" afterwards shows that both lists go in one transaction: a save may not leave a photo
// in neither list or in both.
TEST_F(Persistence, FailedSaveIsLoggedWritesNeitherListAndTheNextChangeSaves) {
  start();
  saveNow();
  execSql(file, R"sql(
    CREATE TRIGGER lots_full BEFORE INSERT ON list_orders WHEN new.list = 'lots'
      BEGIN SELECT RAISE(ABORT, 'disk is full'); END;
  )sql");

  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("p1", "k1")); });
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();
  EXPECT_TRUE(contains(log.lines(), "Autosave failed: ")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(contains(log.lines(), "disk is full"));
  EXPECT_FALSE(state.saveStatus().isSaving);
  EXPECT_EQ(stored(kPoolKey), "[]") << "the pool is not written without the lots";
  EXPECT_EQ(stored(kLotsKey), "[]");

  execSql(file, "DROP TRIGGER lots_full");
  // The title is the one thing changed since, but the pool must be written as well, so a failed
  // save may not mark its lists as stored.
  setTitle("again");
  saveNow();
  EXPECT_EQ(stored(kPoolKey), encodePool(state.pool()));
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
}

// A reset removes the rows first and arms an ordinary save, which writes the empty lists after the
// delay. Between the two the lists are absent from the file, not empty.
TEST_F(Persistence, ResetRemovesPoolThenLotsThenSavesEmptyLists) {
  watchWrites();
  start();
  store.put(storedPhoto("k1"), [](const Status &) {});
  settle();
  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("p1", "k1")); });
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();

  state.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  persistence->resetStore();
  settle();
  EXPECT_EQ(stored(kPoolKey), std::nullopt);
  EXPECT_EQ(stored(kLotsKey), std::nullopt);
  // Every row of both lists, in one transaction.
  const auto removals = writes();
  // Guards the end() - 4 below. The set compares the last four removals without regard to their
  // order, and lines from earlier saves stay out of it.
  ASSERT_GE(removals.size(), 4u);
  EXPECT_EQ(std::set<std::string>(removals.end() - 4, removals.end()),
            (std::set<std::string>{"imagePool=(removed)", "lots=(removed)",
                                   "imagePool/p1=(removed)", "lots/L1=(removed)"}));
  EXPECT_TRUE(state.saveStatus().isSaving);

  saveNow();
  EXPECT_EQ(stored(kPoolKey), "[]");
  EXPECT_EQ(stored(kLotsKey), "[]");
  // The removal of the lists does not touch the photo here; the row must be gone once the save of
  // the empty lists has landed.
  EXPECT_FALSE(BatchDatabase(file).getPhoto("k1").value()) << "its row goes with the batch";
  EXPECT_FALSE(state.saveStatus().isSaving);
}

// Uses begin(), so the reset comes while the stored photo is still being read. The restore must
// then finish as loaded but leave the photo out, or the batch the user just discarded would come
// back.
TEST_F(Persistence, ResetDuringTheRestoreDropsTheStoredBatch) {
  ASSERT_TRUE(BatchDatabase(file).writeKeys({{kPoolKey, list({photoJson("a", "k1")})}}).ok());
  begin();
  state.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  persistence->resetStore();
  settle();
  EXPECT_TRUE(state.saveStatus().isLoaded);
  EXPECT_TRUE(state.pool().empty());
  saveNow();
  EXPECT_EQ(stored(kPoolKey), "[]");
}

// The two photos differ in how they arrived. "left-over" was put into the file before this run and
// no list names it, so the first save removes it. "arriving" came through this run's store and is
// spared until a list names it; once it has been listed and taken out again, the next save removes
// it as well.
TEST_F(Persistence, SavesRemoveUnlistedRowsButSpareAPhotoOnItsWay) {
  ASSERT_TRUE(BatchDatabase(file).putPhoto(storedPhoto("left-over")).ok());
  start();
  store.put(storedPhoto("arriving"), [](const Status &) {}); // not in a list yet
  settle();
  saveNow();
  EXPECT_FALSE(BatchDatabase(file).getPhoto("left-over").value());
  EXPECT_TRUE(BatchDatabase(file).getPhoto("arriving").value());

  state.updatePool(
      [](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("a", "arriving")); });
  saveNow();
  EXPECT_TRUE(BatchDatabase(file).getPhoto("arriving").value());
  state.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
  saveNow();
  EXPECT_FALSE(BatchDatabase(file).getPhoto("arriving").value());
}

// Compares field by field, so a failure names the field that differs.
void expectSamePhoto(const PoolImage &restored, const PoolImage &saved) {
  EXPECT_EQ(restored.id, saved.id);
  EXPECT_EQ(restored.name, saved.name);
  EXPECT_EQ(restored.file, saved.file);
}

// Builds five photos and three lots from awkward values, saves them, and restores them into a
// second state from the same file. The records are then compared through the states and the bytes
// through the database.
TEST_F(Persistence, RoundTripGivesBackEveryFieldAndEveryByte) {
  start();
  // 7 and 256 have no common factor, so the pattern goes through all 256 byte values, zero and
  // those above 127 included, long before its 3000 bytes end.
  std::string binary;
  for (int i = 0; i < 3000; ++i)
    binary.push_back(static_cast<char>(i * 7 % 256));
  struct Made {
    PoolImage image;
    std::string bytes;
    EncodedImage preview;
  };
  std::vector<Made> made;
  // Non-ASCII letters, a dash, spaces and an empty type. The position matters below: the third
  // file keeps its own bytes as its preview, and the fifth has no bytes.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Ölgemälde – Öl auf Leinwand.JPG", "image/jpeg"},
      {"scan 2.png", "image/png"},
      {"document.heic", "image/heic"},
      {"no type", ""},
      {"empty.jpg", "image/jpeg"}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    Made m;
    // Each file starts 11 bytes further on, so no two are alike, and ends in a zero byte that a C
    // string would lose. The second has 3000 - 11 + 1 = 2990 bytes; the fifth is empty.
    m.bytes = i == 4 ? std::string() : binary.substr(i * 11) + std::string(1, '\0');
    m.image.id = ids.next(loop.nowMillis());
    m.image.name = files[i].first;
    m.image.file = {files[i].first, static_cast<std::int64_t>(m.bytes.size()), files[i].second,
                    m.image.id};
    // The third keeps its own bytes as its preview, as a file that does not
    // decode does.
    m.preview = i == 2 ? EncodedImage{"image/heic", m.bytes}
                       : EncodedImage{"image/jpeg", std::string("thumb\0", 6) + std::to_string(i)};
    store.put({m.image.file.key, m.image.file.name, m.image.file.size, m.image.file.type, m.bytes,
               m.preview.mediaType, m.preview.bytes},
              [](const Status &stored) { ASSERT_TRUE(stored.ok()); });
    made.push_back(std::move(m));
  }
  settle();

  Lot full = lot("L-full", {made[1].image, made[2].image});
  full.lotNumber = "12a";
  // Quotes and a line break here, an ampersand, a dash and a tab below: characters that JSON must
  // escape or leave alone correctly.
  full.title = "Pair of \"Meissen\" vases\n";
  full.description = "Blue & white, ca. 1880 — tiny chip\tto rim";
  full.sellerCode = "C-042";
  full.shippingAvailable = false;
  // Zero is a real estimate and must not come back as absent. The next lot has no minimum at all,
  // so both cases are checked.
  full.presaleEstimateMin = 0;
  full.presaleEstimateMax = 1234.56;
  full.status = LotStatus::Done;
  Lot empty = lot("L-empty");
  empty.status = LotStatus::Error;
  empty.description = "Typed by hand";
  empty.detectionError = "Service unavailable";
  empty.presaleEstimateMax = 1e9;
  Lot third = lot("L-third", {made[3].image});
  // Together the lists name all five photos, so the save has no reason to remove a row. The pool
  // is not in the order the photos were made, which shows that the list's own order is kept.
  state.updatePool([&](std::vector<PoolImage> &pool) { pool = {made[4].image, made[0].image}; });
  state.updateLots([&](std::vector<Lot> &lots) { lots = {full, empty, third}; });
  saveNow();

  // A second state, store and persistence on the same file while the first ones are still open.
  // They share the loop, so runUntil() drives the restore until the new state is loaded.
  BatchState again;
  BatchStore reopened(file, loop);
  BatchPersistence restore(again, loop, reopened, ids, log);
  restore.start();
  ASSERT_TRUE(loop.runUntil([&] { return again.saveStatus().isLoaded; }));

  ASSERT_EQ(again.pool().size(), state.pool().size());
  for (std::size_t i = 0; i < state.pool().size(); ++i)
    expectSamePhoto(again.pool()[i], state.pool()[i]);
  ASSERT_EQ(again.lots().size(), state.lots().size());
  for (std::size_t i = 0; i < state.lots().size(); ++i) {
    const Lot &restored = again.lots()[i];
    const Lot &saved = state.lots()[i];
    EXPECT_EQ(restored.id, saved.id);
    EXPECT_EQ(restored.lotNumber, saved.lotNumber);
    EXPECT_EQ(restored.title, saved.title);
    EXPECT_EQ(restored.description, saved.description);
    EXPECT_EQ(restored.sellerCode, saved.sellerCode);
    EXPECT_EQ(restored.shippingAvailable, saved.shippingAvailable);
    EXPECT_EQ(restored.presaleEstimateMin, saved.presaleEstimateMin);
    EXPECT_EQ(restored.presaleEstimateMax, saved.presaleEstimateMax);
    EXPECT_EQ(restored.status, saved.status);
    EXPECT_EQ(restored.detectionError, saved.detectionError);
    ASSERT_EQ(restored.images.size(), saved.images.size());
    for (std::size_t j = 0; j < saved.images.size(); ++j)
      expectSamePhoto(restored.images[j], saved.images[j]);
  }
  EXPECT_FALSE(again.lots()[1].presaleEstimateMin.has_value()) << "absent stays absent";

  // The states hold records but not the photos' content, so bytes and previews are read from the
  // file. The embedded zero bytes make this fail if a length is lost on the way.
  BatchDatabase database(file);
  for (const auto &m : made) {
    auto stored = database.getPhoto(m.image.file.key);
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(stored.value()->bytes, m.bytes);
    EXPECT_EQ(stored.value()->name, m.image.file.name);
    EXPECT_EQ(stored.value()->size, m.image.file.size);
    EXPECT_EQ(stored.value()->type, m.image.file.type);
    EXPECT_EQ(stored.value()->previewType, m.preview.mediaType);
    EXPECT_EQ(stored.value()->preview, m.preview.bytes);
  }
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// The clock is not advanced after the title is typed, so the write comes from flush() itself and
// not from the timer. Afterwards the persistence is finished: a later change arms nothing.
TEST_F(Persistence, FlushWritesAPendingSaveAtOnceAndStopsSaving) {
  start();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();
  setTitle("typed just before closing");

  EXPECT_TRUE(persistence->flush(10s));
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
  EXPECT_EQ(loop.pendingTimers(), 0u);
  setTitle("after closing");
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

// A's save is on the store thread when flush() is called, and B's timer has not fired. flush() has
// to see A through and then write B as well, within one limit.
TEST_F(Persistence, FlushWritesTheNewestListsAfterASaveInFlight) {
  watchWrites();
  start();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();
  Gate gate(store);
  setTitle("A");
  loop.advance(kDelay);
  setTitle("B");
  gate.open();
  EXPECT_TRUE(persistence->flush(10s));
  const auto titles = writtenTitles();
  EXPECT_EQ(std::vector<std::string>(titles.end() - 2, titles.end()),
            (std::vector<std::string>{"A", "B"}));
}

// The gate keeps the store thread busy and the limit is zero, so the save cannot land in time.
// flush() must return false and log the failure rather than hang; the gate opens when the test
// ends.
TEST_F(Persistence, FlushGivesUpAtItsLimit) {
  start();
  Gate gate(store);
  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("p1", "k1")); });
  EXPECT_FALSE(persistence->flush(0ms));
  EXPECT_TRUE(contains(log.lines(), "Autosave failed: "));
}

// Another program's trigger stands in for a disk that refuses writes.
void refuseWrites(const fs::path &file) {
  // Refuses record rows but not order rows, so the fault shows when a save has at least one photo
  // or lot to write. Saving two empty lists would still succeed.
  execSql(file, "CREATE TRIGGER refuse BEFORE INSERT ON list_records "
                "BEGIN SELECT RAISE(ABORT, 'writes refused'); END;");
}

TEST_F(Persistence, AFailedSaveIsNeverShownAsSavedAndIsTriedAgainUntilItLands) {
  start();
  saveNow();
  refuseWrites(file);
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();

  // A copy, because the status changes as the test goes on. A failed save ends "saving" but sets a
  // failure with the trigger's own text as its reason, so the two are never mistaken for "saved".
  const SaveStatus failed = state.saveStatus();
  ASSERT_TRUE(failed.failure.has_value());
  EXPECT_FALSE(failed.isSaving);
  EXPECT_NE(failed.failure->reason.find("writes refused"), std::string::npos);
  EXPECT_TRUE(failed.failure->advice.ends_with(
      "your work is kept in memory and saved as soon as possible."));
  EXPECT_TRUE(contains(log.lines(), "Autosave failed: "));

  // Tried again after a back-off that grows, and at once after a change.
  loop.advance(BatchPersistence::kFirstRetryDelay - 1ms);
  // One millisecond before the first retry is due. The next one fires the retry, which the trigger
  // still refuses, so the failure must stay.
  settle();
  EXPECT_EQ(stored(kLotsKey), "[]");
  loop.advance(1ms);
  settle();
  EXPECT_TRUE(state.saveStatus().failure.has_value());
  // A change arms a save at the normal delay without waiting for the next retry. "Saving" and the
  // old failure are shown together until a write really lands.
  setTitle("typed while failing");
  EXPECT_TRUE(state.saveStatus().isSaving);
  EXPECT_TRUE(state.saveStatus().failure.has_value()) << "still not saved";
  execSql(file, "DROP TRIGGER refuse");
  saveNow();

  // Compares the whole status, so a failure left behind after a good save would be caught.
  EXPECT_EQ(state.saveStatus(), (SaveStatus{.isLoaded = true, .isSaving = false, .failure = std::nullopt}));
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
}

// Calls saveBeforeClose() once while writes are refused and again after. A refusal must not end
// autosave, since the window stays open and the user goes on working.
TEST_F(Persistence, ClosingTriesAFailedSaveOnceMoreAndSaysWhetherItLanded) {
  start();
  saveNow();
  refuseWrites(file);
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L1")); });
  saveNow();
  EXPECT_FALSE(persistence->saveBeforeClose(10s).ok());
  settle();
  EXPECT_TRUE(state.saveStatus().failure.has_value()) << "the window stays open, still unsaved";

  execSql(file, "DROP TRIGGER refuse");
  // Writes at once although neither the delay nor a retry has come due. The settle() further down
  // delivers the store's answer, and with it the failure goes from the state.
  EXPECT_TRUE(persistence->saveBeforeClose(10s).ok());
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
  settle();
  EXPECT_FALSE(state.saveStatus().failure.has_value());
  // A limit of zero still succeeds here, because with nothing to write there is nothing to wait
  // for.
  EXPECT_TRUE(persistence->saveBeforeClose(0ms).ok()) << "nothing left to save";
}

// recoverStore(false) starts without the backup. The unreadable file is renamed and not deleted, a
// new store is made at the old path, and the photo added while the notice was up is saved there.
TEST_F(Persistence, AnUnreadableStoreIsKeptAsideAndANewBatchIsSaved) {
  const std::string garbage(8192, 'x');
  std::ofstream(file, std::ios::binary) << garbage;
  start();
  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("p1", "k1")); });
  persistence->recoverStore(false);
  settle();

  EXPECT_FALSE(state.screen().storeNotice.has_value());
  EXPECT_TRUE(state.saveStatus().isLoaded);
  saveNow();
  EXPECT_EQ(stored(kPoolKey), encodePool(state.pool())) << "saving again, in a new store";
  // Collects the files set aside by name, since the rest of the name is not fixed here. Exactly
  // one must exist, with the same bytes as before.
  std::vector<std::string> aside;
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("batch-damaged-")) {
      aside.push_back(entry.path().filename().string());
      std::ifstream in(entry.path(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage) << "kept whole";
    }
  }
  EXPECT_EQ(aside.size(), 1u);
}

// --- The backup, and the faults it must survive ---------------------------

constexpr std::int64_t kHour = 60LL * 60 * 1000;

// A second program start on the same files: its own state, store and
// persistence, restored.
struct Restart {
  // The order is needed: the persistence refers to the state and the store, so it is built after
  // them and destroyed before them. The loop, ids and log are the fixture's and must outlive this.
  BatchState state;
  BatchStore store;
  BatchPersistence persistence;
  Restart(const fs::path &file, ManualLoop &loop, RecordIdSource &ids, Logger &log)
      : store(file, loop), persistence(state, loop, store, ids, log) {}
};

// Adds a small batch that restores without repairs: one pool photo and one lot with two, which the
// notices describe as "1 lot, 3 photos". Nothing is in the file until a test stores it.
struct Backup : Persistence {
  std::vector<PoolImage> storedPool = {storedImage("p1")};
  std::vector<Lot> storedLots = {storedLot("L1", {storedImage("a1"), storedImage("a2")})};

  std::vector<std::string> backupNames() {
    std::vector<std::string> names;
    for (const auto &backup : listBackups(file))
      names.push_back(backup.file.filename().string());
    return names;
  }

  // Starts a second run and settles it. settle() will not do, because it waits for the fixture's
  // own store. The check is an EXPECT because ASSERT needs a function that returns nothing. A
  // caller that ignores the result ends the new run at once.
  std::unique_ptr<Restart> restart() {
    auto again = std::make_unique<Restart>(file, loop, ids, log);
    again->persistence.start();
    for (;;) {
      EXPECT_TRUE(again->store.waitIdle(10s));
      if (loop.runPending() == 0) break;
    }
    return again;
  }
};

// A backup is made when a batch restores whole, not when it is saved. It must hold the stored
// lists, and a later start adds another when the lists differ from it.
TEST_F(Backup, ABatchRestoredWholeIsBackedUpOnceAndNotAgainUntilItChanges) {
  storeBatch(file, storedPool, storedLots);
  start();
  ASSERT_EQ(listBackups(file).size(), 1u);
  auto backedUp = readBackup(listBackups(file).front().file);
  ASSERT_TRUE(backedUp.ok()) << backedUp.error().message;
  EXPECT_EQ(backedUp.value(), savedLists(storedPool, storedLots));

  saveNow();
  // Ends the first run. An hour then passes on the clock, so it is the unchanged lists, and not
  // the same moment, that keep the count at one.
  persistence.reset();
  loop.advance(std::chrono::milliseconds(kHour));
  restart();
  EXPECT_EQ(listBackups(file).size(), 1u) << "the same lists are not kept twice";

  // This run makes the change, and its own store has to be waited for, so saveNow() cannot be
  // used. The change alone makes no backup here; the start after it does.
  auto changed = restart();
  changed->state.updateLots([](std::vector<Lot> &lots) { lots.at(0).title = "Changed"; });
  loop.advance(kDelay);
  ASSERT_TRUE(changed->store.waitIdle(10s));
  loop.runPending();
  loop.advance(std::chrono::milliseconds(kHour));
  restart();
  EXPECT_EQ(listBackups(file).size(), 2u);
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// storeBatch leaves the lists as two whole texts, and the first save turns them into one row per
// record.
TEST_F(Backup, ABatchKeptWholeByAnEarlierVersionMovesToRowsAtItsFirstSave) {
  storeBatch(file, storedPool, storedLots);
  start();
  EXPECT_EQ(encodePool(state.pool()), encodePool(storedPool));
  EXPECT_EQ(encodeLots(state.lots()), encodeLots(storedLots));
  // Nothing was changed: the save that follows a restore is enough to move the lists. The old
  // texts must go in the same step, or the file would hold the batch in both layouts.
  saveNow();
  EXPECT_TRUE(querySql(file, "SELECT key FROM keyval").empty()) << "the whole lists went";
  EXPECT_EQ(querySql(file, "SELECT list, key FROM list_records ORDER BY list, key"),
            (std::vector<std::string>{"imagePool=p1", "lots=L1"}));
  persistence.reset();

  auto again = restart();
  EXPECT_EQ(encodePool(again->state.pool()), encodePool(storedPool));
  EXPECT_EQ(encodeLots(again->state.lots()), encodeLots(storedLots));
  // Restored from its rows, a title typed writes that lot's row alone.
  watchWrites();
  // The exact list of writes shows that neither an order nor the pool's record is written again:
  // the restore has to remember what each row holds.
  again->state.updateLots([](std::vector<Lot> &lots) { lots.at(0).title = "Typed"; });
  loop.advance(kDelay);
  ASSERT_TRUE(again->store.waitIdle(10s));
  loop.runPending();
  EXPECT_EQ(writes(),
            std::vector<std::string>{"lots/L1=" + encodeLotRecord(again->state.lots().at(0))});
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// A backup is worth having if it can bring a batch back, so an empty one is not kept, nor one
// whose lists needed repairs or name a photo that has no row.
TEST_F(Backup, NoBackupOfABatchThatNeededRepairsLacksAPhotoOrIsEmpty) {
  start(); // empty
  saveNow();
  EXPECT_TRUE(listBackups(file).empty());
  persistence.reset();

  // A photo whose row is gone, and a lot record that needed a repair.
  execSql(file, "DELETE FROM photo_files");
  // The pool names p1, which has no row, and the lot L9 has nothing but an id. Both faults are
  // planted for the same start.
  ASSERT_TRUE(BatchDatabase(file)
                  .writeKeys({{kPoolKey, encodePool(storedPool)}, {kLotsKey, R"([{"id":"L9"}])"}})
                  .ok());
  restart();
  EXPECT_TRUE(listBackups(file).empty());
}

// A batch as the version before hashes and list backups wrote it: layout 1,
// lists without hashes, and its single full copy as the backup.
TEST_F(Backup, ABatchOfTheEarlierLayoutOpensUnchangedWithItsBackup) {
  // Kept as text, because the restored lists are encoded again below and must match it character
  // for character.
  const std::string pool = encodePool(storedPool);
  const std::string lotsText = encodeLots(storedLots);
  // The tables are written out by hand, because opening the file through BatchDatabase would bring
  // it to the present layout.
  execSql(file, R"sql(
    PRAGMA journal_mode=WAL;
    CREATE TABLE keyval (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE photo_files (key TEXT PRIMARY KEY, name TEXT NOT NULL, size INTEGER NOT NULL,
      type TEXT NOT NULL, preview_type TEXT NOT NULL, preview BLOB NOT NULL, bytes BLOB NOT NULL);
    PRAGMA user_version = 1;
  )sql");
  for (const char *key : {"p1", "a1", "a2"}) {
    execSql(file, std::string("INSERT INTO photo_files VALUES ('") + key + "', '" + key +
                      ".jpg', " + std::to_string(bytesOf(key).size()) + ", 'image/jpeg', "
                      "'image/jpeg', 'thumb " + key + "', '" + bytesOf(key) + "')");
  }
  // The JSON goes between single quotes unescaped, which works as long as the stored batch
  // contains none.
  execSql(file, "INSERT INTO keyval VALUES ('imagePool', '" + pool + "'), ('lots', '" + lotsText +
                    "')");
  // The full copy is made through BatchDatabase, which also upgrades the file it opens; the
  // statement after this takes that back, so the start below meets a layout 1 file beside its
  // backup.
  ASSERT_TRUE(BatchDatabase(file).copyTo(dir.path() / "batch-backup.sqlite3").ok());
  // Opening it above upgraded it; the user's file is still layout 1 here.
  execSql(file, "DROP TABLE photo_hashes; PRAGMA user_version = 1;");

  start();
  EXPECT_TRUE(state.saveStatus().isLoaded);
  EXPECT_FALSE(state.screen().storeNotice.has_value());
  // An upgrade may add tables but must not alter the lists: the texts are equal, not merely
  // similar in meaning.
  EXPECT_EQ(encodePool(state.pool()), pool);
  EXPECT_EQ(encodeLots(state.lots()), lotsText);
  EXPECT_EQ(BatchDatabase(file).getPreview("a2").value()->bytes, "thumb a2");
  auto row = BatchDatabase(file).getPhoto("a2");
  ASSERT_TRUE(row.ok() && row.value()) << "read unchecked: stored without a hash";
  EXPECT_EQ(row.value()->bytes, bytesOf("a2"));
  EXPECT_EQ(backupNames(), std::vector<std::string>{"batch-backup.sqlite3"})
      << "its full copy holds the same lists: still its backup";
  saveNow();
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();

  // And that backup still restores the batch when the file is damaged.
  persistence.reset();
  // The store must have finished before another connection changes its file. By now the lists are
  // in rows, so the damage below goes into list_records and not into keyval.
  ASSERT_TRUE(store.waitIdle(10s));
  execSql(file, "UPDATE list_records SET value = '[' WHERE list = 'lots'");
  auto damaged = restart();
  ASSERT_TRUE(damaged->state.screen().storeNotice.has_value());
  EXPECT_EQ(damaged->state.screen().storeNotice->backupSize, "1 lot, 3 photos");
  damaged->persistence.recoverStore(true);
  // The same loop as settle(), but for the second run's store, since recovery also goes back and
  // forth between thread and loop.
  for (;;) {
    ASSERT_TRUE(damaged->store.waitIdle(10s));
    if (loop.runPending() == 0) break;
  }
  ASSERT_EQ(damaged->state.lots().size(), 1u);
  EXPECT_EQ(encodeLots(damaged->state.lots()), lotsText);
}

// One way a stored batch can go bad. The statement runs after the batch and its backup are in
// place.
struct DamageCase {
  const char *name;
  bool inRows;     // the batch as saved now, one row per record; else whole lists as before
  const char *sql; // run on the stored batch
};

// Most cases are caught by the hashes, the shape of the text or the match between orders and rows.
// Changing "Lot L1" to "Lot X1" leaves valid JSON that the hash alone gives away. The last three
// set a matching hash with content_hash, so only the check of the record's shape can refuse them.
// In contrast to the repair cases, these must not be mended on the quiet, because the backup may
// hold what was lost.
const DamageCase kDamageCases[] = {
    {"LotsThatAreNotJson", false, R"(UPDATE keyval SET value = '[{"id":' WHERE key = 'lots')"},
    {"PoolThatIsNotAList", false, R"(UPDATE keyval SET value = '{"0":1}' WHERE key = 'imagePool')"},
    {"ATextChangedInsideTheLots", false,
     "UPDATE keyval SET value = replace(value, 'Lot L1', 'Lot X1') WHERE key = 'lots'"},
    {"HashesThatCannotBeRead", false, "UPDATE keyval SET value = 'x' WHERE key = 'listHashes'"},
    {"ATextChangedInsideALotsRow", true,
     "UPDATE list_records SET value = replace(value, 'Lot L1', 'Lot X1') WHERE list = 'lots'"},
    {"AnOrderChanged", true, "UPDATE list_orders SET keys = '[]' WHERE list = 'imagePool'"},
    {"AnOrderNamingARowThatIsGone", true, "DELETE FROM list_records WHERE list = 'lots'"},
    {"AnOrderThatIsNotAList", true,
     "UPDATE list_orders SET keys = '{', hash = 'x' WHERE list = 'lots'"},
    // Records that no order names are what is left of a damaged batch, not
    // a batch of the layout before rows.
    {"EveryOrderRemoved", true, "DELETE FROM list_orders"},
    {"TheLotsOrderRemoved", true, "DELETE FROM list_orders WHERE list = 'lots'"},
    {"ALotRowTheOrderDoesNotName", true,
     "INSERT INTO list_records SELECT list, 'L9', value, hash FROM list_records "
     "WHERE list = 'lots'"},
    // Rows that match their hashes, as a program that writes them its own
    // way leaves them.
    {"ALotRowThatReadsAsNull", true,
     "UPDATE list_records SET value = 'null', hash = content_hash('null') WHERE list = 'lots'"},
    {"ALotRowWhosePhotosAreNotAList", true,
     "UPDATE list_records SET value = json_set(value, '$.images', json('{}')) WHERE list = 'lots';"
     "UPDATE list_records SET hash = content_hash(value) WHERE list = 'lots'"},
    {"APoolRowThatReadsAsNull", true,
     "UPDATE list_records SET value = 'null', hash = content_hash('null') "
     "WHERE list = 'imagePool'"},
};

// Everything the batch file holds of the lists, in either layout.
std::vector<std::string> listsIn(const fs::path &file) {
  // Reads the hashes of rows and orders along with their text, so a comparison before and after
  // also notices a row that was merely hashed anew.
  auto all = querySql(file, "SELECT key, value FROM keyval ORDER BY key");
  for (const auto &row : querySql(file, "SELECT list, key, value, hash FROM list_records "
                                        "ORDER BY list, key"))
    all.push_back(row);
  for (const auto &row : querySql(file, "SELECT list, keys, hash FROM list_orders ORDER BY list"))
    all.push_back(row);
  return all;
}

void PrintTo(const DamageCase &c, std::ostream *out) {
  *out << c.name;
}

struct DamagedLists : Backup, ::testing::WithParamInterface<DamageCase> {};

// Whatever the damage, the restore must stop, offer the backup and leave the file alone. A save
// that ran anyway would replace the evidence and remove photos that the lists in memory do not
// name.
TEST_P(DamagedLists, AreADamagedStoreThatOffersTheBackupAndIsKeptAsItIs) {
  if (GetParam().inRows) {
    storeBatchInRows(file, storedPool, storedLots);
  } else {
    storeBatch(file, storedPool, storedLots);
  }
  // Dated two hours before the loop's present, which the notice must show as "2 hours ago". It is
  // written from the lists in memory, so the damage that follows does not reach it.
  ASSERT_TRUE(writeBackup(file, savedLists(storedPool, storedLots), loop.nowMillis() - 2 * kHour)
                  .ok());
  execSqlWithHashes(file, GetParam().sql);
  // Taken after the damage and before the start, to compare with what is there once the test has
  // tried to save.
  const auto damaged = listsIn(file);
  const auto backups = backupNames();
  const auto photos = querySql(file, "SELECT key FROM photo_files ORDER BY key");
  ASSERT_EQ(photos.size(), 3u);
  start();

  EXPECT_FALSE(state.saveStatus().isLoaded);
  ASSERT_TRUE(state.screen().storeNotice.has_value());
  const StoreNotice &notice = *state.screen().storeNotice;
  EXPECT_TRUE(notice.canStartNew);
  EXPECT_EQ(notice.backupAge, "2 hours ago");
  EXPECT_EQ(notice.backupSize, "1 lot, 3 photos");
  EXPECT_NE(notice.message.find("could not be read"), std::string::npos) << notice.message;
  EXPECT_TRUE(state.lots().empty());

  // A change and a full delay, which on a healthy store would write the lists and clear unlisted
  // photos. Here the lists, the backups and the three photo rows must all stay as they were.
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("made meanwhile")); });
  saveNow();
  EXPECT_EQ(listsIn(file), damaged);
  EXPECT_EQ(backupNames(), backups);
  EXPECT_EQ(querySql(file, "SELECT key FROM photo_files ORDER BY key"), photos);
}

INSTANTIATE_TEST_SUITE_P(Persistence, DamagedLists, ::testing::ValuesIn(kDamageCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Damages the file below SQL: the page holding the root of the keyval table is overwritten, so
// SQLite itself reports the fault when the lists are read.
TEST_F(Backup, DamagedPagesUnderTheListsAreADamagedStore) {
  storeBatch(file, storedPool, storedLots);
  const auto root = querySql(file, "SELECT rootpage FROM sqlite_master WHERE name = 'keyval'");
  ASSERT_EQ(root.size(), 1u);
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // SQLite counts pages from 1, so root page 2 starts at byte (2 - 1) * 4096 = 4096. This takes
    // the page size to be 4096. Opening the stream for reading as well as writing keeps the rest
    // of the file from being cut off.
    out.seekp(static_cast<std::streamoff>((std::stoi(root[0]) - 1) * 4096));
    out << std::string(4096, '\xA5');
  }
  start();
  EXPECT_FALSE(state.saveStatus().isLoaded);
  ASSERT_TRUE(state.screen().storeNotice.has_value());
  EXPECT_TRUE(state.screen().storeNotice->canStartNew);
  EXPECT_TRUE(listBackups(file).empty()) << "no backup of a damaged batch";
}

// The lots are unreadable and the bytes of a2 no longer match what was stored. The lists come from
// the backup and the photos from the damaged file, so a2 cannot be brought back and must be named.
TEST_F(Backup, RestoreTheBackupBringsTheBatchBackAndNamesThePhotosItCouldNotRecover) {
  storeBatch(file, storedPool, storedLots);
  ASSERT_TRUE(writeBackup(file, savedLists(storedPool, storedLots), loop.nowMillis() - kHour).ok());
  execSql(file, "UPDATE keyval SET value = '[' WHERE key = 'lots';"
                "UPDATE photo_files SET bytes = 'changed on disk' WHERE key = 'a2';");
  start();
  // Made while the notice is up. Restoring must not drop it: the backup's photos come first and
  // this one after them, "p1 m".
  state.updatePool([](std::vector<PoolImage> &pool) { pool.push_back(keyedPhoto("m", "m")); });
  persistence->recoverStore(true);
  settle();

  EXPECT_TRUE(state.saveStatus().isLoaded);
  EXPECT_FALSE(state.screen().storeNotice.has_value());
  ASSERT_EQ(state.lots().size(), 1u);
  EXPECT_EQ(state.lots()[0].title, "Lot L1");
  EXPECT_EQ(poolSummary(state.pool()), "p1 m") << "what was made meanwhile follows";
  // One notice has to carry all three facts: how old the backup is, which photo is lost, and where
  // the damaged file went.
  ASSERT_EQ(state.screen().notices.size(), 1u);
  const Notice &told = state.screen().notices[0];
  EXPECT_EQ(told.kind, BatchPersistence::kBackupRestoredNotice);
  EXPECT_NE(told.message.find("1 hour ago"), std::string::npos) << told.message;
  EXPECT_NE(told.message.find("a2.jpg"), std::string::npos) << told.message;
  EXPECT_NE(told.message.find("batch-damaged-"), std::string::npos) << told.message;
}

// "Start New Batch" pressed while a restore runs that then fails: the file
// is kept as it was, and its backup still brings the batch back.
TEST_F(Backup, AResetDuringARestoreThatFailsLeavesTheBatchToItsBackup) {
  storeBatchInRows(file, storedPool, storedLots);
  ASSERT_TRUE(writeBackup(file, savedLists(storedPool, storedLots), loop.nowMillis() - kHour).ok());
  execSql(file, "UPDATE list_records SET value = replace(value, 'Lot L1', 'Lot X1') "
                "WHERE list = 'lots'");
  const auto damaged = listsIn(file);
  // The reset is asked for before the restore has answered. As the restore then fails, the request
  // must lapse, or it would empty the file that the backup's photos are still to be read from.
  begin();
  state.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  persistence->resetStore();
  settle();
  ASSERT_TRUE(state.screen().storeNotice.has_value());
  EXPECT_EQ(listsIn(file), damaged);

  persistence->recoverStore(true);
  settle();
  ASSERT_EQ(state.lots().size(), 1u);
  EXPECT_EQ(state.lots()[0].title, "Lot L1");
  // Saving after the recovery shows that the lapsed reset does not linger and wipe the recovered
  // batch.
  saveNow();
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
}

// The user gave up the old batch, but its backup may still be wanted. Neither the recovery nor the
// two saves after it may remove or replace it.
TEST_F(Backup, StartingANewBatchFromADamagedStoreNeverTouchesTheBackups) {
  ASSERT_TRUE(writeBackup(file, savedLists(storedPool, storedLots), loop.nowMillis() - kHour).ok());
  std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
  const auto backups = backupNames();
  start();
  persistence->recoverStore(false);
  settle();
  ASSERT_TRUE(state.saveStatus().isLoaded);
  saveNow();
  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("L2")); });
  saveNow();
  EXPECT_EQ(backupNames(), backups);
  persistence.reset();
  // Backups are made at a start, so the new batch gets its own here, and the older one must not be
  // pushed out by it.
  restart(); // the next start backs up the new batch beside the old one
  EXPECT_EQ(backupNames().size(), 2u);
  EXPECT_TRUE(std::find(backupNames().begin(), backupNames().end(), backups[0]) !=
              backupNames().end());
}

// A missing file normally means a first start. With a backup beside it, the batch must have been
// lost, and an empty one made in its place would hide that.
TEST_F(Backup, AMissingBatchFileBesideABackupIsNotStartedEmpty) {
  ASSERT_TRUE(writeBackup(file, savedLists(storedPool, storedLots), loop.nowMillis() - kHour).ok());
  start();
  EXPECT_FALSE(state.saveStatus().isLoaded);
  ASSERT_TRUE(state.screen().storeNotice.has_value());
  EXPECT_NE(state.screen().storeNotice->message.find("is missing"), std::string::npos);
  EXPECT_EQ(state.screen().storeNotice->backupSize, "1 lot, 3 photos");
  EXPECT_FALSE(fs::exists(file)) << "no empty batch made in its place";

  persistence->recoverStore(true);
  settle();
  ASSERT_EQ(state.lots().size(), 1u);
  EXPECT_EQ(state.lots()[0].title, "Lot L1");
}

TEST_F(Backup, ABatchFileRemovedWhileRunningIsNoticedAndTheBatchWrittenToANewOne) {
  storeBatch(file, storedPool, storedLots);
  start();
  saveNow();
  // Records the failure at each Save notification, because it is cleared as soon as the batch is
  // written out again and the final status would not show it.
  std::vector<std::optional<SaveFailure>> failures;
  state.addListener([&](StateField field) {
    if (field == StateField::Save) failures.push_back(state.saveStatus().failure);
  });
  // The journal files go too, so nothing of the database is left under its name. The store's open
  // connection can still read the removed file, which is where the photos come from.
  for (const char *suffix : {"", "-wal", "-shm"})
    fs::remove(file.string() + suffix);

  setTitle("typed after the file went");
  saveNow();
  ASSERT_FALSE(failures.empty());
  const bool toldNotSaved = std::any_of(failures.begin(), failures.end(), [](const auto &f) {
    return f && f->reason.find("removed or replaced") != std::string::npos;
  });
  EXPECT_TRUE(toldNotSaved) << "\"Not saved\" with the reason first";
  // The failure was shown first and is gone once the new file is written; a notice remains to tell
  // the user that the file was made again.
  EXPECT_FALSE(state.saveStatus().failure.has_value());
  ASSERT_EQ(state.screen().notices.size(), 1u);
  EXPECT_EQ(state.screen().notices[0].kind, BatchPersistence::kStoreMovedNotice);

  persistence.reset();
  // A fresh start reads the new file alone, so this shows that it is complete without the old
  // connection.
  auto again = restart();
  ASSERT_EQ(again->state.lots().size(), 1u);
  EXPECT_EQ(again->state.lots()[0].title, "typed after the file went");
  auto row = BatchDatabase(file).getPhoto("a2");
  ASSERT_TRUE(row.ok() && row.value());
  EXPECT_EQ(row.value()->bytes, bytesOf("a2")) << "the photos came along";
}

// Nothing typed after the file went: no save would look, and the open
// connection is the only copy of the photos left.
TEST_F(Backup, ABatchFileRemovedWhileRunningIsWrittenOutAtClosingWithNothingMoreTyped) {
  storeBatch(file, storedPool, storedLots);
  start();
  // Brings the saved state level with the one in memory, so no save is pending when the files go.
  // flush() must look for the file itself and not just find that nothing has changed.
  saveNow();
  for (const char *suffix : {"", "-wal", "-shm"})
    fs::remove(file.string() + suffix);

  EXPECT_TRUE(persistence->flush(10s));
  ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
  for (const char *key : {"p1", "a1", "a2"}) {
    auto row = BatchDatabase(file).getPhoto(key);
    ASSERT_TRUE(row.ok() && row.value()) << key;
    EXPECT_EQ(row.value()->bytes, bytesOf(key)) << key;
  }
}

// The whole data folder removed: it is made again, found by a save of what
// was typed, or at closing with nothing typed.
TEST_F(Backup, AFolderRemovedWhileRunningIsMadeAgainAndTheBatchSaved) {
  // Both ways the loss can be found, each in a folder of its own, so the second round does not
  // meet files of the first.
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed" : "closed");
    const fs::path folder = dir.path() / (typed ? "typed" : "closed");
    const fs::path batch = folder / "batch.sqlite3";
    fs::create_directories(folder);
    storeBatch(batch, storedPool, storedLots);
    // The fixture's own store is bound to a file in the outer folder, so each round builds its own
    // state, store and persistence on the batch to be removed.
    BatchState shown;
    BatchStore own(batch, loop);
    BatchPersistence persisting(shown, loop, own, ids, log);
    const auto settleOwn = [&] {
      for (;;) {
        ASSERT_TRUE(own.waitIdle(10s));
        if (loop.runPending() == 0) return;
      }
    };
    persisting.start();
    settleOwn();
    // Lets the save that follows the restore land, so in the "closed" round nothing is pending
    // when the folder goes.
    loop.advance(kDelay);
    settleOwn();
    fs::remove_all(folder);

    if (typed) {
      shown.updateLot(shown.lots().at(0).id, [](Lot &lot) { lot.title = "typed after it went"; });
      loop.advance(kDelay);
      settleOwn();
      // The reason and advice are dereferenced only if the check fails, which is when they exist:
      // GoogleTest does not evaluate the message otherwise.
      const auto &failure = shown.saveStatus().failure;
      EXPECT_FALSE(failure.has_value()) << failure->reason << " / " << failure->advice;
      ASSERT_EQ(shown.screen().notices.size(), 1u);
      EXPECT_EQ(shown.screen().notices[0].kind, BatchPersistence::kStoreMovedNotice);
    }
    // In the "typed" round the save has already written the batch and there is little left to do;
    // in the other this call has to find the loss and make the folder again.
    EXPECT_TRUE(persisting.flush(10s));
    ASSERT_TRUE(fs::exists(batch)) << ::testing::PrintToString(log.lines());
    BatchDatabase database(batch);
    auto texts = readListTexts(database);
    ASSERT_TRUE(texts.ok()) << texts.error().message;
    EXPECT_EQ(texts.value().lots, encodeLots(shown.lots()));
    auto row = database.getPhoto("a2");
    ASSERT_TRUE(row.ok() && row.value());
    EXPECT_EQ(row.value()->bytes, bytesOf("a2")) << "the photos came along";
  }
}

// Here a file is present at the path, but it is another one. Writing into it would mix two
// batches, and overwriting it would destroy someone's data, so it is moved aside first.
TEST_F(Backup, ABatchFileReplacedWhileRunningIsKeptAsideAndTheBatchWritten) {
  storeBatch(file, storedPool, storedLots);
  start();
  saveNow();
  const fs::path other = dir.path() / "other" / "batch.sqlite3";
  fs::create_directories(other.parent_path());
  storeBatch(other, {}, {storedLot("Other", {})});
  // The rename puts a different file under the name while the store's connection still has the old
  // one open, as a sync program or a restored copy would.
  fs::rename(other, file);

  setTitle("ours");
  saveNow();
  ASSERT_EQ(state.screen().notices.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_NE(state.screen().notices[0].message.find("batch-replaced-"), std::string::npos);
  EXPECT_EQ(stored(kLotsKey), encodeLots(state.lots()));
  std::vector<std::string> aside;
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("batch-replaced-"))
      aside.push_back(entry.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  // Opens the file set aside and looks for the lot "Other", to be sure that it is the intruder
  // that was moved and not the program's own batch.
  EXPECT_NE(readListTexts(*std::make_unique<BatchDatabase>(aside[0])).value().lots->find("Other"),
            std::string::npos);
}

// A locked store is neither damaged nor lost. The notice offers a retry but no new batch, and
// retries go on by themselves until the lock is gone.
TEST_F(Backup, AStoreHeldByAnotherProgramIsTriedAgainAndNothingMadeMeanwhileIsLost) {
  storeBatch(file, storedPool, storedLots);
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  start(); // waits out SQLite's busy time-out
  ASSERT_TRUE(state.screen().storeNotice.has_value());
  EXPECT_TRUE(state.screen().storeNotice->canRetry);
  EXPECT_FALSE(state.screen().storeNotice->canStartNew);
  EXPECT_NE(state.screen().storeNotice->message.find("Another program"), std::string::npos);

  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("made meanwhile")); });
  // The restore has not succeeded, so the lot exists in memory alone, and the call must report
  // that instead of claiming that there is nothing to save.
  const Status closing = persistence->saveBeforeClose(1s);
  ASSERT_FALSE(closing.ok()) << "closing now would lose the lot: the user is asked";

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Nobody presses retry: the clock reaching the first retry delay is enough.
  loop.advance(BatchPersistence::kFirstRetryDelay);
  settle();
  EXPECT_TRUE(state.saveStatus().isLoaded);
  EXPECT_FALSE(state.screen().storeNotice.has_value());
  // The stored lot comes first and the one made meanwhile follows, the same order as when a backup
  // is restored.
  ASSERT_EQ(state.lots().size(), 2u);
  EXPECT_EQ(state.lots()[0].id, "L1");
  EXPECT_EQ(state.lots()[1].id, "made meanwhile");
}

// The advice is chosen by the error's kind, while the reason passes through unchanged. Only the
// beginning is compared here; the test of a failed save checks how the advice ends.
TEST(SaveFailure, AdviceFollowsTheKindOfFailure) {
  const std::pair<ErrorKind, const char *> cases[] = {
      {ErrorKind::kDiskFull, "The disk is full: free some space; "},
      {ErrorKind::kReadOnly, "Gavelry's data folder cannot be written to: make it writable; "},
      {ErrorKind::kStoreBusy, "Another program is using the saved batch: close it; "},
      {ErrorKind::kStoreDamaged, "The saved batch file is damaged: "},
      {ErrorKind::kOther, "Your latest changes could not be saved; "},
  };
  for (const auto &[kind, start] : cases) {
    const SaveFailure failure = describeSaveFailure(Error{"reason", kind});
    EXPECT_EQ(failure.reason, "reason");
    EXPECT_TRUE(failure.advice.starts_with(start)) << failure.advice;
  }
}

} // namespace
} // namespace gavelry
