/*
 * Runs StickerScan from opening to the created lots, with real code reading on worker threads but
 * a fake photo store, transport and loop. A scan fetches the pool's photos, reads their codes, may
 * ask the service about photos without a code, and then holds a proposal in the review phase until
 * createLots() or cancel(). The tests follow it through BatchState and count the changes it
 * announces, because the pool and the lots must stay untouched until the lots are created.
 */
#include "stickers/sticker_scan.h"

#include "detection/lot_stickers_api.h"
#include "stickers/sticker_code_reader.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/records.h"
#include "support/sticker_photos.h"
#include "support/temp_dir.h"
#include "unit/detection/fake_transport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace gavelry {
namespace {

using nlohmann::json;

// Small photos, made once: a QR sticker per number, and one plain photo.
const std::string &stickerPhoto(const std::string &number) {
  // Kept for the whole test program, so a photo is drawn once per number. The reference that is
  // returned stays valid because a std::map does not move its entries when others are added.
  static std::map<std::string, std::string> made;
  // try_emplace adds an empty entry for a new number and leaves a known one alone; fresh tells
  // whether the photo still has to be drawn.
  auto [at, fresh] = made.try_emplace(number);
  if (fresh) {
    StickerPhotoPlan plan;
    plan.text = "LOT " + number;
    plan.printed = number;
    plan.angle = 10;
    plan.width = 800;
    plan.height = 600;
    plan.codeShare = 0.3;
    at->second = makeStickerPhoto(plan);
  }
  return at->second;
}

const std::string &plainPhoto() {
  static const std::string made = makePlainPhoto(800, 600, 3);
  return made;
}

// Holds a batch and a scan wired to fakes. A test normally calls givePool() first, then
// makeScan(), then opens the scan: the listener is added in makeScan(), so the counts in announced
// leave out the changes made while setting up.
class StickerScanTest : public ::testing::Test {
protected:
  // One token per pool photo: "." a plain photo, "S<n>" a sticker of lot n.
  // Photo i has the id "p<i>".
  void givePool(const std::string &tokens) {
    std::istringstream in(tokens);
    std::string token;
    std::vector<PoolImage> pool;
    while (in >> token) {
      PoolImage image = photo("p" + std::to_string(pool.size()));
      // The bytes go under the photo's file key, where the fetch function in makeScan() looks them
      // up. "S101" loses its first letter and gives the sticker photo for "101".
      files[image.file.key] = token == "." ? plainPhoto() : stickerPhoto(token.substr(1));
      pool.push_back(std::move(image));
    }
    // Replaces the whole list in one update, whatever the pool held before.
    state.updatePool([&pool](std::vector<PoolImage> &list) { list = pool; });
  }

  void makeScan(bool withService) {
    scan = std::make_unique<StickerScan>(
        state, loop, workers,
        [this](const PhotoFile &file, std::function<void(Result<std::string>)> done) {
          // Counted before the hold is checked, so fetches that are held back count as well.
          ++fetched;
          if (holdFetches) {
            // The callback is kept for the test to call, which leaves the read in flight for as
            // long as the test needs.
            held.push_back(std::move(done));
            return;
          }
          const auto found = files.find(file.key);
          Result<std::string> bytes = found == files.end()
                                          ? Result<std::string>(Error{"no such photo"})
                                          : Result<std::string>(found->second);
          // The result is posted to the loop and not handed over on the spot, so the scan is not
          // called back while it is still inside its own fetch call.
          loop.post([done = std::move(done), bytes]() mutable { done(std::move(bytes)); });
        },
        [](const std::string &bytes) { return readStickerCode(bytes); }, ids, preferences,
        [this, withService]() -> DetectionClient * { return withService ? &client : nullptr; });
    state.addListener([this](StateField field) {
      // operator[] starts a missing count at 0, so a test can also ask for a field that was never
      // announced.
      ++announced[field];
      if (field == StateField::StickerScan) phases.push_back(state.stickerScan().phase);
    });
  }

