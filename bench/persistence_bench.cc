// Batch store against the size of the batch, both sizes in one run: a big
// batch (default 10,000 photos in lots of 4) against a small one (default
// 10 photos), each seeded as the program saves it, with thumbnails of about
// 15 kB as intake makes them:
//  - one autosave after editing one lot's title: time and bytes written;
//  - the restore into a fresh BatchState, and the resident memory after it,
//    each in a fresh process;
//  - the batch file against its photos' bytes.
//
//   gavelry_persistence_bench [--photos N] [--small N] [--photo-kb K] [--rounds R]
//
// Photos (K KiB each, default 20: the lists and thumbnails are what is
// measured, and 10,000 camera photos would need tens of GB) are made in a
// temporary folder, removed at the end. Save times run from the save timer
// firing to isSaving false, with the database in the page cache.

#include "bench_args.h"
#include "catalog/batch_codec.h"
#include "catalog/batch_persistence.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "catalog/record_id.h"
#include "catalog/saved_rows.h"
#include "seeded_lot.h"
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

constexpr double kTargetSaveRatio = 1.5;
constexpr double kTargetBytesRatio = 1.1; // bytes per save independent of the batch size
constexpr double kTargetMemoryRatio = 2.0;
constexpr double kTargetDiskRatio = 1.1;
constexpr std::size_t kThumbnailBytes = 15 * 1024;
constexpr int kPhotosPerLot = 4;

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

// This process's resident memory, in KiB.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void waitFor(ManualLoop &loop, const std::function<bool()> &done) {
  if (loop.runUntil(done, std::chrono::minutes(5))) return;
  std::fprintf(stderr, "The batch store did not answer within 5 minutes\n");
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
  if (size >= 3) bytes.replace(0, 3, "\xff\xd8\xff"); // starts like a JPEG
  return bytes;
}

// Photo rows as intake writes them, and the lists as a save writes them.
void seed(const fs::path &file, int photos, std::size_t photoBytes) {
  std::mt19937 random(42);
  RecordIdSource ids(7);
  BatchDatabase database(file);
  std::vector<Lot> lots;
  for (int i = 0; i < photos; ++i) {
    if (i % kPhotosPerLot == 0) {
      lots.push_back(bench::seededLot(ids.next(1'700'000'100'000 + i),
                                      std::to_string(lots.size() + 1),
                                      "Victorian mahogany mantel clock with brass finials"));
    }
    PoolImage image;
    image.id = ids.next(1'700'000'000'000 + i);
    image.name = "IMG_" + std::to_string(10000 + i) + ".JPG";
    image.file = {image.name, static_cast<std::int64_t>(photoBytes), "image/jpeg", image.id};
    if (Status stored = database.putPhoto({image.id, image.name, image.file.size, image.file.type,
                                           randomBytes(photoBytes, random), "image/jpeg",
                                           randomBytes(kThumbnailBytes, random)});
        !stored.ok()) {
      std::fprintf(stderr, "%s\n", stored.error().message.c_str());
      std::exit(1);
    }
    lots.back().images.push_back(std::move(image));
  }
  if (Status written = database.writeRows(encodeRowSave(SavedRows().changes({}, lots)));
      !written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    std::exit(1);
  }
}

// Child mode: restores `file` in this fresh process and prints the time and
// the resident memory before and after.
int restoreChild(const fs::path &file) {
  StderrLogger log;
  RecordIdSource ids;
  ManualLoop loop;
  BatchState state;
  BatchStore store(file, loop);
  BatchPersistence persistence(state, loop, store, ids, log);
  const long before = residentKb();
  const auto start = Clock::now();
  persistence.start();
  waitFor(loop, [&] { return state.saveStatus().isLoaded; });
  const double restoreMs = millis(Clock::now() - start);
  // Settled: the backup written (or found unchanged).
  store.waitIdle(std::chrono::minutes(5));
  loop.runPending();
  std::printf("%.2f %ld %ld\n", restoreMs, before, residentKb());
  persistence.close();
  return 0;
}

struct Figures {
  int photos = 0;
  double saveMs = 0;
  double saveBytes = 0;
  double restoreMs = 0;
  double residentMb = 0;
  double grownMb = 0;
  double fileBytes = 0;
  double photoBytes = 0;
  double backupBytes = 0; // the backups the restores wrote
  int backups = 0;
};

