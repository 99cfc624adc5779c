// Long random runs of the lot operations, checking after every step that no
// photo is lost, copied or invented and that the pair stays consistent.
// Set GAVELRY_PROPERTY_SEED to replay one seed.

#include "workflow/lot_workflow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace gavelry {
namespace {

constexpr int kSteps = 3000;

class RandomBatch {
public:
  explicit RandomBatch(std::uint64_t seed) : random_(seed), ids_(seed) {}

  BatchState state;
  // Every photo that should be in the batch, by id.
  std::map<std::string, int> expected;
  int lotsMade = 0;

  // One random step; returns its name for the failure message.
  std::string step() {
    const std::size_t lotsBefore = state.lots().size();
    std::string name;
    if (pick(50) == 0) {
      // Operations requested while another update applies wait their turn,
      // so each sees lists that change before it applies.
      name = "burst:";
      state.updateLots([&](std::vector<Lot> &) {
        for (int i = 0, n = 2 + static_cast<int>(pick(3)); i < n; ++i)
          name += " " + operation();
      });
    } else {
      name = operation();
    }
    if (state.lots().size() > lotsBefore) ++lotsMade;
    return name;
  }

  ::testing::AssertionResult invariantsHold() const {
    std::map<std::string, int> placed;
    for (const auto &image : state.pool())
      ++placed[image.id];
    for (const auto &lot : state.lots()) {
      for (const auto &image : lot.images)
        ++placed[image.id];
    }
    for (const auto &[id, count] : placed) {
      if (count > 1)
        return ::testing::AssertionFailure() << "photo " << id << " is in " << count << " places";
    }
    if (placed != expected) {
      return ::testing::AssertionFailure()
             << placed.size() << " photos placed, " << expected.size() << " expected";
    }
    if (state.selection().empty() != !state.anchorIndex())
      return ::testing::AssertionFailure() << "selection and anchor disagree";
    if (state.selection().size() > 1)
      return ::testing::AssertionFailure() << state.selection().size() << " photos selected";
    return ::testing::AssertionSuccess();
  }

private:
  std::uint64_t pick(std::uint64_t n) { return random_() % n; } // portable, unlike distributions

  LotContext context() {
    return LotContext{state, ids_, 1'700'000'000'000 + static_cast<std::int64_t>(nextPhoto_)};
  }

  std::string randomPoolPhoto() {
    if (state.pool().empty()) return "none";
    return state.pool()[pick(state.pool().size())].id;
  }

  std::string randomLot() {
    if (state.lots().empty() || pick(20) == 0) return "gone";
    return state.lots()[pick(state.lots().size())].id;
  }

  void intake(int count) {
    static const char *const kColours[] = {"red", "blue", "green"};
    // Inside a burst this applies after intake() returns, so nothing by reference.
    state.updatePool([this, count](std::vector<PoolImage> &pool) {
      for (int i = 0; i < count; ++i) {
        PoolImage image;
        image.id = "p" + std::to_string(nextPhoto_++);
        image.name = image.id + "-" + kColours[pick(3)] + ".jpg";
        image.file = {image.name, 100, "image/jpeg", image.id};
        expected[image.id] = 1;
        pool.push_back(std::move(image));
      }
    });
  }

  std::string operation() {
    static const char *const kSearches[] = {"", "", "red", "BLUE", "1", "nothing"};
    const auto roll = pick(100);
    if (roll < 12) {
      intake(1 + static_cast<int>(pick(3)));
      return "intake";
    }
    if (roll < 40) {
      if (pick(4) == 0) state.setSearchText(kSearches[pick(std::size(kSearches))]);
      const auto id = randomPoolPhoto();
      clickPoolImage(context(), id);
      return "click " + id + " search '" + state.searchText() + "'";
    }
    if (roll < 45) {
      createLotFromSelection(context());
      return "create";
    }
    if (roll < 48) {
      clearSelection(state);
      return "clear";
    }
    if (roll < 56) {
      const auto lot = randomLot();
      addSelectedPoolImages(state, lot);
      return "pull into " + lot;
    }
    if (roll < 70) {
      const auto lot = randomLot();
      LotChanges changes;
      if (pick(2)) changes.title = "t" + std::to_string(pick(1000));
      if (pick(2)) changes.shippingAvailable = pick(2) == 0;
      if (pick(2))
        changes.presaleEstimateMin = pick(3) ? std::optional<double>(pick(100)) : std::nullopt;
      updateLot(state, lot, changes);
      return "update " + lot;
    }
    if (roll < 86) {
      const auto lot = randomLot();
      std::string photoId = "none";
      for (const auto &candidate : state.lots()) {
        if (candidate.id == lot && !candidate.images.empty())
          photoId = candidate.images[pick(candidate.images.size())].id;
      }
      if (pick(10) == 0) photoId = randomPoolPhoto(); // not in the lot
      removeImage(state, lot, photoId);
      return "remove " + photoId + " from " + lot;
    }
    if (roll < 99) {
      const auto lot = randomLot();
      deleteLot(state, lot);
      return "delete " + lot;
    }
    resetBatch(state);
    // Forgotten where the reset applies, which inside a burst is after the
    // updates queued before it.
    state.updatePool([this](std::vector<PoolImage> &) { expected.clear(); });
    intake(8); // the next batch starts
    return "reset";
  }

  std::mt19937_64 random_;
  RecordIdSource ids_;
  std::uint64_t nextPhoto_ = 0;
};

std::vector<std::uint64_t> seeds() {
  if (const char *chosen = std::getenv("GAVELRY_PROPERTY_SEED"))
    return {std::strtoull(chosen, nullptr, 10)};
  return {1, 2, 3, 20240611};
}

TEST(BatchProperty, NoPhotoIsLostOrCopiedAndThePairStaysWhole) {
  for (const std::uint64_t seed : seeds()) {
    RandomBatch batch(seed);
    for (int step = 0; step < kSteps; ++step) {
      const std::string done = batch.step();
      ASSERT_TRUE(batch.invariantsHold()) << "seed " << seed << " (GAVELRY_PROPERTY_SEED=" << seed
                                          << "), step " << step << ": " << done;
    }
    // Guards against a run that never exercised anything.
    EXPECT_GT(batch.lotsMade, kSteps / 20) << "seed " << seed;
  }
}

} // namespace
} // namespace gavelry
