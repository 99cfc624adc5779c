// Intake speed and memory: the program's intake (read, store, thumbnail)
// against vipsthumbnail
// on the same photos, and the peak memory of a 200-photo intake.
//
//   gavelry_intake_bench [--photos N] [--rounds N] [--photo-dir DIR]
//   gavelry_intake_bench --long 10000 [--photo-dir DIR]
//
// Makes N (default 48) photo-like 4000 x 3000 JPEGs in a temporary folder,
// removed at the end, or in DIR, kept for later runs (only missing ones are
// made). vipsthumbnail comes from the libvips-tools package.
//
// With --long N it runs instead one intake of N photos of 1600 x 1200 (the
// 48 photos scaled down, each picked under a name of its own) into one store,
// and compares the time of its last 500 photos with that of its first 500:
// whatever grows with the batch shows as the last ones taking longer.

#include "base/worker_pool.h"
#include "bench_args.h"
#include "bench_photos.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "catalog/record_id.h"
#include "imaging/image_scaler.h"
#include "support/manual_loop.h"
#include "workflow/intake.h"

#include <vips/vips.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;
using namespace gavelry::bench;

constexpr int kWidth = kPhotoWidth;
constexpr int kHeight = kPhotoHeight;
constexpr int kIntakeLimit = Intake::kThumbnailsAtOnce;
constexpr int kRssPhotos = 200;
constexpr double kTargetRatio = 1.25;
constexpr double kTargetRssMb = 300;
constexpr int kLongWidth = 1600;
constexpr int kLongWindow = 500;         // photos timed at each end of a long intake
constexpr double kTargetLongRatio = 1.2; // the last of them against the first

struct IntakeRun {
  Clock::time_point started, ended;
  double seconds = 0;
  std::size_t thumbnailBytes = 0;
  std::optional<std::string> error;
};

// A bulk upload as the program runs it, through the real intake: six photos
// in flight on the worker pool, each read, thumbnailed and written to a fresh
// photo store, results back through the loop, the pool filled at the end.
// Photos get distinct names (symbolic links) so none counts as a duplicate.
// `madeSoFar` (may be empty) hears the count of photos made as it grows.
IntakeRun runIntake(const std::vector<fs::path> &files, std::size_t count, const fs::path &work,
                    const std::function<void(int made)> &madeSoFar = nullptr) {
  fs::remove_all(work);
  fs::create_directories(work / "picked");
  std::vector<fs::path> picked;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path link = work / "picked" / ("photo-" + std::to_string(i) + ".jpg");
    fs::create_symlink(fs::absolute(files[i % files.size()]), link);
    picked.push_back(link);
  }

  ManualLoop loop;
  BatchState state;
  RecordIdSource ids;
  BatchStore store(work / "batch.sqlite3", loop);
  WorkerPool workers;
  Intake intake(state, loop, workers, store, ids);

  IntakeRun run;
  const auto start = Clock::now();
  intake.bulkUpload(describePickedFiles(picked));
  bool finished = !state.intakeStatus().busy;
  state.addListener([&](StateField field) {
    if (field != StateField::Intake) return;
    if (madeSoFar && state.intakeStatus().busy) madeSoFar(state.intakeStatus().progress.done);
    if (!state.intakeStatus().busy) finished = true;
  });
  if (!loop.runUntil([&finished] { return finished; }, std::chrono::hours(2)))
    run.error = "the intake did not finish within 2 hours";
  run.started = start;
  run.ended = Clock::now();
  run.seconds = seconds(run.ended - start);
  if (state.screen().intakeNotice) run.error = *state.screen().intakeNotice;
  std::set<std::string> keys;
  for (const PoolImage &image : state.pool())
    keys.insert(image.file.key);
  if (auto rows = BatchDatabase(work / "batch.sqlite3").getPhotoHeaders(keys); rows) {
    for (const auto &[key, row] : rows.value())
      run.thumbnailBytes += row.preview.size();
  }
  return run;
}