  bool reviewed() { return state.stickerScan().phase == StickerScanPhase::Review; }

  std::vector<std::string> poolIds() const {
    std::vector<std::string> inPool;
    for (const auto &image : state.pool())
      inPool.push_back(image.id);
    return inPool;
  }

  // The order of these members matters. preferences is built from dir, log and loop, and client
  // from transport, so those come first. Destruction runs the other way round, so scan goes before
  // the state, loop and preferences it was given.
  ManualLoop loop;
  BatchState state;
  RecordIdSource ids{7};
  TempDir dir;
  MemoryLogger log;
  PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
  FakeTransport transport;
  DetectionClient client{transport, DetectionConfig{"http://127.0.0.1:9", std::nullopt, {}}};
  std::map<std::string, std::string> files;
  bool holdFetches = false;
  int fetched = 0;
  std::vector<std::function<void(Result<std::string>)>> held;
  std::map<StateField, int> announced;
  std::vector<StickerScanPhase> phases;
  std::unique_ptr<StickerScan> scan;
  WorkerPool workers{2}; // last: stops before the scan goes
};

TEST_F(StickerScanTest, ReadsThePoolInOrderAndProposesTheLots) {
  givePool(". . S101 . S102 . .");
  makeScan(false);
  scan->open(); // no service: the scan starts at once
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::Reading);
  // The total covers the whole pool, plain photos included, and is known as soon as reading
  // starts.
  EXPECT_EQ(state.stickerScan().total, 7);
  // Reading happens on the workers, so the loop has to be run until their results are back and the
  // review is open.
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));

  const StickerProposal &proposal = state.stickerScan().proposal;
  ASSERT_EQ(proposal.lots.size(), 2u);
  EXPECT_EQ(proposal.lots[0].lotNumber, "101");
  EXPECT_EQ(proposal.lots[0].photoIds, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(proposal.lots[1].lotNumber, "102");
  EXPECT_EQ(proposal.lots[1].photoIds, (std::vector<std::string>{"p3", "p4"}));
  // p5 and p6 come after the last sticker, so they are in no lot.
  EXPECT_EQ(proposal.trailingPhotos, 2u);
  EXPECT_FALSE(state.stickerScan().serviceAvailable);
  // Nothing changed in the batch while reading.
  EXPECT_EQ(announced[StateField::Pool], 0);
  EXPECT_EQ(announced[StateField::Lots], 0);
  EXPECT_EQ(poolIds().size(), 7u);
}

TEST_F(StickerScanTest, CreatingTheLotsIsOneUpdateOfThePoolAndOneOfTheLots) {
  givePool(". S101 . . S102 .");
  AppSettings settings;
  settings.sellerCode = "ABC";
  state.setSettings(settings);
  // Done before makeScan(), so this update is not in the counts checked below.
  state.updateLots([](std::vector<Lot> &lots) {
    Lot lot;
    lot.id = "old";
    lot.lotNumber = "1";
    lots.push_back(lot);
  });
  makeScan(false);
  scan->open();
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  scan->createLots();

  // Two lots were made, yet the pool and the lots each change once: listeners do not see a state
  // with half the lots created.
  EXPECT_EQ(announced[StateField::Pool], 1);
  EXPECT_EQ(announced[StateField::Lots], 1);
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::None);
  // The first lot took p0 and p1 and the second p2 to p4. The photo after the last sticker stays
  // in the pool.
  EXPECT_EQ(poolIds(), (std::vector<std::string>{"p5"}));
  const auto &lots = state.lots();
  ASSERT_EQ(lots.size(), 3u);
  // New lots are added after the existing ones, in the order of their stickers.
  EXPECT_EQ(lots[0].id, "old");
  EXPECT_EQ(lots[1].lotNumber, "101");
  EXPECT_EQ(lots[1].images.size(), 2u);
  EXPECT_EQ(lots[2].lotNumber, "102");
  EXPECT_EQ(lots[2].images.size(), 3u);
  EXPECT_EQ(lots[2].images.back().id, "p4");
  for (const Lot *lot : {&lots[1], &lots[2]}) {
    EXPECT_EQ(lot->title, "Draft Lot");
    EXPECT_EQ(lot->description, "Pending image detection...");
    EXPECT_EQ(lot->sellerCode, "ABC");
    EXPECT_EQ(lot->status, LotStatus::Draft);
  }
}

