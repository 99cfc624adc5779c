// Optimised archive exports back to back, with intakes beside them: none may
// hang. The intakes make their thumbnails six at once, as the program does,
// and each begins about 15 s after the one before ended, when libvips
// retires the worker threads that intake left idle: the moment an export's
// scaling could be handed a worker on its way out and wait for ever. Stops by
// itself after --minutes or --rounds intakes, whichever comes first.
//
//   gavelry_export_stress [--minutes 6] [--rounds 24] [--photos 12] [--dir DIR]
//
// An export or intake that has not ended in kHangSeconds is a hang: the
// bench says where it stood and exits with status 2 at once (a stuck thread
// cannot be joined). An export stopped by the program's own watchdog counts
// as a hang too.

#include "base/glib_loop.h"
#include "base/worker_pool.h"
#include "bench_args.h"
#include "bench_photos.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "export/archive_export.h"
#include "export/downloads.h"
#include "imaging/image_scaler.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;
using bench::Clock;
using bench::seconds;
using bench::StderrLogger;

constexpr int kPhotosPerLot = 3;
constexpr int kIntakeAtOnce = 6; // as Intake
constexpr double kIntakeGapSeconds = 15.0;
constexpr double kHangSeconds = 180;

[[noreturn]] void hang(const std::string &what) {
  std::printf("HANG: %s\n", what.c_str());
  std::fflush(stdout);
  ::_exit(2);
}

} // namespace

int main(int argc, char **argv) {
  double minutes = 6;
  int rounds = 24;
  int photoCount = 12;
  fs::path root;
  const BenchArgs args(argc, argv);
  minutes = args.decimal("--minutes", minutes);
  rounds = std::max(1, args.number("--rounds", rounds));
  photoCount = std::max(3, args.number("--photos", photoCount));
  if (auto dir = args.text("--dir")) root = *dir;
  const bool ownRoot = root.empty();
  if (ownRoot)
    root = fs::temp_directory_path() / ("gavelry-export-stress-" + std::to_string(::getpid()));
  fs::create_directories(root / "downloads");

  initImaging();
  std::vector<fs::path> files;
  {
    WorkerPool makers;
    files = bench::makePhotos(root / "photos", photoCount, makers);
  }

  // The batch store holds the photos; the lots hold them three to a lot.
  const fs::path database = root / "batch.sqlite3";
  std::vector<Lot> lots;
  {
    BatchDatabase store(database);
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto bytes = readWholeFile(files[i]);
      if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().message.c_str()), 1;
      const std::string key = "p" + std::to_string(i);
      const std::string name = files[i].filename().string();
      const auto size = static_cast<std::int64_t>(bytes.value().size());
      if (!store.putPhoto({key, name, size, "image/jpeg", bytes.value(), "", ""}).ok()) return 1;
      if (i % kPhotosPerLot == 0) {
        lots.emplace_back();
        lots.back().id = "lot" + std::to_string(lots.size());
        lots.back().lotNumber = std::to_string(lots.size());
      }
      PoolImage image;
      image.id = key;
      image.name = name;
      image.file = {name, size, "image/jpeg", key};
      lots.back().images.push_back(std::move(image));
    }
  }

  StderrLogger log;
  GlibLoop loop(&log);
  BatchState state;
  WorkerPool saving(1);
  Downloads downloads(state, loop, saving, log, [&root] { return root / "downloads"; });
  ArchiveExport exporter(state, loop, log, downloads, database);
  state.updateLots([&](std::vector<Lot> &current) { current = lots; });
  AppSettings settings;
  settings.optimizeExport = true;
  state.setSettings(settings);
  WorkerPool intakeWorkers(kIntakeAtOnce);

  std::mt19937 random(1);
  std::uniform_real_distribution<double> jitter(-0.5, 0.5);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(minutes * 60));

  int exports = 0, failedExports = 0, intakes = 0;
  double longestExport = 0, longestIntake = 0;
  std::optional<Clock::time_point> exportStarted, intakeStarted;
  auto nextIntake = start;
  int thumbnailsLeft = 0;

  // Wakes the loop below at least ten times a second.
  const guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  for (;;) {
    const auto now = Clock::now();
    const bool timeUp = now >= end || intakes >= rounds;

    // Exports back to back.
    if (exportStarted && !state.exportStatus().isExporting) {
      const double took = seconds(now - *exportStarted);
      longestExport = std::max(longestExport, took);
      ++exports;
      if (const auto &error = state.exportStatus().error) {
        ++failedExports;
        if (error->find("no progress") != std::string::npos)
          hang("export " + std::to_string(exports) + ": " + *error);
        std::printf("export %d failed: %s\n", exports, error->c_str());
      }
      if (const auto &saved = state.screen().savedDownload) {
        std::error_code ignored;
        fs::remove(*saved, ignored);
      }
      exportStarted.reset();
    }
    if (exportStarted && seconds(now - *exportStarted) > kHangSeconds) {
      hang("export " + std::to_string(exports + 1) + " at \"" + state.exportStatus().message +
           "\"");
    }
    if (!exportStarted && !timeUp) {
      exportStarted = now;
      exporter.exportArchive();
    }

    // Intakes beside them, each about 15 s after the last one ended.
    if (intakeStarted && thumbnailsLeft == 0) {
      const double took = seconds(now - *intakeStarted);
      longestIntake = std::max(longestIntake, took);
      ++intakes;
      intakeStarted.reset();
      nextIntake = now + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(kIntakeGapSeconds + jitter(random)));
      std::printf("round %d: %d exports so far, intake %.1f s\n", intakes, exports, took);
      std::fflush(stdout);
    }
    if (intakeStarted && seconds(now - *intakeStarted) > kHangSeconds) {
      hang("intake " + std::to_string(intakes + 1) + " with " + std::to_string(thumbnailsLeft) +
           " thumbnails left");
    }
    if (!intakeStarted && !timeUp && now >= nextIntake) {
      intakeStarted = now;
      thumbnailsLeft = static_cast<int>(files.size());
      for (const auto &file : files) {
        intakeWorkers.run(
            [file] {
              auto bytes = readWholeFile(file);
              if (!bytes) return false;
              const PhotoData photo{std::move(bytes).value(), "image/jpeg"};
              return makeThumbnailOf(&photo).ok();
            },
            loop, [&thumbnailsLeft](bool) { --thumbnailsLeft; });
      }
    }

    if (timeUp && !exportStarted && !intakeStarted) break;
    g_main_context_iteration(nullptr, TRUE); // one turn, at least every tick
  }
  g_source_remove(tick);

  std::printf("exports %d (%d failed, longest %.1f s), intakes %d (longest %.1f s) in %.0f s: "
              "no hang\n",
              exports, failedExports, longestExport, intakes, longestIntake,
              seconds(Clock::now() - start));
  if (ownRoot) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return failedExports == 0 ? 0 : 1;
}
