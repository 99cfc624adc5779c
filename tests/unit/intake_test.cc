/*
 * Runs Intake against a real batch store in a temporary directory, with two workers and a loop
 * that the tests turn by hand. Picked paths go through describePickedFiles to Intake, which stores
 * the files and adds their images to the pool or to a lot of the shared BatchState, where the
 * tests read them along with the progress and the notice. The work ends only as the loop turns, so
 * a test must run the loop until the state shows the result it waits for. Later tests drive a
 * whole session with a fake host and check the media type and duplicate key helpers directly.
 */
#include "workflow/intake.h"

#include "app/session.h"
#include "persistence_sql.h"
#include "support/fake_host.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"
#include "unit/session_harness.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fstream>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

// Writes a JPEG of the given size with some detail, so sizes differ by content.
fs::path writeJpeg(const fs::path &file, int width, int height) {
  VipsImage *noise = nullptr;
  // The noise may be computed only while vips_jpegsave pulls the pixels, so the image is released
  // after the save.
  EXPECT_EQ(vips_gaussnoise(&noise, width, height, nullptr), 0);
  EXPECT_EQ(vips_jpegsave(noise, file.c_str(), "Q", 90, nullptr), 0);
  g_object_unref(noise);
  return file;
}

std::vector<std::string> names(const std::vector<PoolImage> &images) {
  std::vector<std::string> out;
  for (const auto &image : images)
    out.push_back(image.name);
  return out;
}

// Members are built in this order and destroyed in reverse. intake is given the objects above it
// and so goes before them, and dir outlives the store whose database lies in it.
struct IntakeFixture : ::testing::Test {
  TempDir dir;
  ManualLoop loop;
  BatchState state;
  WorkerPool workers{2};
  BatchStore store{dir.path() / "batch.sqlite3", loop};
  RecordIdSource ids{7};
  Intake intake{state, loop, workers, store, ids};
  std::vector<IntakeProgress> progress;

  IntakeFixture() {
    // Keeps each progress value as it is announced, so a test can compare the whole sequence and
    // notice a step that is skipped or repeated.
    state.addListener([this](StateField field) {
      if (field == StateField::Intake) progress.push_back(state.intakeStatus().progress);
    });
  }

  fs::path photo(const std::string &name, int width = 64, int height = 48) {
    return writeJpeg(dir.path() / name, width, height);
  }

  // A failed ASSERT_TRUE returns only from this helper; the calling test goes on with its own
  // checks.
  void bulk(const std::vector<fs::path> &paths) {
    intake.bulkUpload(describePickedFiles(paths));
    // The wait relies on bulkUpload setting busy before it returns. A pick with nothing to add
    // leaves busy false, and the wait ends at once.
    ASSERT_TRUE(loop.runUntil([this] { return !state.intakeStatus().busy; }));
  }
};

TEST_F(IntakeFixture, AddsPhotosTogetherInPickOrderCountingProgress) {
  // The first photo is much larger, so it finishes last.
  const auto big = photo("big.jpg", 3000, 2000);
  const auto a = photo("a.jpg");
  const auto b = photo("b.jpg");
  bulk({big, a, b});

  EXPECT_EQ(names(state.pool()), (std::vector<std::string>{"big.jpg", "a.jpg", "b.jpg"}));
  // The pairs are photos done and photos in total: one step at the start, one for each finished
  // photo, then a reset to {0, 0}. The count follows completion in whatever order it comes, while
  // the pool above follows the pick.
  EXPECT_EQ(progress, (std::vector<IntakeProgress>{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 0}}));
  EXPECT_FALSE(state.screen().intakeNotice);

  const PoolImage &first = state.pool()[0];
  EXPECT_EQ(first.file.size, static_cast<std::int64_t>(fs::file_size(big)));
  EXPECT_EQ(first.file.type, "image/jpeg");
  EXPECT_NE(state.pool()[0].id, state.pool()[1].id);
}

