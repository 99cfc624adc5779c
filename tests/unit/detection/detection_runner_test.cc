/*
 * Drives the detection runner over a real batch store, worker pool and batch state, while the test
 * itself answers the requests. A test stores photos, adds lots and starts a run, then turns the
 * loop until the photos have been read and the requests appear. Photos are prepared on two threads
 * and may be ready in any order, so requests are matched to lots by their first photo and not by
 * position. Answers and failures then land in the lots, where status, texts and the recorded error
 * are checked, along with how many requests a run keeps going at once.
 */
#include "detection/detection_runner.h"

#include "detection/data_url.h"
#include "detection/detection_client.h"
#include "detection/detection_rules.h"
#include "fake_transport.h"
#include "support/manual_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <map>

namespace gavelry {
namespace {

using nlohmann::json;

// A JPEG of the given size; `seed` makes its bytes differ from its siblings'.
std::string jpeg(int width, int height, int seed) {
  // The seed shifts the mean brightness, 100 for the first photo, 101 for the second and so on.
  // Telling lots apart by their first photo depends on no two photos having the same bytes.
  VipsImage *noise = nullptr;
  EXPECT_EQ(vips_gaussnoise(&noise, width, height, "mean", 100.0 + seed, nullptr), 0);
  void *buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_jpegsave_buffer(noise, &buffer, &length, "Q", 80, nullptr), 0);
  // The encoded bytes are in a buffer of their own, so the image can go first. That buffer comes
  // from GLib's allocator and must be given back with g_free once the string has its copy.
  g_object_unref(noise);
  std::string bytes(static_cast<const char *>(buffer), length);
  g_free(buffer);
  return bytes;
}

json answer(const std::string &title, const std::string &description = "Described") {
  return {{"title", title}, {"description", description}};
}

struct RunnerFixture : ::testing::Test {
  // Members are destroyed from last to first, so the runner goes before the client, store,
  // workers, loop and state it was built on. Keep it below them when adding members.
  TempDir dir;
  ManualLoop loop;
  BatchState state;
  WorkerPool workers{2};
  BatchStore store{dir.path() / "batch.sqlite3", loop};
  FakeTransport transport;
  DetectionClient client{transport, {"https://detect.example.com", std::nullopt, {}}};
  DetectionRunner runner{state, loop, workers, store, client};
  // Holds what was stored under each file key, so a test can work out what a request should carry.
  // Its size also serves as the seed of the next photo, which is why each photo needs a key of its
  // own.
  std::map<std::string, std::string> bytesByKey;

  // A photo record whose bytes are in the store (small: sent as they are).
  PoolImage photo(const std::string &id, int width = 64, int height = 48) {
    PoolImage image;
    image.id = id;
    image.name = id + ".jpg";
    std::string bytes = jpeg(width, height, static_cast<int>(bytesByKey.size()));
    image.file = {image.name, static_cast<std::int64_t>(bytes.size()), "image/jpeg", "key-" + id};
    bytesByKey[image.file.key] = bytes;
    bool stored = false;
    store.put({image.file.key, image.name, image.file.size, "image/jpeg", bytes, "", ""},
              [&stored](Status status) {
                EXPECT_TRUE(status.ok());
                stored = true;
              });
    // The callback writes to a local variable, so it has to run before this function returns.
    // Waiting here also means that a run started later finds the bytes in the store.
    EXPECT_TRUE(loop.runUntil([&stored] { return stored; }));
    return image;
  }

  // Right just for photos small enough to be sent unchanged, such as the default 64 by 48. A
  // larger one is encoded again on its way out and would not match.
  std::string ownDataUrl(const PoolImage &image) {
    return toDataUrl({"image/jpeg", bytesByKey.at(image.file.key)});
  }