TEST_F(StickerScanTest, CancelDuringTheScanStopsItAndChangesNothing) {
  givePool(". S101 . . . . . . S102 .");
  makeScan(false);
  holdFetches = true;
  scan->open();
  // open() fills all the places for reads at once. With the fetches held back, none becomes free,
  // so the scan stands still at a known point.
  ASSERT_EQ(held.size(), static_cast<std::size_t>(StickerScan::kReadsAtOnce));
  scan->cancel();
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::None);

  // The photos in flight come back after the cancel: nothing more is read.
  for (auto &done : held)
    done(files["p1"]);
  // The condition is never true, so the loop runs for the full 300 ms. A read started by mistake
  // after the cancel gets time to show up in fetched.
  loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(fetched, StickerScan::kReadsAtOnce);
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::None);
  EXPECT_EQ(announced[StateField::Pool], 0);
  EXPECT_EQ(announced[StateField::Lots], 0);
  EXPECT_TRUE(state.lots().empty());
  scan->createLots(); // no review open: nothing
  EXPECT_TRUE(state.lots().empty());
}

TEST_F(StickerScanTest, StickerPhotosCanStayInThePoolAndTheChoiceIsRemembered) {
  givePool(". S101 . S102 .");
  makeScan(false);
  scan->open();
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  EXPECT_FALSE(state.stickerScan().leaveStickersInPool);
  scan->setLeaveStickersInPool(true);
  EXPECT_TRUE(state.stickerScan().leaveStickersInPool);
  EXPECT_EQ(preferences.get(kLeaveStickersInPoolKey), "true");
  // The choice is applied to the open review at once: the first lot drops its sticker photo p1 and
  // keeps p0, without a new scan.
  EXPECT_EQ(state.stickerScan().proposal.lots[0].photoIds, (std::vector<std::string>{"p0"}));

  scan->createLots();
  // The stickers p1 and p3 stay along with the trailing p4, in their old order.
  EXPECT_EQ(poolIds(), (std::vector<std::string>{"p1", "p3", "p4"}));
  ASSERT_EQ(state.lots().size(), 2u);
  EXPECT_EQ(state.lots()[1].images.size(), 1u);
  EXPECT_EQ(state.lots()[1].lotNumber, "102");
}

TEST_F(StickerScanTest, PhotosThatCannotBeReadAreCountedAndStayInTheirRun) {
  givePool(". . S101 .");
  // This photo fails by its mark alone, and p1 below fails because its bytes cannot be fetched.
  // Both ways lead to the same count.
  state.updatePool([](std::vector<PoolImage> &pool) { pool[0].isPicture = false; });
  files.erase("p1"); // its bytes are gone from the store
  makeScan(false);
  scan->open();
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  const StickerProposal &proposal = state.stickerScan().proposal;
  EXPECT_EQ(proposal.unreadablePhotos, 2u);
  ASSERT_EQ(proposal.lots.size(), 1u);
  // p0 and p1 could not be read but still lie before the sticker p2, so all three go into its lot.
  EXPECT_EQ(proposal.lots[0].photoIds.size(), 3u);
  EXPECT_EQ(fetched, 3); // the photo that is no picture is not fetched
}

