// Batch store speed: with a batch of N photos (default 1000), the time of
// one autosave after editing one lot's title and what it writes, and the
// time to restore the batch into a fresh BatchState.
//
//   gavelry_persistence_bench [--photos N] [--photo-kb K] [--rounds R]
//
// Photos (K KiB each, default 300, with 6 KiB thumbnails) are made on the
// fly in a temporary folder, removed at the end. A third of them stay in the
// pool; the rest are in lots of three. Times run from the save timer firing
// to isSaving false, and from the restore's start to isLoaded, with the
// database in the page cache (it was just written).

#include "catalog/batch_codec.h"
#include "catalog/batch_persistence.h"
#include "catalog/batch_state.h"
#include "catalog/photo_store.h"
#include "catalog/record_id.h"
#include "support/manual_loop.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;
using Clock = std::chrono::steady_clock;

constexpr double kTargetSaveMs = 20;
constexpr double kTargetRestoreMs = 1000;

class StderrLogger final : public Logger {
public:
  void write(std::string_view line) override {
    std::fprintf(stderr, "log: %.*s\n", static_cast<int>(line.size()), line.data());
  }
};

// Bytes this process has handed to write() so far.
std::uint64_t writtenBytes() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "wchar:") return value;
  }
  return 0;
}

// Runs the loop until `done`; a store that stops answering ends the bench.
void waitFor(ManualLoop &loop, const std::function<bool()> &done) {
  if (loop.runUntil(done)) return;
  std::fprintf(stderr, "The batch store did not answer within 30 s\n");
  std::exit(1);
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string randomBytes(std::size_t size, std::mt19937 &random) {
  std::string bytes(size, '\0');
  for (auto &byte : bytes)
    byte = static_cast<char>(random() & 0xff);
  // Starts like a JPEG; the store never looks inside.
  if (size >= 3) bytes.replace(0, 3, "\xff\xd8\xff");
  return bytes;
}

int run(int photos, std::size_t photoBytes, int rounds) {
  const TempDir dir;
  const fs::path file = dir.path() / "batch.sqlite3";
  StderrLogger log;
  RecordIdSource ids;
  std::mt19937 random(42);

  // The photo rows, as the intake would have written them.
  std::vector<PoolImage> images;
  {
    BatchDatabase database(file);
    const std::string thumbnail = randomBytes(6 * 1024, random);
    for (int i = 0; i < photos; ++i) {
      PoolImage image;
      image.id = ids.next(1'700'000'000'000 + i);
      image.name = "IMG_" + std::to_string(1000 + i) + ".JPG";
      image.file = {image.name, static_cast<std::int64_t>(photoBytes), "image/jpeg", image.id};
      image.preview = std::make_shared<const EncodedImage>(EncodedImage{"image/jpeg", thumbnail});
      if (Status stored =
              database.putPhoto({image.id, image.name, image.file.size, image.file.type,
                                 randomBytes(photoBytes, random), "image/jpeg", thumbnail});
          !stored.ok()) {
        std::fprintf(stderr, "%s\n", stored.error().message.c_str());
        return 1;
      }
      images.push_back(std::move(image));
    }
  }
  const std::size_t inPool = images.size() / 3;
  std::vector<PoolImage> pool(images.begin(), images.begin() + inPool);
  std::vector<Lot> lots;
  for (std::size_t i = inPool; i < images.size(); i += 3) {
    Lot lot;
    lot.id = ids.next(1'700'000'100'000);
    lot.lotNumber = std::to_string(lots.size() + 1);
    lot.title = "Victorian mahogany mantel clock with brass finials";
    lot.description = "A Victorian mahogany mantel clock, the arched case with brass finials and "
                      "a white enamel dial, eight-day movement striking on a gong. Some wear.";
    lot.sellerCode = "C-042";
    lot.presaleEstimateMin = 120;
    lot.presaleEstimateMax = 180;
    lot.status = LotStatus::Done;
    for (std::size_t j = i; j < std::min(i + 3, images.size()); ++j)
      lot.images.push_back(images[j]);
    lots.push_back(std::move(lot));
  }

  ManualLoop loop;
  std::vector<double> saveMs;
  std::vector<double> saveWritten;
  std::size_t listBytes = 0;
  {
    BatchState state;
    PhotoStore store(file, loop);
    BatchPersistence persistence(state, loop, store, ids, log);
    persistence.start();
    waitFor(loop, [&] { return state.saveStatus().isLoaded; });
    state.updatePool([&](std::vector<PoolImage> &list) { list = pool; });
    state.updateLots([&](std::vector<Lot> &list) { list = lots; });
    loop.advance(BatchPersistence::kSaveDelay);
    waitFor(loop, [&] { return !state.saveStatus().isSaving; });

    for (int r = 0; r < rounds; ++r) {
      state.updateLots([r](std::vector<Lot> &list) {
        list[static_cast<std::size_t>(r) % list.size()].title = "Edited title " + std::to_string(r);
      });
      const std::uint64_t before = writtenBytes();
      const auto start = Clock::now();
      loop.advance(BatchPersistence::kSaveDelay);
      waitFor(loop, [&] { return !state.saveStatus().isSaving; });
      saveMs.push_back(millis(Clock::now() - start));
      saveWritten.push_back(static_cast<double>(writtenBytes() - before));
    }
    listBytes = encodePool(state.pool()).size() + encodeLots(state.lots()).size();
  }

  std::vector<double> restoreMs;
  std::size_t restoredPhotos = 0;
  for (int r = 0; r < std::max(3, rounds / 4); ++r) {
    BatchState state;
    PhotoStore store(file, loop);
    BatchPersistence persistence(state, loop, store, ids, log);
    const auto start = Clock::now();
    persistence.start();
    waitFor(loop, [&] { return state.saveStatus().isLoaded; });
    restoreMs.push_back(millis(Clock::now() - start));
    restoredPhotos = state.pool().size();
    for (const auto &lot : state.lots())
      restoredPhotos += lot.images.size();
  }

  const double saveMedian = median(saveMs);
  const double saveMax = *std::max_element(saveMs.begin(), saveMs.end());
  const double restoreMedian = median(restoreMs);
  const double writtenMedian = median(saveWritten);
  std::printf("photos in the batch:      %d (%zu in the pool, %zu lots), %zu KiB each\n", photos,
              pool.size(), lots.size(), photoBytes / 1024);
  std::printf("save after a title edit:  median %.2f ms, max %.2f ms over %d saves (target < "
              "%.0f ms)\n",
              saveMedian, saveMax, rounds, kTargetSaveMs);
  std::printf("bytes one save writes:    %.0f to the database files (the two lists are %zu bytes "
              "of JSON; one photo is %zu bytes)\n",
              writtenMedian, listBytes, photoBytes);
  std::printf("restore into BatchState:  median %.1f ms over %zu restores, %zu photos with their "
              "thumbnails (target < %.0f ms)\n",
              restoreMedian, restoreMs.size(), restoredPhotos, kTargetRestoreMs);
  const bool ok = saveMedian < kTargetSaveMs && restoreMedian < kTargetRestoreMs &&
                  restoredPhotos == static_cast<std::size_t>(photos) &&
                  writtenMedian < static_cast<double>(listBytes) * 2 + 64 * 1024;
  std::printf("%s\n", ok ? "within targets" : "OUTSIDE TARGETS");
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  int photos = 1000;
  std::size_t photoKb = 300;
  int rounds = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--photos") == 0) {
      photos = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--photo-kb") == 0) {
      photoKb = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--photos N] [--photo-kb K] [--rounds R]\n", argv[0]);
      return 2;
    }
  }
  return run(std::max(3, photos), photoKb * 1024, std::max(1, rounds));
}