  void addLot(const std::string &id, std::vector<PoolImage> images = {},
              LotStatus status = LotStatus::Draft, std::string title = "Draft Lot") {
    state.updateLots([&](std::vector<Lot> &lots) {
      Lot lot;
      lot.id = id;
      lot.lotNumber = std::to_string(lots.size() + 1);
      lot.title = std::move(title);
      // Marks a description nobody typed. A failure overwrites this text with its reason, while a
      // typed description is left alone, so tests about typed text must replace it first.
      lot.description = "Pending image detection...";
      lot.images = std::move(images);
      lot.status = status;
      lots.push_back(std::move(lot));
    });
  }

  // Lots named L1..Ln, each with one photo.
  void addLots(int count) {
    for (int i = 1; i <= count; ++i)
      addLot("L" + std::to_string(i), {photo("p" + std::to_string(i))});
  }

  const Lot &lot(const std::string &id) {
    // The result refers into the state's own list. Tests ask for it again after an update instead
    // of holding it across one, since adding or erasing lots can move the elements.
    const auto &lots = state.lots();
    const auto found = std::find_if(lots.begin(), lots.end(), [&](auto &l) { return l.id == id; });
    EXPECT_NE(found, lots.end()) << id;
    return *found;
  }

  // Waits for the photos of running lots to be read and scaled until
  // `count` requests have been sent in all.
  void waitForRequests(std::size_t count) {
    // The count covers the whole test, answered requests included. The wait ends as soon as enough
    // have been sent; the extra turn of the loop then lets a surplus request show itself, and the
    // exact comparison catches it.
    ASSERT_TRUE(loop.runUntil([&] { return transport.sent.size() >= count; }))
        << transport.sent.size() << " requests";
    loop.runPending();
    EXPECT_EQ(transport.sent.size(), count);
  }

  // The lot a request was sent for, known by its first photo.
  std::string lotOfRequest(std::size_t index) {
    // The comparison uses the lot's present first photo, not the one it had when the run began.
    // Once a lot is deleted or its first photo changes, its request is reported as "?", so tests
    // that delete a lot look up its index beforehand.
    const std::string first = transport.sent.at(index).json()["images"][0];
    for (const auto &each : state.lots()) {
      if (!each.images.empty() && ownDataUrl(each.images[0]) == first) return each.id;
    }
    return "?";
  }

  // The request in flight for the lot.
  std::size_t requestOf(const std::string &lotId) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < transport.sent.size(); ++i) {
      // An answered request has an empty callback and is passed over, so a lot that ran twice is
      // matched to its newer request alone.
      if (transport.sent[i].done && lotOfRequest(i) == lotId) {
        EXPECT_FALSE(found) << "two requests in flight for " << lotId;
        found = i;
      }
    }
    EXPECT_TRUE(found) << "no request in flight for " << lotId;
    // When nothing was found this is one past the end, so the transport's checked access throws
    // instead of another lot's request being answered.
    return found.value_or(transport.sent.size());
  }

  void answerLot(const std::string &lotId, int status, const json &body) {
    transport.answerJson(requestOf(lotId), status, body);
  }

  // The lots of the requests sent so far, sorted: photos of lots started
  // together may be ready in any order.
  std::vector<std::string> sentLots() {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < transport.sent.size(); ++i)
      ids.push_back(lotOfRequest(i));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(RunnerFixture, SendsThePhotosInOrderAndWritesTheAnswerIntoTheCurrentLot) {
  const PoolImage a = photo("a"), b = photo("b"), c = photo("c");
  addLot("L1", {a, b, c});
  runner.runDetection("L1");
  // The status changes before the call returns and before the loop has turned. That early mark is
  // what keeps a second start, or the run-all button, from taking the same lot again.
  EXPECT_EQ(lot("L1").status, LotStatus::Generating);
  EXPECT_FALSE(needsDetection(lot("L1")));

  waitForRequests(1);
  EXPECT_EQ(transport.sent[0].json()["images"],
            json({ownDataUrl(a), ownDataUrl(b), ownDataUrl(c)}));

  // The user edits other members meanwhile; they survive the answer.
  state.updateLots([](std::vector<Lot> &lots) {
    lots[0].sellerCode = "ZED";
    lots[0].shippingAvailable = false;
    lots[0].presaleEstimateMin = 40;
  });
  transport.answerJson(0, 200, answer("Brass Carriage Clock", "A clock."));
  // The answer is merged into the lot as it stands now: title, description and status come from
  // the run, while the three members edited in between keep the user's values.
  const Lot &done = lot("L1");
  EXPECT_EQ(done.title, "Brass Carriage Clock");
  EXPECT_EQ(done.description, "A clock.");
  EXPECT_EQ(done.status, LotStatus::Done);
  EXPECT_EQ(done.sellerCode, "ZED");
  EXPECT_FALSE(done.shippingAvailable);
  EXPECT_EQ(done.presaleEstimateMin, 40);
  EXPECT_FALSE(needsDetection(done));
}