TEST_F(IntakeFixture, PhotoBytesAreKeptInTheStoreNotTheChosenFile) {
  const auto a = photo("a.jpg");
  std::ifstream in(a, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  bulk({a});
  fs::remove(a);

  // Opens the same database a second time and finds the row by the key that the pool image
  // carries. The chosen file is gone by now, so the bytes can only come from the store.
  BatchDatabase database(dir.path() / "batch.sqlite3");
  auto row = database.getPhoto(state.pool()[0].file.key);
  ASSERT_TRUE(row.ok()) << row.error().message;
  ASSERT_TRUE(row.value().has_value());
  EXPECT_EQ(row.value()->bytes, bytes);
  EXPECT_EQ(row.value()->name, "a.jpg");
  EXPECT_EQ(row.value()->previewType, "image/jpeg");
  EXPECT_FALSE(row.value()->preview.empty());
}

TEST_F(IntakeFixture, SkipsFilesAlreadyInTheBatch) {
  const auto a = photo("a.jpg");
  const auto b = photo("b.jpg");
  bulk({a, b});
  // b moves into a lot: it still counts.
  state.updateLots([this](std::vector<Lot> &lots) {
    Lot lot;
    lot.id = "lot";
    lot.images.push_back(state.pool()[1]);
    lots.push_back(lot);
  });
  // b leaves the pool only after its copy is in the lot, because the update above reads it from
  // state.pool()[1].
  state.updatePool([](std::vector<PoolImage> &pool) { pool.pop_back(); });
  progress.clear();

  // Only duplicates: nothing happens at all.
  intake.bulkUpload(describePickedFiles({a, b}));
  EXPECT_FALSE(state.intakeStatus().busy);
  EXPECT_TRUE(progress.empty());

  // Same name, other size: not a duplicate. The same new file twice in one
  // pick: both added.
  fs::create_directories(dir.path() / "other");
  const auto otherA = writeJpeg(dir.path() / "other" / "a.jpg", 80, 60);
  const auto c = photo("c.jpg");
  // a is found in the pool and b in the lot, so both are dropped. The two c entries show that a
  // pick is compared with the batch and not with itself.
  bulk({a, otherA, c, c, b});
  EXPECT_EQ(names(state.pool()), (std::vector<std::string>{"a.jpg", "a.jpg", "c.jpg", "c.jpg"}));
}

TEST_F(IntakeFixture, UnreadableFilesAreSkippedAndNamed) {
  const auto a = photo("a.jpg");
  const auto gone = dir.path() / "gone.jpg";
  const auto b = photo("b.jpg");
  // gone.jpg was not created, yet it can still be described; the failure comes when the intake
  // tries to read it.
  auto picked = describePickedFiles({a, gone, b});
  // An empty pick ends at once and must leave nothing behind that disturbs the upload after it.
  bulk({});
  intake.bulkUpload(std::move(picked));
  ASSERT_TRUE(loop.runUntil([this] { return !state.intakeStatus().busy; }));

  EXPECT_EQ(names(state.pool()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(state.intakeStatus().progress, (IntakeProgress{0, 0}));
  EXPECT_EQ(state.screen().intakeNotice, "Could not read 1 photo, so it was not added: gone.jpg");
}

TEST_F(IntakeFixture, FilesThatAreNotPicturesAreAddedAndNamed) {
  const auto a = photo("a.jpg");
  const auto text = dir.path() / "notes.jpg";
  std::ofstream(text) << "not a picture";
  auto truncated = dir.path() / "cut.jpg";
  {
    std::ifstream in(photo("whole.jpg", 640, 480), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The first 200 bytes still begin like a JPEG, so looking at the opening bytes alone would
    // take this file for a picture.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 200);
  }
  bulk({text, a, truncated});

  EXPECT_EQ(names(state.pool()), (std::vector<std::string>{"notes.jpg", "a.jpg", "cut.jpg"}));
  EXPECT_FALSE(state.pool()[0].isPicture);
  EXPECT_TRUE(state.pool()[1].isPicture);
  EXPECT_FALSE(state.pool()[2].isPicture);
  // One notice covers both files, named in pick order and in the plural; the lot upload below
  // shows the singular wording.
  EXPECT_EQ(state.screen().intakeNotice,
            "2 files were added but could not be read as pictures; check them before you "
            "export: notes.jpg, cut.jpg");

  // Into a lot: added, and named the same way.
  state.updateLots([](std::vector<Lot> &lots) {
    Lot lot;
    lot.id = "lot";
    lots.push_back(lot);
  });
  std::ofstream(dir.path() / "more.jpg") << "text";
  intake.uploadToLot("lot", describePickedFiles({dir.path() / "more.jpg"}));
  ASSERT_TRUE(loop.runUntil([this] { return !state.lots()[0].images.empty(); }));
  EXPECT_FALSE(state.lots()[0].images[0].isPicture);
  EXPECT_EQ(state.screen().intakeNotice,
            "1 file was added but could not be read as a picture; check it before you export: "
            "more.jpg");
}

TEST_F(IntakeFixture, PhotosTheStoreRefusesAreNamedWithTheStoresReason) {
  ASSERT_TRUE(BatchDatabase(dir.path() / "batch.sqlite3").readKeys({}).ok()); // makes the tables
  // The trigger makes SQLite refuse b.jpg with a chosen message, so the store fails for one photo
  // while a.jpg in the same pick is saved.
  execSql(dir.path() / "batch.sqlite3",
          "CREATE TRIGGER refuse BEFORE INSERT ON photo_files "
          "WHEN new.name = 'b.jpg' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  bulk({photo("a.jpg"), photo("b.jpg"), dir.path() / "gone.jpg"});

  EXPECT_EQ(names(state.pool()), (std::vector<std::string>{"a.jpg"}));
  const std::string notice = state.screen().intakeNotice.value_or("");
  // Two kinds of failure share one notice: unreadable files come first, then those the store
  // refused, with its reason. The middle is checked in pieces, which leaves the wording around
  // SQLite's message open.
  EXPECT_TRUE(notice.starts_with("Could not read 1 photo, so it was not added: gone.jpg. "))
      << notice;
  EXPECT_NE(notice.find("The batch could not be saved ("), std::string::npos) << notice;
  EXPECT_NE(notice.find("disk is full"), std::string::npos) << notice;
  EXPECT_TRUE(notice.ends_with("so 1 photo was not added: b.jpg")) << notice;
}

TEST_F(IntakeFixture, UploadToLotAppendsInPickOrderOrAddsNothing) {
  // The status and title are set beforehand so that the test can see that adding images leaves
  // them alone.
  state.updateLots([](std::vector<Lot> &lots) {
    lots.resize(1);
    lots[0].id = "lot";
    lots[0].status = LotStatus::Done;
    lots[0].title = "Oak chair";
  });
  const auto big = photo("big.jpg", 2000, 1500);
  const auto a = photo("a.jpg");
  intake.uploadToLot("lot", describePickedFiles({big, a}));
  ASSERT_TRUE(loop.runUntil([this] { return state.lots()[0].images.size() == 2; }));
  EXPECT_EQ(names(state.lots()[0].images), (std::vector<std::string>{"big.jpg", "a.jpg"}));
  EXPECT_EQ(state.lots()[0].status, LotStatus::Done);
  EXPECT_EQ(state.lots()[0].title, "Oak chair");

  // One unreadable file: none of the pick is added, and the user is told.
  intake.uploadToLot("lot", describePickedFiles({a, dir.path() / "gone.jpg"}));
  // The notice marks the end of this upload, as the number of images is expected to stay at 2 and
  // cannot be waited for.
  ASSERT_TRUE(loop.runUntil([this] { return state.screen().intakeNotice.has_value(); }));
  EXPECT_EQ(state.lots()[0].images.size(), 2u);

  // The lot was deleted meanwhile: nothing is added anywhere.
  intake.uploadToLot("lot", describePickedFiles({a}));
  // The loop has not turned since the upload began, so the lot disappears between its start and
  // its finish.
  state.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
  // The condition is never true, so the loop turns for the full 300 ms and gives a stray addition
  // time to show. The false result is expected and not checked.
  loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(state.lots().empty());
  EXPECT_TRUE(state.pool().empty());
}

// Both uploads make six records at a time, in pick order. A record's id
// starts with the clock at its file's start, so moving the clock before any
// file finishes shows which files waited.
class IntakeLimit : public IntakeFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(IntakeLimit, MakesSixAtATimeInPickOrder) {
  const bool toLot = GetParam();
  state.updateLots([](std::vector<Lot> &lots) {
    lots.resize(1);
    lots[0].id = "lot";
  });
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(photo("p" + std::to_string(i) + ".jpg"));

  const std::string first = std::to_string(loop.nowMillis()) + "-";
  if (toLot) {
    intake.uploadToLot("lot", describePickedFiles(files));
  } else {
    intake.bulkUpload(describePickedFiles(files));
  }
  // No completion is handled before the loop turns, so the last two files are still waiting and
  // will take their ids from the new clock.
  loop.jumpClock(std::chrono::seconds(1));
  const std::string later = std::to_string(loop.nowMillis()) + "-";
  // Looks the vector up at each call, because an update may move or replace it while the loop runs
  // and a reference taken once could then dangle.
  const auto &made = [&]() -> const std::vector<PoolImage> & {
    return toLot ? state.lots()[0].images : state.pool();
  };
  ASSERT_TRUE(loop.runUntil([&] { return made().size() == files.size(); }));

  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(made()[i].name, files[i].filename().string());
    // Of the eight files, 0 to 5 carry the first clock value and 6 and 7 the later one. A higher
    // limit would give file 6 the first value, and a lower one would give file 5 the later.
    EXPECT_TRUE(made()[i].id.starts_with(i < 6 ? first : later)) << i << ": " << made()[i].id;
  }
}

INSTANTIATE_TEST_SUITE_P(Uploads, IntakeLimit, ::testing::Values(false, true),
                         [](const auto &test) { return test.param ? "ToLot" : "Bulk"; });

// SessionHarness supplies the session, host, loop and directory that the test below uses.
struct IntakeSession : ::testing::Test, SessionHarness {};

TEST_F(IntakeSession, ChooserOpensOnlyWhileNotBusy) {

  session.handleMessage(R"({"op":"bulkUpload"})");
  ASSERT_EQ(host.openChoosers(), 1u);
  host.pick({writeJpeg(dir.path() / "a.jpg", 64, 48)});
  EXPECT_TRUE(session.state().intakeStatus().busy);
  session.handleMessage(R"({"op":"bulkUpload"})");
  // The pick above answered the first chooser, so a count of 0 means that the second message
  // opened none.
  EXPECT_EQ(host.openChoosers(), 0u) << "no chooser while busy";

  ASSERT_TRUE(loop.runUntil([&] { return !session.state().intakeStatus().busy; }));
  ASSERT_EQ(session.state().pool().size(), 1u);
  // The page's thumbnails are read from the store when asked for.
  const auto preview = [&](const std::string &id) {
    // The optional tells an answer that has not come yet from an answer of null, which is what an
    // unknown id gets.
    std::optional<std::shared_ptr<const EncodedImage>> answer;
    session.preview(id, [&answer](std::shared_ptr<const EncodedImage> image) { answer = image; });
    EXPECT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    return answer.value_or(nullptr);
  };
  const auto shown = preview(session.state().pool()[0].id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->mediaType, "image/jpeg");
  // FF D8 is the marker that opens a JPEG, so this checks the bytes as well as the declared type.
  EXPECT_EQ(shown->bytes.substr(0, 2), "\xFF\xD8");
  EXPECT_FALSE(preview("no-such-id"));

  session.handleMessage(R"({"op":"bulkUpload"})");
  host.pick({}); // cancelled
  EXPECT_FALSE(session.state().intakeStatus().busy);
}

TEST(PickedFiles, MediaTypeFromTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_1.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"b.png", "image/png"},
      {"c.HEIC", "image/heic"},    {"d.webp", "image/webp"}, {"notes.txt", ""},
      {"no-extension", ""},        {"scan.pdf", ""},
  };
  // Upper and lower case count the same, and a name with no extension or one outside the picture
  // types, such as pdf, gives an empty type.
  for (const auto &[name, type] : cases)
    EXPECT_EQ(mediaTypeForName(name), type) << name;
  // The key joins the name and the size in bytes, which is why a second a.jpg of another size
  // counted as new in the duplicate test.
  EXPECT_EQ(duplicateKey("IMG_0042.JPG", 2345678), "IMG_0042.JPG|2345678");
}

} // namespace
} // namespace gavelry