// Child mode for the memory figure: a fresh process, so nothing from making
// the photos counts towards its peak.
int rssChild(const std::vector<fs::path> &files, std::size_t count) {
  const fs::path work =
      fs::temp_directory_path() / ("gavelry-bench-rss-" + std::to_string(getpid()));
  const IntakeRun run = runIntake(files, count, work);
  fs::remove_all(work);
  if (run.error) {
    std::fprintf(stderr, "intake failed: %s\n", run.error->c_str());
    return 1;
  }
  return 0;
}

// Copies of `files` scaled to kLongWidth wide, made in `dir` unless there.
std::vector<fs::path> scaledCopies(const std::vector<fs::path> &files, const fs::path &dir) {
  fs::create_directories(dir);
  std::vector<fs::path> copies;
  for (const fs::path &file : files) {
    copies.push_back(dir / file.filename());
    if (fs::exists(copies.back())) continue;
    VipsImage *scaled = nullptr;
    if (vips_thumbnail(file.c_str(), &scaled, kLongWidth, nullptr) != 0 ||
        vips_jpegsave(scaled, copies.back().c_str(), "Q", 90, nullptr) != 0) {
      std::fprintf(stderr, "scaling %s: %s\n", file.c_str(), vips_error_buffer());
      std::exit(1);
    }
    g_object_unref(scaled);
  }
  return copies;
}