TEST_F(RunnerFixture, PhotosLargerThan1200AreSentAsScaledJpegs) {
  // The longer side is brought down to 1200, a factor of one half, so 2400 by 1800 must arrive as
  // 1200 by 900. The scaled copy has new bytes, so the test decodes it and measures it instead of
  // comparing data URLs.
  const PoolImage big = photo("big", 2400, 1800);
  addLot("L1", {big});
  runner.runDetection("L1");
  waitForRequests(1);
  const std::string url = transport.sent[0].json()["images"][0];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  std::size_t length = 0;
  guchar *bytes = g_base64_decode(url.c_str() + prefix.size(), &length);
  VipsImage *image = vips_image_new_from_buffer(bytes, length, "", nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(vips_image_get_width(image), 1200);
  EXPECT_EQ(vips_image_get_height(image), 900);
  // libvips reads from the given memory without copying it, so the image has to be released before
  // the bytes under it are freed.
  g_object_unref(image);
  g_free(bytes);
}

TEST_F(RunnerFixture, ALotWithoutPhotosIsSentWithAnEmptyList) {
  addLot("L1");
  addLot("L2");
  runner.runDetection("L1");
  runner.runDetection("L2");
  // With no photos to read, both requests go out during the calls above, without a turn of the
  // loop. Their order is therefore fixed, and the answers can use indexes 0 and 1.
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[0].json(), json({{"images", json::array()}}));
  transport.answerJson(0, 200, answer("Empty lot"));
  transport.answerJson(1, 422, json{{"error", "No images supplied"}});
  EXPECT_EQ(lot("L1").status, LotStatus::Done);
  EXPECT_EQ(lot("L2").status, LotStatus::Error);
  EXPECT_EQ(lot("L2").description, "No images supplied");
  EXPECT_EQ(lot("L2").title, "Draft Lot") << "a failure leaves the title";
}

TEST_F(RunnerFixture, TenLotsWithTheThirdFailing) {
  addLots(10);
  runner.runDetectionOnAll();
  // Four requests go out at first, and each ended lot lets one more start: round 1 expects 4,
  // round 2 expects 5, round 7 expects 10, and the count stays there. L3's failure must free its
  // place like a success, or round 4 would wait for a seventh request in vain.
  for (int i = 1; i <= 10; ++i) {
    // Each lot after the fourth starts only when one before it has ended.
    waitForRequests(std::min(i + 3, 10));
    EXPECT_LE(transport.inFlight(), 4u);
    const std::string id = "L" + std::to_string(i);
    if (id == "L3") {
      answerLot(id, 500, json{{"error", "Model overloaded"}, {"code", "BUSY"}});
    } else {
      answerLot(id, 200, answer("Title of " + id));
    }
  }
  // The ids are sorted as text, which puts L10 between L1 and L2.
  EXPECT_EQ(sentLots(), (std::vector<std::string>{"L1", "L10", "L2", "L3", "L4", "L5", "L6", "L7",
                                                  "L8", "L9"}));
  for (const Lot &each : state.lots()) {
    if (each.id == "L3") continue;
    EXPECT_EQ(each.status, LotStatus::Done) << each.id;
    EXPECT_EQ(each.title, "Title of " + each.id);
  }
  EXPECT_EQ(lot("L3").status, LotStatus::Error);
  EXPECT_EQ(lot("L3").description, "Model overloaded");
  EXPECT_EQ(runAllButton(state.lots()), (RunAllButton{true, false, "Retry Errors & Run Drafts"}));
}

