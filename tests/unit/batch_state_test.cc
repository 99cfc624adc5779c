/*
 * Tests BatchState, which holds the pool and the lots and changes them only through functions
 * passed to its update calls, and filteredPool, which searches the pool by name. An update runs on
 * the result of the one before it, waits if another is still running, and is then announced to the
 * listeners by field. The last test covers the revision numbers, with which a caller can ask which
 * lots were touched since an earlier point, or learn that this can no longer be told.
 */
#include "catalog/batch_state.h"

#include "support/records.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

Lot lot(std::string id) {
  Lot made;
  made.id = std::move(id);
  return made;
}

TEST(BatchState, UpdatesApplyInRequestOrderEachToThePreviousResult) {
  BatchState state;
  std::vector<std::string> applied;
  // The listener reads the list back from the state, so this also checks that the new list is in
  // place before the announcement.
  state.addListener([&](StateField field) {
    if (field == StateField::Lots) applied.push_back(state.lots().back().id);
  });

  state.updateLots([](std::vector<Lot> &lots) { lots.push_back(lot("a")); });
  state.updateLots([](std::vector<Lot> &lots) {
    // A failed ASSERT leaves only this lambda, not the test; "b" is then not added and the checks
    // below fail too.
    ASSERT_EQ(lots.size(), 1u); // sees the first update's result
    lots.push_back(lot("b"));
  });

  EXPECT_EQ(applied, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(state.lots().size(), 2u);
}

TEST(BatchState, UpdateRequestedDuringAnotherWaitsItsTurn) {
  BatchState state;
  std::vector<std::string> order;
  state.updatePool([&](std::vector<PoolImage> &pool) {
    // Requested while this change runs: must not nest inside it.
    state.updatePool([&](std::vector<PoolImage> &inner) {
      order.push_back("second");
      inner.push_back(photo("2", "b.jpg"));
    });
    order.push_back("first");
    pool.push_back(photo("1", "a.jpg"));
  });

  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(state.pool().size(), 2u);
  EXPECT_EQ(state.pool()[0].id, "1");
  EXPECT_EQ(state.pool()[1].id, "2");
}

TEST(BatchState, EveryAppliedUpdateIsAnnouncedEvenWithoutChange) {
  BatchState state;
  int poolChanges = 0;
  int lotChanges = 0;
  state.addListener([&](StateField field) {
    poolChanges += field == StateField::Pool;
    lotChanges += field == StateField::Lots;
  });
  // Three updates that change nothing give three announcements: they are neither skipped nor
  // merged.
  state.updatePool([](std::vector<PoolImage> &) {});
  state.updateLots([](std::vector<Lot> &) {});
  state.updateLots([](std::vector<Lot> &) {});
  EXPECT_EQ(poolChanges, 1);
  EXPECT_EQ(lotChanges, 2);
}

TEST(BatchState, StartsEmptyWithDefaultSettings) {
  BatchState state;
  EXPECT_TRUE(state.pool().empty());
  EXPECT_TRUE(state.lots().empty());
  EXPECT_TRUE(state.selection().empty());
  EXPECT_FALSE(state.anchorIndex());
  EXPECT_FALSE(state.saveStatus().isLoaded);
  EXPECT_EQ(state.settings().namingPattern, "{lot}-{index}");
  EXPECT_EQ(state.settings().startingLot, 1);
  EXPECT_EQ(state.intakeStatus().progress, (IntakeProgress{0, 0}));
  EXPECT_EQ(state.exportStatus(), ExportStatus{});
  EXPECT_EQ(state.screen(), ScreenNotices{});
}

// A missing estimate is kept apart from an estimate of 0.
TEST(BatchState, NewLotDefaults) {
  const Lot fresh;
  EXPECT_TRUE(fresh.shippingAvailable);
  EXPECT_FALSE(fresh.presaleEstimateMin.has_value());
  EXPECT_FALSE(fresh.presaleEstimateMax.has_value());
  EXPECT_EQ(fresh.status, LotStatus::Draft);
}

TEST(FilteredPool, MatchesNameSubstringIgnoringCase) {
  const std::vector<PoolImage> pool = {photo("1", "IMG_0001.JPG"), photo("2", "chair.png"),
                                       photo("3", "ÉTÉ vase.jpg"), photo("4", "img_0002.jpg")};
  struct Case {
    std::string search;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"", {"1", "2", "3", "4"}},
      {"img_", {"1", "4"}},
      {"JPG", {"1", "3", "4"}},
      {"été", {"3"}},   // non-ASCII letters fold too
      {" vase", {"3"}}, // no trimming
      {"*", {}},        // no wildcards
      {"table", {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> ids;
    // The results point into pool, so they hold only while it lives and is not changed.
    for (const PoolImage *image : filteredPool(pool, c.search))
      ids.push_back(image->id);
    EXPECT_EQ(ids, c.ids) << "search: " << c.search;
  }
}

} // namespace
} // namespace gavelry