TEST_F(StickerScanTest, NoStickerFoundChangesNothing) {
  givePool(". . .");
  makeScan(false);
  scan->open();
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  EXPECT_TRUE(state.stickerScan().proposal.lots.empty());
  EXPECT_EQ(state.stickerScan().proposal.photosScanned, 3u);
  // A review without lots can still be confirmed. It must not announce a change of the pool or the
  // lots when there is none.
  scan->createLots();
  EXPECT_EQ(announced[StateField::Pool], 0);
  EXPECT_EQ(announced[StateField::Lots], 0);
  EXPECT_EQ(poolIds().size(), 3u);
}

TEST_F(StickerScanTest, OpensOnlyWithPhotosAndNoIntake) {
  makeScan(false);
  // The pool is still empty here, so there is nothing to scan.
  scan->open();
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::None);
  givePool(". S1");
  // Now there are photos, but an intake is under way and could still change the pool, so the scan
  // stays closed.
  state.setIntakeStatus({true, {0, 3}});
  scan->open();
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::None);
  EXPECT_EQ(fetched, 0);
}

TEST_F(StickerScanTest, WithAServiceTheWindowAsksFirstAndThePrintedNumbersAreRead) {
  givePool(". . . S5");
  makeScan(true);
  scan->open();
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::Choosing);
  EXPECT_TRUE(state.stickerScan().serviceAvailable);
  // Opening just shows the choice; no photo is fetched before start().
  EXPECT_EQ(fetched, 0);

  // true asks for the service too. It is called after the codes are read, since just the photos
  // without a code are sent.
  scan->start(true);
  ASSERT_TRUE(loop.runUntil([this] { return !transport.sent.empty(); }));
  EXPECT_EQ(state.stickerScan().phase, StickerScanPhase::AskingService);
  const auto &sent = transport.sent[0];
  EXPECT_EQ(sent.request.url, "http://127.0.0.1:9" + std::string(kReadLotStickersPath));
  const json images = sent.json()["images"];
  // The sticker p3 was read from its code, so three of the four photos go out.
  ASSERT_EQ(images.size(), 3u); // the photos without a code, in pool order
  EXPECT_TRUE(images[0].get<std::string>().starts_with("data:image/jpeg;base64,"));

  // The index counts the images sent, not the pool's photos; here both give p1. The answered text
  // is cleaned like a code's text, so "LOT 4" becomes "4".
  transport.answerJson(0, 200, {{"stickers", {{{"index", 1}, {"lotNumber", "LOT 4"}}}}});
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  const auto &lots = state.stickerScan().proposal.lots;
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(lots[0].lotNumber, "4");
  // p1 now counts as a sticker and closes a run with p0, which leaves p2 and p3 for lot 5.
  EXPECT_EQ(lots[0].photoIds, (std::vector<std::string>{"p0", "p1"}));
  EXPECT_EQ(lots[1].lotNumber, "5");
  EXPECT_FALSE(state.stickerScan().proposal.serviceProblem);
}

TEST_F(StickerScanTest, AFailingServiceLeavesTheCodesProposal) {
  givePool(". S5 .");
  makeScan(true);
  scan->open();
  scan->start(true);
  ASSERT_TRUE(loop.runUntil([this] { return !transport.sent.empty(); }));
  transport.fail(0, "Could not connect");
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  const StickerProposal &proposal = state.stickerScan().proposal;
  // A failed request does not fail the scan: the review opens with what the codes gave, and the
  // message travels with the proposal.
  EXPECT_EQ(proposal.serviceProblem, "Could not connect");
  ASSERT_EQ(proposal.lots.size(), 1u);
  EXPECT_EQ(proposal.lots[0].lotNumber, "5");
}

TEST_F(StickerScanTest, WithoutTheTickTheServiceIsNotAsked) {
  givePool(". S5 .");
  makeScan(true);
  scan->open();
  // The service is available here but not wanted, so the scan goes from reading straight to the
  // review.
  scan->start(false);
  ASSERT_TRUE(loop.runUntil([this] { return reviewed(); }));
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(state.stickerScan().proposal.lots.size(), 1u);
}

} // namespace
} // namespace gavelry