Figures measure(const std::string &self, const fs::path &dir, int photos, std::size_t photoBytes,
                int rounds) {
  const fs::path folder = dir / std::to_string(photos);
  fs::create_directories(folder);
  const fs::path file = folder / "batch.sqlite3";
  seed(file, photos, photoBytes);
  Figures figures;
  figures.photos = photos;
  figures.photoBytes = static_cast<double>(photos) * static_cast<double>(photoBytes);

  StderrLogger log;
  RecordIdSource ids;
  ManualLoop loop;
  std::vector<double> saveMs;
  std::vector<double> saveBytes;
  {
    BatchState state;
    BatchStore store(file, loop);
    BatchPersistence persistence(state, loop, store, ids, log);
    persistence.start();
    waitFor(loop, [&] { return state.saveStatus().isLoaded; });
    // The first save of a start looks at every photo row once.
    loop.advance(BatchPersistence::kSaveDelay);
    waitFor(loop, [&] { return !state.saveStatus().isSaving; });
    for (int r = 0; r < rounds; ++r) {
      // As typing changes it: the one lot, in place.
      const std::string id = state.lots()[static_cast<std::size_t>(r * 7) % state.lots().size()].id;
      state.updateLot(id, [r](Lot &lot) { lot.title = "Edited title " + std::to_string(r); });
      const std::uint64_t before = writtenBytes();
      const auto start = Clock::now();
      loop.advance(BatchPersistence::kSaveDelay);
      waitFor(loop, [&] { return !state.saveStatus().isSaving; });
      saveMs.push_back(millis(Clock::now() - start));
      saveBytes.push_back(static_cast<double>(writtenBytes() - before));
    }
    persistence.close();
  }
  figures.saveMs = median(saveMs);
  figures.saveBytes = median(saveBytes);

  std::vector<double> restores;
  std::vector<double> resident;
  std::vector<double> grown;
  for (int r = 0; r < 3; ++r) {
    const std::string command = "'" + self + "' --restore-child '" + file.string() + "'";
    FILE *child = popen(command.c_str(), "r");
    double ms = 0;
    long before = 0;
    long after = 0;
    const int read = child ? std::fscanf(child, "%lf %ld %ld", &ms, &before, &after) : 0;
    if (child) pclose(child);
    if (read != 3) {
      std::fprintf(stderr, "the restore child gave no figures\n");
      std::exit(1);
    }
    restores.push_back(ms);
    resident.push_back(static_cast<double>(after) / 1024);
    grown.push_back(static_cast<double>(after - before) / 1024);
  }
  figures.restoreMs = median(restores);
  figures.residentMb = median(resident);
  figures.grownMb = median(grown);
  for (const char *suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = fs::file_size(file.string() + suffix, ec);
    if (!ec) figures.fileBytes += static_cast<double>(size);
  }
  for (const auto &entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("batch-backup-")) continue;
    figures.backupBytes += static_cast<double>(entry.file_size());
    ++figures.backups;
  }
  return figures;
}

// Prints both figures and their ratio, with the target when there is one.
bool line(const char *what, double small, double big, const char *unit, double target) {
  const double ratio = small > 0 ? big / small : 0;
  std::printf("%-36s small %9.2f %-3s big %9.2f %-3s ratio %6.2f", what, small, unit, big, unit,
              ratio);
  if (target <= 0) {
    std::printf("\n");
    return true;
  }
  std::printf(" (target at most %.2f)%s\n", target, ratio <= target ? " met" : " NOT MET");
  return ratio <= target;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--restore-child") == 0) return restoreChild(argv[2]);
  int photos = 10000;
  int small = 10;
  std::size_t photoKb = 20;
  int rounds = 21;
  const BenchArgs args(argc, argv);
  if (!args.onlyNames({"--photos", "--small", "--photo-kb", "--rounds"})) {
    std::fprintf(stderr, "usage: %s [--photos N] [--small N] [--photo-kb K] [--rounds R]\n",
                 argv[0]);
    return 2;
  }
  photos = args.number("--photos", photos);
  small = args.number("--small", small);
  photoKb = static_cast<std::size_t>(args.number("--photo-kb", static_cast<int>(photoKb)));
  rounds = args.number("--rounds", rounds);
  const TempDir dir;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const Figures a =
      measure(self, dir.path(), std::max(1, small), photoKb * 1024, std::max(1, rounds));
  const Figures b =
      measure(self, dir.path(), std::max(1, photos), photoKb * 1024, std::max(1, rounds));
  std::printf("small batch: %d photos in %d lots; big batch: %d photos in %d lots; photos of %zu "
              "KiB, thumbnails of %zu KiB\n",
              a.photos, (a.photos + kPhotosPerLot - 1) / kPhotosPerLot, b.photos,
              (b.photos + kPhotosPerLot - 1) / kPhotosPerLot, photoKb, kThumbnailBytes / 1024);
  bool ok = true;
  ok = line("save after a title edit (median)", a.saveMs, b.saveMs, "ms", kTargetSaveRatio) && ok;
  ok = line("bytes written by that save", a.saveBytes / 1024, b.saveBytes / 1024, "KiB",
            kTargetBytesRatio) &&
       ok;
  line("restore into the batch (median)", a.restoreMs, b.restoreMs, "ms", 0);
  // A process of the store alone: the program's own figure is startup_bench.mjs's.
  line("resident memory after the restore", a.residentMb, b.residentMb, "MB", 0);
  line("memory the restore added", a.grownMb, b.grownMb, "MB", 0);
  // Three starts on the same lists: the first writes a backup, the others
  // find it unchanged.
  std::printf("backups written by 3 starts on unchanged lists: small %d of %.1f KiB, big %d of "
              "%.1f KiB (the lists and photo hashes, no photo bytes)\n",
              a.backups, a.backupBytes / 1024, b.backups, b.backupBytes / 1024);
  // Per photo beyond its bytes: its row, thumbnail and records.
  const double overhead = (b.fileBytes - b.photoBytes) / b.photos;
  const double typical = 460.0 * 1024; // a 1600 x 1200 JPEG, as intake takes them
  const double diskRatio = (typical + overhead) / typical;
  std::printf("batch file beyond its photos' bytes: %.1f KiB a photo; for photos of 460 KiB "
              "(1600 x 1200 JPEGs) the file is %.3fx their bytes (target at most %.2f)%s\n",
              overhead / 1024, diskRatio, kTargetDiskRatio,
              diskRatio <= kTargetDiskRatio ? " met" : " NOT MET");
  ok = ok && diskRatio <= kTargetDiskRatio;
  std::printf("%s\n", ok ? "within targets" : "OUTSIDE TARGETS");
  return ok ? 0 : 1;
}