namespace gavelry {
namespace {

TEST(BatchState, RemembersWhichLotsChangedInPlaceUntilAnotherChangeOfTheList) {
  BatchState state;
  std::vector<StateField> heard;
  state.addListener([&heard](StateField field) { heard.push_back(field); });
  state.updateLots([](std::vector<Lot> &lots) {
    lots.resize(3);
    lots[0].id = "a";
    lots[1].id = "b";
    lots[2].id = "c";
  });
  const std::uint64_t start = state.lotsRevision();
  const std::uint64_t pool = state.poolRevision();
  // An empty list means that nothing was touched; nullopt, further down, means that the question
  // cannot be answered and the whole list must be taken as changed.
  EXPECT_EQ(state.lotsTouchedSince(start), std::vector<std::string>{});

  state.updateLot("b", [](Lot &lot) { lot.title = "Oak chair"; });
  state.updateLot("a", [](Lot &lot) { lot.title = "Clock"; });
  state.updateLot("b", [](Lot &lot) { lot.title = "Oak chairs"; });
  // No lot has this id, so nothing changes, yet the id is reported below; a caller must expect ids
  // that are not in the list. The second change to "b" adds no second entry, and ids keep the
  // order of their first touch.
  state.updateLot("gone", [](Lot &lot) { lot.title = "never"; });
  EXPECT_EQ(state.lots()[1].title, "Oak chairs");
  EXPECT_EQ(heard.back(), StateField::Lots);
  EXPECT_EQ(state.lotsTouchedSince(start), (std::vector<std::string>{"b", "a", "gone"}));
  EXPECT_EQ(state.poolRevision(), pool) << "the pool did not change";

  // Taken just before the list loses its last lot, so a later change in place cannot make this
  // revision answerable again. Counting back by one from the newest revision passes only the last
  // updateLot, which gives "a" alone.
  const std::uint64_t later = state.lotsRevision();
  state.updateLots([](std::vector<Lot> &lots) { lots.pop_back(); });
  EXPECT_EQ(state.lotsTouchedSince(start), std::nullopt) << "the list itself changed since";
  state.updateLot("a", [](Lot &lot) { lot.title = "Clocks"; });
  EXPECT_EQ(state.lotsTouchedSince(later), std::nullopt);
  EXPECT_EQ(state.lotsTouchedSince(state.lotsRevision() - 1), std::vector<std::string>{"a"});

  // Too long ago to tell.
  const std::uint64_t old = state.lotsRevision();
  // More updates than the state remembers: the revision from before them gets no answer, while one
  // five updates back still does. A revision that has not been reached yet gets none either.
  for (int i = 0; i < 2000; ++i)
    state.updateLot("a", [](Lot &) {});
  EXPECT_EQ(state.lotsTouchedSince(old), std::nullopt);
  EXPECT_EQ(state.lotsTouchedSince(state.lotsRevision() - 5), std::vector<std::string>{"a"});
  EXPECT_EQ(state.lotsTouchedSince(state.lotsRevision() + 1), std::nullopt);
}

} // namespace
} // namespace gavelry
