/*
 * Compares a batch with the rows last known to be saved and checks that the difference, not the
 * whole batch, is written. A SavedRows is first told what the store holds with restored(), then
 * changes() works out a RowSave from the current lists, and landed() makes that save the new
 * baseline. Until restored() or landed() has run, or after forget(), a save replaces everything.
 * The table of cases makes different edits to the same starting batch; the single tests cover
 * shared files, hints and duplicate ids.
 */
#include "catalog/saved_rows.h"

#include "support/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace gavelry {
namespace {

Lot lotOf(const std::string &id, std::vector<PoolImage> images) {
  Lot lot;
  lot.id = id;
  lot.title = "Lot " + id;
  lot.images = std::move(images);
  return lot;
}

// Keeps the order of save.put, so a comparison with its result checks the order of the writes as
// well as their keys.
template <typename Record> std::vector<std::string> putKeys(const ListSave<Record> &save) {
  std::vector<std::string> keys;
  for (const auto &put : save.put)
    keys.push_back(put.key);
  return keys;
}

struct Batch {
  std::vector<PoolImage> pool;
  std::vector<Lot> lots;
};

// The batch every case starts from, as the store holds it.
Batch saved() {
  // photo("p1") has p1 as both its id and its file key, so the tests can use one name for a row
  // and for its file.
  return {{photo("p1"), photo("p2")}, {lotOf("L1", {photo("a1")}), lotOf("L2", {photo("b1")})}};
}

struct DiffCase {
  const char *name;
  std::function<void(Batch &)> change;
  std::vector<std::string> poolPut;
  std::vector<std::string> poolRemoved;
  bool poolOrder;
  std::vector<std::string> lotsPut;
  std::vector<std::string> lotsRemoved;
  bool lotsOrder;
  std::vector<std::string> unnamed; // photo rows nothing names any more
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const DiffCase &c, std::ostream *out) {
  *out << c.name;
}

const DiffCase kDiffCases[] = {
    {"NothingChanged", [](Batch &) {}, {}, {}, false, {}, {}, false, {}},
    {"ATitleTypedWritesThatLotAlone",
     [](Batch &b) { b.lots[1].title = "Clock"; },
     {},
     {},
     false,
     {"L2"},
     {},
     false,
     {}},
    {"APhotoGroupedMovesItsRowButKeepsItsFile",
     [](Batch &b) {
       // The copy comes before the erase: erasing first would bring p2 to the front and group the
       // wrong photo.
       b.lots[0].images.push_back(b.pool[0]);
       b.pool.erase(b.pool.begin());
     },
     {},
     {"p1"},
     true,
     {"L1"},
     {},
     false,
     {}},
    {"ALotDeletedTakesItsPhotosFiles",
     [](Batch &b) { b.lots.erase(b.lots.begin()); },
     {},
     {},
     false,
     {},
     {"L1"},
     true,
     {"a1"}},
    {"APhotoRemovedFromItsLot",
     [](Batch &b) { b.lots[1].images.clear(); },
     {},
     {},
     false,
     {"L2"},
     {},
     false,
     {"b1"}},
    {"PhotosAddedAtTheEnd",
     [](Batch &b) { b.pool.push_back(photo("p3")); },
     {"p3"},
     {},
     true,
     {},
     {},
     false,
     {}},
    {"LotsReordered",
     [](Batch &b) { std::swap(b.lots[0], b.lots[1]); },
     {},
     {},
     false,
     {},
     {},
     true,
     {}},
};

struct RowDiff : ::testing::TestWithParam<DiffCase> {};

TEST_P(RowDiff, WritesOnlyWhatChanged) {
  const DiffCase &c = GetParam();
  Batch batch = saved();
  SavedRows rows;
  // The key lists must match the two lists as they stand before the change, since this is the
  // baseline the edit is measured against.
  rows.restored(batch.pool, batch.lots, {"p1", "p2"}, {"L1", "L2"});
  c.change(batch);
  const RowSave save = rows.changes(batch.pool, batch.lots);
  EXPECT_FALSE(save.replaceAll);
  EXPECT_EQ(putKeys(save.pool), c.poolPut);
  EXPECT_EQ(save.pool.removed, c.poolRemoved);
  EXPECT_EQ(save.pool.order.has_value(), c.poolOrder);
  EXPECT_EQ(putKeys(save.lots), c.lotsPut);
  EXPECT_EQ(save.lots.removed, c.lotsRemoved);
  EXPECT_EQ(save.lots.order.has_value(), c.lotsOrder);
  EXPECT_EQ(save.unnamed, c.unnamed);

  // Once landed, the same lists write nothing more.
  rows.landed(save);
  const RowSave again = rows.changes(batch.pool, batch.lots);
  EXPECT_TRUE(again.pool.put.empty() && again.lots.put.empty());
  EXPECT_TRUE(again.pool.removed.empty() && again.lots.removed.empty());
  EXPECT_FALSE(again.pool.order || again.lots.order);
  EXPECT_TRUE(again.unnamed.empty());
}

INSTANTIATE_TEST_SUITE_P(SavedRows, RowDiff, ::testing::ValuesIn(kDiffCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(SavedRows, UntilTheRowsAreKnownASaveWritesEverythingAndNamesEveryPhoto) {
  const Batch batch = saved();
  SavedRows rows;
  const RowSave save = rows.changes(batch.pool, batch.lots);
  EXPECT_TRUE(save.replaceAll);
  EXPECT_EQ(putKeys(save.pool), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(putKeys(save.lots), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(save.lots.order, (std::vector<std::string>{"L1", "L2"}));
  // Photos inside lots count too: p1 and p2 are in the pool, a1 and b1 in L1 and L2.
  EXPECT_EQ(save.named, (std::set<std::string>{"p1", "p2", "a1", "b1"}));

  const RowWrites writes = encodeRowSave(save);
  EXPECT_TRUE(writes.replaceAll);
  EXPECT_EQ(writes.lots.order, R"(["L1","L2"])");
  ASSERT_EQ(writes.pool.put.size(), 2u);
  // Compared as text, so the order of the JSON keys matters as well as their values.
  EXPECT_EQ(writes.pool.put[0].second,
            R"({"file":{"key":"p1","name":"p1.jpg","size":100,"type":"image/jpeg"},)"
            R"("id":"p1","name":"p1.jpg"})");

  rows.landed(save);
  EXPECT_TRUE(rows.known());
  rows.forget();
  EXPECT_TRUE(rows.changes(batch.pool, batch.lots).replaceAll);
}

TEST(SavedRows, APhotoTwoRecordsNameKeepsItsFileUntilBothAreGone) {
  Batch batch = saved();
  batch.pool[1].file.key = "a1"; // an odd batch: the same file twice
  SavedRows rows;
  rows.restored(batch.pool, batch.lots, {"p1", "p2"}, {"L1", "L2"});
  batch.lots.erase(batch.lots.begin());
  RowSave save = rows.changes(batch.pool, batch.lots);
  // L1 and its a1 are gone, but p2 in the pool still has a1 as its file key, so the file is not
  // yet reported.
  EXPECT_TRUE(save.unnamed.empty());
  rows.landed(save);
  batch.pool.pop_back();
  EXPECT_EQ(rows.changes(batch.pool, batch.lots).unnamed, std::vector<std::string>{"a1"});
}

TEST(SavedRows, AHintOfTheLotsChangedInPlaceComparesThoseAloneAndFallsBackWhenWrong) {
  Batch batch = saved();
  SavedRows rows;
  rows.restored(batch.pool, batch.lots, {"p1", "p2"}, {"L1", "L2"});
  batch.lots[1].title = "Clock";
  batch.lots[0].title = "Not named in the hint: taken as saved";
  ChangeHint hint{true, std::vector<std::string>{"L2"}};
  RowSave save = rows.changes(batch.pool, batch.lots, hint);
  EXPECT_EQ(putKeys(save.lots), std::vector<std::string>{"L2"});
  EXPECT_TRUE(save.pool.put.empty() && !save.pool.order);

  // A lot the hint names that is not where the rows have it: every lot.
  batch.lots.push_back(lotOf("L3", {}));
  // Nothing has landed since restored(), so L1 and L2 still differ from the baseline, and L3 is
  // new: three puts.
  save = rows.changes(batch.pool, batch.lots, hint);
  EXPECT_EQ(putKeys(save.lots), (std::vector<std::string>{"L1", "L2", "L3"}));
  EXPECT_TRUE(save.lots.order.has_value());
  batch.lots.pop_back();
  // L9 is in neither the batch nor the saved rows, so the lots are all compared again; with L3
  // popped that gives L1 and L2.
  save = rows.changes(batch.pool, batch.lots, {true, std::vector<std::string>{"L9"}});
  EXPECT_EQ(putKeys(save.lots), (std::vector<std::string>{"L1", "L2"}));
}

TEST(SavedRows, RowKeysAreUniqueWhateverTheIds) {
  // The second a gets #2. An empty id is not used as it is: the first becomes #2 and the next #3.
  EXPECT_EQ(rowKeys(std::vector<PoolImage>{photo("a"), photo("a"), photo(""), photo("")}),
            (std::vector<std::string>{"a", "a#2", "#2", "#3"}));
}

} // namespace
} // namespace gavelry