// One intake of `count` photos: its first kLongWindow photos against its
// last, the last timed until the intake has ended (the pool filled).
int longIntake(const std::vector<fs::path> &files, int count, const fs::path &root) {
  const int window = std::min(kLongWindow, count / 4);
  std::vector<Clock::time_point> madeAt(count + 1);
  int made = 0;
  const IntakeRun run = runIntake(files, count, root / "intake", [&](int done) {
    const auto now = Clock::now();
    for (; made < done && made < count; ++made) {
      madeAt[made + 1] = now;
      if ((made + 1) % 1000 == 0) std::fprintf(stderr, "  %d photos made\n", made + 1);
    }
  });
  const auto start = run.started;
  const auto end = run.ended;
  if (run.error || made < count) {
    std::fprintf(stderr, "intake failed: %s\n",
                 run.error.value_or("not every photo was made").c_str());
    return 1;
  }
  std::uintmax_t stored = 0;
  for (const auto &entry : fs::directory_iterator(root / "intake"))
    if (entry.is_regular_file()) stored += entry.file_size();
  const double first = seconds(madeAt[window] - start);
  const double last = seconds(end - madeAt[count - window]);
  const double ratio = last / first;
  std::printf("\nLong intake bench: %d JPEGs of %d x %d in one intake (%zu distinct), %u cores, "
              "%d in flight\n",
              count, kLongWidth, kLongWidth * 3 / 4, files.size(),
              std::thread::hardware_concurrency(), kIntakeLimit);
  std::printf("  whole intake              %7.1f s  %5.1f ms/photo  store %.2f GB\n", run.seconds,
              run.seconds * 1000 / count, stored / 1e9);
  std::printf("  first %d photos          %7.2f s  %5.1f ms/photo\n", window, first,
              first * 1000 / window);
  std::printf("  last %d photos           %7.2f s  %5.1f ms/photo  (of which %.2f s after the "
              "last photo was made: the pool filled)\n",
              window, last, last * 1000 / window, seconds(end - madeAt[count]));
  std::printf("  last against first        %7.2f            (target <= %.2f)  %s\n", ratio,
              kTargetLongRatio, ratio <= kTargetLongRatio ? "ok" : "OVER");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Line by line even into a file, so a run that dies keeps what it had
  // printed (whether the photos were made in it, for one).
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 3 && std::strcmp(argv[1], "--rss-child") == 0)
    return rssChild(std::vector<fs::path>(argv + 3, argv + argc),
                    std::strtoul(argv[2], nullptr, 10));

  int photos = 48;
  int rounds = 3;
  std::optional<fs::path> keptPhotos;
  const BenchArgs args(argc, argv);
  photos = std::max(1, args.number("--photos", photos));
  const int longCount = args.number("--long", 0);
  rounds = std::max(1, args.number("--rounds", rounds));
  if (auto dir = args.text("--photo-dir")) keptPhotos = *dir;

  initImaging();
  const fs::path root = fs::temp_directory_path() / ("gavelry-bench-" + std::to_string(getpid()));
  const fs::path photoDir = keptPhotos.value_or(root / "photos");
  const fs::path outDir = root / "vipsthumbnail";
  fs::create_directories(outDir);

  WorkerPool pool;
  std::printf("Making %d photos of %d x %d ... ", photos, kWidth, kHeight);
  std::fflush(stdout);
  const auto made = Clock::now();
  const std::vector<fs::path> files = makePhotos(photoDir, photos, pool);
  std::uintmax_t totalBytes = 0;
  for (const fs::path &file : files)
    totalBytes += fs::file_size(file);
  std::printf("%.1f s, %.1f MB each on average\n", seconds(Clock::now() - made),
              totalBytes / 1e6 / photos);

  if (longCount > 0) {
    const int status = longIntake(scaledCopies(files, photoDir / "scaled"), longCount, root);
    fs::remove_all(root);
    return status;
  }

  const bool haveVipsthumbnail = onPath("vipsthumbnail");
  std::vector<std::string> vipsthumbnail = {"vipsthumbnail", "--size", "240x240", "-o",
                                            (outDir / "%s.jpg[Q=60]").string()};
  for (const fs::path &file : files)
    vipsthumbnail.push_back(file.string());

  // Alternate the two so neither profits from running second; the first
  // round also warms the page cache for both.
  std::vector<double> ours, theirs;
  std::size_t thumbnailBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    const IntakeRun run = runIntake(files, files.size(), root / "intake");
    if (run.error) {
      std::fprintf(stderr, "intake failed: %s\n", run.error->c_str());
      return 1;
    }
    ours.push_back(run.seconds);
    thumbnailBytes = run.thumbnailBytes;
    if (haveVipsthumbnail) {
      const auto child = spawnAndWait(vipsthumbnail);
      if (!child) {
        std::fputs("vipsthumbnail failed\n", stderr);
        return 1;
      }
      theirs.push_back(child->first);
    }
  }

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> rssArgs = {self, "--rss-child", std::to_string(kRssPhotos)};
  for (const fs::path &file : files)
    rssArgs.push_back(file.string());
  const auto rss = spawnAndWait(rssArgs);
  fs::remove_all(root);

  const double oursMedian = median(ours);
  std::printf("\nIntake bench: %d JPEGs of %d x %d, %u cores, %zu workers, %d in flight\n", photos,
              kWidth, kHeight, std::thread::hardware_concurrency(), pool.size(), kIntakeLimit);
  std::printf("  read, store, thumbnail    %6.2f s  %5.1f ms/photo   rounds: %s\n", oursMedian,
              oursMedian * 1000 / photos, list(ours).c_str());
  std::printf("  thumbnails average        %6.1f KB\n", thumbnailBytes / 1e3 / photos);
  bool pass = printRatio("vipsthumbnail", oursMedian, theirs, photos, kTargetRatio);
  if (rss) {
    const double peakMb = rss->second.ru_maxrss / 1024.0;
    pass = pass && peakMb < kTargetRssMb;
    std::printf("  peak RSS, %d photos        %6.1f MB  in %.2f s      (target < %.0f MB)  %s\n",
                kRssPhotos, peakMb, rss->first, kTargetRssMb,
                peakMb < kTargetRssMb ? "ok" : "OVER");
  } else {
    std::printf("  peak RSS run failed\n");
    pass = false;
  }
  std::printf("  summary: %s\n", pass ? "within targets" : "OUTSIDE TARGETS");
  return 0;
}