TEST_F(RunnerFixture, FiveLotsFourAtOnceAndTheButtonThroughTheRun) {
  addLots(5);
  EXPECT_EQ(runAllButton(state.lots()),
            (RunAllButton{true, false, "Run Image Detection on All Drafts"}));

  runner.runDetectionOnAll();
  EXPECT_EQ(runAllButton(state.lots()), (RunAllButton{true, true, "Generating..."}))
      << "L5 still needs detection";
  waitForRequests(4);
  EXPECT_EQ(sentLots(), (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
  // A lot waiting for a place keeps its Draft status. It therefore still counts as due, which
  // keeps the button in view, though disabled, while the first four run.
  EXPECT_EQ(lot("L5").status, LotStatus::Draft);

  answerLot("L1", 200, answer("One"));
  // The fifth starts as the first ends: nothing needs detection any more.
  EXPECT_EQ(lot("L5").status, LotStatus::Generating);
  EXPECT_FALSE(runAllButton(state.lots()).shown);
  waitForRequests(5);

  // An empty body carries no error text, so the message is built from the status. L2 is due again
  // at once, so the button comes back while L3, L4 and L5 are still generating, and offers the
  // retry once they have ended.
  transport.answer(requestOf("L2"), 503, "");
  EXPECT_EQ(runAllButton(state.lots()), (RunAllButton{true, true, "Generating..."}));
  for (const char *id : {"L3", "L4", "L5"})
    answerLot(id, 200, answer(std::string("Title of ") + id));
  EXPECT_EQ(lot("L2").description, "Request failed with status 503");
  EXPECT_EQ(runAllButton(state.lots()), (RunAllButton{true, false, "Retry Errors & Run Drafts"}));

  // The retry runs the failed lot alone.
  runner.runDetectionOnAll();
  waitForRequests(6);
  answerLot("L2", 200, answer("Two"));
  EXPECT_FALSE(runAllButton(state.lots()).shown);
}

TEST_F(RunnerFixture, ADeletedLotsAnswerIsDropped) {
  addLots(2);
  runner.runDetectionOnAll();
  waitForRequests(2);
  // The index is taken while L1 still exists; after the erase its request could no longer be
  // traced to a lot.
  const std::size_t first = requestOf("L1");
  state.updateLots([](std::vector<Lot> &lots) { lots.erase(lots.begin()); });
  // Comparing the whole list shows both that the deleted lot is not brought back and that the
  // answer does not land in L2, which has moved into its position.
  const std::vector<Lot> before = state.lots();
  transport.answerJson(first, 200, answer("Gone"));
  EXPECT_EQ(state.lots(), before);
  answerLot("L2", 200, answer("Two"));
  EXPECT_EQ(lot("L2").status, LotStatus::Done);
}

TEST_F(RunnerFixture, StartingANewBatchDropsWaitingLotsAndAnswersOnTheirWay) {
  addLots(6);
  runner.runDetectionOnAll();
  waitForRequests(4);

  // Four lots are in flight here and two are waiting. The drop empties the queue, but requests 0
  // to 3 remain open in the transport, so the test can still end them late, one with an answer and
  // one with a failure.
  runner.dropRuns();
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  transport.answerJson(0, 200, answer("Late"));
  transport.fail(1, "Late failure");
  EXPECT_TRUE(state.lots().empty());

  // The next batch starts four at once, not behind the dropped requests.
  for (int i = 1; i <= 5; ++i)
    addLot("N" + std::to_string(i), {photo("n" + std::to_string(i))});
  runner.runDetectionOnAll();
  // Eight is the four old requests plus four new ones, although two of the old ones are still
  // open. N5 waits until N1 ends and then becomes the ninth.
  waitForRequests(8);
  transport.answerJson(2, 200, answer("Late"));
  EXPECT_EQ(transport.sent.size(), 8u) << "a dropped answer starts nothing";
  answerLot("N1", 200, answer("First of new"));
  waitForRequests(9);
}

TEST_F(RunnerFixture, PhotosChangedDuringARunDoNotChangeItsRequest) {
  const PoolImage a = photo("a"), b = photo("b"), c = photo("c");
  addLot("L1", {a, b});
  runner.runDetection("L1");
  // Before the photos are read: one removed, one added.
  state.updateLots([&c](std::vector<Lot> &lots) {
    lots[0].images.erase(lots[0].images.begin());
    lots[0].images.push_back(c);
  });
  waitForRequests(1);
  // The list of photos is fixed when the run starts, so the request holds a and b. The answer
  // leaves the photos alone, so the lot keeps the user's edit, b and c.
  EXPECT_EQ(transport.sent[0].json()["images"], json({ownDataUrl(a), ownDataUrl(b)}));
  transport.answerJson(0, 200, answer("Pair"));
  EXPECT_EQ(lot("L1").title, "Pair");
  EXPECT_EQ(lot("L1").images, (std::vector<PoolImage>{b, c}));
}

TEST_F(RunnerFixture, ASingleRunOfAListedLotRunsAtOnceAndTheBatchSkipsOrRepeatsIt) {
  addLots(6);
  runner.runDetectionOnAll();
  waitForRequests(4);
  runner.runDetection("L5"); // beside the four
  runner.runDetection("L6");
  // Single runs take none of the batch's four places, so six requests are open. L5 and L6 are
  // nevertheless still on the batch's waiting list.
  waitForRequests(6);
  answerLot("L5", 200, answer("Five, first time"));

  // The batch reaches L5 (done by now: run again) and L6 (generating: skipped).
  answerLot("L1", 200, answer("One"));
  answerLot("L2", 200, answer("Two"));
  // L1's end brings the batch to L5, which is Done and is sent again as the seventh request. L2's
  // end brings it to L6, which is still generating and is passed over, so no eighth request
  // follows.
  waitForRequests(7);
  EXPECT_EQ(lotOfRequest(6), "L5");
  for (const char *id : {"L3", "L4", "L6", "L5"})
    answerLot(id, 200, answer(std::string("Title of ") + id));
  loop.runPending();
  EXPECT_EQ(transport.sent.size(), 7u);
  EXPECT_EQ(lot("L5").title, "Title of L5");
  EXPECT_EQ(lot("L6").title, "Title of L6");
  EXPECT_FALSE(runAllButton(state.lots()).shown);
}

TEST_F(RunnerFixture, AGeneratingLotIsNotRunTwice) {
  addLots(1);
  runner.runDetection("L1");
  runner.runDetection("L1");
  runner.runDetectionOnAll();
  // Three starts give one request: the first marks the lot Generating, the second finds it so, and
  // the run over all lots finds nothing due. An unknown id below starts nothing either.
  waitForRequests(1);
  runner.runDetection("missing");
  loop.runPending();
  EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(RunnerFixture, PhotosThatCannotBeReadFailTheLotWithoutARequest) {
  PoolImage noRow = photo("x");
  // The bytes stay stored under the photo's first key; changing the key in the record alone makes
  // the lookup miss.
  noRow.file.key = "not-in-the-store";
  PoolImage noKey = photo("y");
  noKey.file.key.clear();
  PoolImage empty;
  empty.id = "e";
  empty.file = {"e.jpg", 0, "image/jpeg", "key-e"};
  bool stored = false;
  // This row exists but holds no bytes, which has to be told apart from a missing row and gets a
  // message of its own.
  store.put({"key-e", "e.jpg", 0, "image/jpeg", "", "", ""}, [&stored](Status) { stored = true; });
  ASSERT_TRUE(loop.runUntil([&stored] { return stored; }));

  // One readable photo does not save the lot. It fails as a whole instead of being sent with part
  // of its photos.
  addLot("L1", {photo("ok"), noRow});
  addLot("L2", {noKey});
  addLot("L3", {empty});
  runner.runDetectionOnAll();
  // No request will come that could be waited for, so the test waits until no lot is Generating
  // any more.
  ASSERT_TRUE(loop.runUntil([this] {
    return std::none_of(state.lots().begin(), state.lots().end(),
                        [](const Lot &l) { return l.status == LotStatus::Generating; });
  }));
  EXPECT_TRUE(transport.sent.empty());
  // Said in this program's words, naming the photo.
  EXPECT_EQ(lot("L1").detectionError, "The batch no longer holds the file of photo \"x.jpg\"");
  EXPECT_EQ(lot("L2").detectionError, "The batch no longer holds the file of photo \"y.jpg\"");
  EXPECT_EQ(lot("L3").detectionError, "The file of photo \"e.jpg\" is empty");
  for (const Lot &each : state.lots())
    EXPECT_EQ(each.description, each.detectionError) << "still the draft's description";
  for (const Lot &each : state.lots())
    EXPECT_EQ(each.status, LotStatus::Error) << each.id;
}

TEST_F(RunnerFixture, ATransportFailureEndsTheLotWithItsMessage) {
  addLots(1);
  runner.runDetection("L1");
  waitForRequests(1);
  transport.fail(0, "The image-detection service did not answer: nothing was received for 120 "
                    "seconds");
  EXPECT_EQ(lot("L1").status, LotStatus::Error);
  EXPECT_EQ(lot("L1").description,
            "The image-detection service did not answer: nothing was received for 120 seconds");
}

// What a failure or an unusable answer does to a lot whose title and
// description the user typed: nothing but the error on the card.
struct KeptCase {
  const char *name;
  // Called once after each of the two runs, so it must pick its request by position from the end
  // and not by a fixed index.
  std::function<void(FakeTransport &)> end; // ends the newest request
  std::string error;
};

class TypedTextIsKept : public RunnerFixture, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(TypedTextIsKept, ThroughAFailedRun) {
  addLot("typed", {photo("a")});
  addLot("draft", {photo("b")});
  state.updateLots([](std::vector<Lot> &lots) {
    lots[0].title = "Victorian brass clock";
    lots[0].description = "Hand-written: Victorian brass clock, key wound, runs.";
  });
  // The two lots run one after the other. Each time, the newest request belongs to the lot just
  // started, and the same ending can be applied to both.
  runner.runDetection("typed");
  waitForRequests(1);
  GetParam().end(transport);
  runner.runDetection("draft");
  waitForRequests(2);
  GetParam().end(transport);

  const Lot &typed = lot("typed");
  EXPECT_EQ(typed.status, LotStatus::Error);
  EXPECT_EQ(typed.title, "Victorian brass clock");
  EXPECT_EQ(typed.description, "Hand-written: Victorian brass clock, key wound, runs.");
  EXPECT_EQ(typed.detectionError, GetParam().error);
  EXPECT_TRUE(needsDetection(typed));

  // A description nobody typed shows the reason, as before.
  const Lot &draft = lot("draft");
  EXPECT_EQ(draft.status, LotStatus::Error);
  EXPECT_EQ(draft.title, "Draft Lot");
  EXPECT_EQ(draft.description, GetParam().error);
  EXPECT_EQ(draft.detectionError, GetParam().error);
}

// Needs at least one request sent, since the index is counted back from the size of the list.
void endLast(FakeTransport &transport, int status, const std::string &body) {
  transport.answer(transport.sent.size() - 1, status, body);
}

// The rows' names become test names, so each must be unique and made of letters, digits or
// underscores. The gateway row has a body that is not JSON, which leads to the message built from
// the status.
INSTANTIATE_TEST_SUITE_P(
    DetectionRunner, TypedTextIsKept,
    ::testing::Values(
        KeptCase{"ServiceError",
                 [](FakeTransport &fake) {
                   endLast(fake, 503, json{{"error", "Model overloaded"}}.dump());
                 },
                 "Model overloaded"},
        KeptCase{"GatewayPage", [](FakeTransport &fake) { endLast(fake, 502, "<html>Bad</html>"); },
                 "Request failed with status 502"},
        KeptCase{"TransportFailure",
                 [](FakeTransport &fake) {
                   fake.fail(fake.sent.size() - 1, "The answer was larger than 4 MiB and was refused");
                 },
                 "The answer was larger than 4 MiB and was refused"},
        KeptCase{"SuccessWithWrongTypes",
                 [](FakeTransport &fake) {
                   // The JSON library turns the outer pairs into an object but {1, 2} into an
                   // array, so neither member is a string. Without a usable title, even status 200
                   // counts as a failure.
                   endLast(fake, 200, json{{"title", 7}, {"description", {1, 2}}}.dump());
                 },
                 std::string(kNoTitleMessage)},
        KeptCase{"SuccessWithoutTitle",
                 [](FakeTransport &fake) {
                   // A good description does not make up for a missing title: the lot fails and
                   // the description from the answer is not used.
                   endLast(fake, 200, json{{"description", "A clock"}}.dump());
                 },
                 std::string(kNoTitleMessage)}),
    [](const auto &test) { return test.param.name; });

TEST_F(RunnerFixture, TheFailureIsKeptUntilDetectedAgainOrEdited) {
  addLots(3);
  runner.runDetectionOnAll();
  waitForRequests(3);
  for (const char *id : {"L1", "L2", "L3"})
    answerLot(id, 500, json{{"error", "Model overloaded"}});
  for (const Lot &each : state.lots())
    ASSERT_EQ(each.detectionError, "Model overloaded") << each.id;

  // Editing the lot number or shipping is not dealing with the failure.
  state.updateLots([](std::vector<Lot> &lots) { lots[0].lotNumber = "99"; });
  EXPECT_EQ(lot("L1").detectionError, "Model overloaded");

  // Detected again: cleared while it runs; a new failure replaces the
  // reason, also in a description that only held the last reason.
  runner.runDetection("L1");
  // Checked before the loop turns, so the old reason goes when the run starts and not when its
  // answer arrives.
  EXPECT_EQ(lot("L1").detectionError, std::nullopt);
  waitForRequests(4);
  answerLot("L1", 502, json{{"error", "Gateway down"}});
  EXPECT_EQ(lot("L1").detectionError, "Gateway down");
  EXPECT_EQ(lot("L1").description, "Gateway down");

  // Detected again with success: the answer's texts, no failure.
  runner.runDetection("L2");
  waitForRequests(5);
  answerLot("L2", 200, answer("Brass clock", "A clock."));
  EXPECT_EQ(lot("L2").detectionError, std::nullopt);
  EXPECT_EQ(lot("L2").status, LotStatus::Done);
  EXPECT_EQ(lot("L2").description, "A clock.");
}

TEST_F(RunnerFixture, AnAnswerWithoutDescriptionKeepsATypedOne) {
  addLot("typed", {photo("a")});
  addLot("draft", {photo("b")});
  state.updateLots([](std::vector<Lot> &lots) { lots[0].description = "Typed by hand"; });
  runner.runDetectionOnAll();
  waitForRequests(2);
  // A description that is absent and one that is null are treated alike. Neither is a failure:
  // typed text stays, and the draft's placeholder gives way to a fixed sentence.
  answerLot("typed", 200, json{{"title", "Clock"}});
  answerLot("draft", 200, json{{"title", "Lamp"}, {"description", nullptr}});
  EXPECT_EQ(lot("typed").title, "Clock");
  EXPECT_EQ(lot("typed").description, "Typed by hand");
  EXPECT_EQ(lot("draft").title, "Lamp");
  EXPECT_EQ(lot("draft").description, "No description provided.");
  EXPECT_EQ(lot("draft").status, LotStatus::Done);
}

TEST_F(RunnerFixture, DeletingALotInDetectionFreesItsPlaceAtOnce) {
  addLots(6);
  runner.runDetectionOnAll();
  waitForRequests(4);
  const std::size_t first = requestOf("L1");
  state.updateLots([](std::vector<Lot> &lots) { lots.erase(lots.begin()); });
  // Ends L1's part in the run while its request is still open. Of the two waiting lots L5 takes
  // the place, which leaves L6 as the one still counted at the end.
  runner.dropLot("L1");
  // L5 starts without waiting for L1's answer.
  waitForRequests(5);
  EXPECT_EQ(lotOfRequest(4), "L5");
  transport.answerJson(first, 200, answer("Gone"));
  loop.runPending();
  EXPECT_EQ(transport.sent.size(), 5u) << "the dropped answer frees no second place";
  EXPECT_EQ(runner.waitingLots(), 1u);
}

TEST_F(RunnerFixture, EachRunAllHasItsOwnFourPlaces) {
  addLots(6);
  runner.runDetectionOnAll();
  waitForRequests(4);
  EXPECT_EQ(runner.waitingLots(), 2u);
  // L5 and L6 still need detection: a second run takes them at once.
  runner.runDetectionOnAll();
  waitForRequests(6);
  // The order of the answers below matters. L1's end must come while L5 and L6 are still
  // generating, so that the first run passes over both and its waiting list empties; had they been
  // Done by then, it would have sent them again.
  EXPECT_EQ(sentLots(), (std::vector<std::string>{"L1", "L2", "L3", "L4", "L5", "L6"}));
  // The first run reaches them generating and skips them.
  for (const char *id : {"L1", "L2", "L3", "L4", "L5", "L6"})
    answerLot(id, 200, answer(std::string("Title of ") + id));
  loop.runPending();
  EXPECT_EQ(transport.sent.size(), 6u);
  EXPECT_EQ(runner.waitingLots(), 0u);
}

TEST(DetectionRunner, WithoutAServiceEveryLotSaysHowToConfigureOne) {
  TempDir dir;
  ManualLoop loop;
  BatchState state;
  WorkerPool workers{1};
  BatchStore store{dir.path() / "batch.sqlite3", loop};
  FakeTransport transport;
  // A default configuration names no service, so each lot fails during the call that starts the
  // run, with no request and no turn of the loop.
  DetectionClient client{transport, DetectionConfig{}};
  DetectionRunner runner{state, loop, workers, store, client};
  state.updateLots([](std::vector<Lot> &lots) {
    for (const char *id : {"a", "b"}) {
      lots.emplace_back();
      lots.back().id = id;
      // With the draft's placeholder in place, the failure may overwrite the description, so the
      // advice is expected there as well as in the error.
      lots.back().description = kDraftLotDescription;
    }
  });
  runner.runDetectionOnAll();
  for (const Lot &each : state.lots()) {
    EXPECT_EQ(each.status, LotStatus::Error);
    EXPECT_EQ(each.detectionError, kNotConfiguredMessage);
    EXPECT_EQ(each.description, kNotConfiguredMessage);
  }
  EXPECT_TRUE(transport.sent.empty());
}

} // namespace
} // namespace gavelry
