// Archive export speed and memory: the program's export of a batch of N
// photos (default 1000, about 5 MB each, 200 lots of 5) read from its batch
// store, side by side with `cat` of the same photo files into one file on
// the same disk (the limit) and Info-ZIP's `zip -0` of them; the program's
// peak memory at N and at N/10 photos; and, with "Optimize ZIP" on, the
// export against `vipsthumbnail --size 1920x1920` of the same files.
//
//   gavelry_export_bench [--photos N] [--rounds R] [--optimize-photos K] [--dir DIR] [--keep 1]
//
// Everything is made in DIR (default ./export-bench, on the disk of the
// current folder, not in a RAM-backed temporary folder) and removed at the
// end, unless kept for the next run with --keep 1. Every timed run starts with its inputs read once
// (in the page cache, as a batch being worked on is) and ends when its output is on the disk
// (syncfs), so each writes at the speed the disk takes it. `cat` and the
// export take turns, R rounds (default 3), and their medians are compared:
// on a shared machine one run of each says more about the moment than about
// either, and what the file system does after a large file is removed
// weighs on whichever runs next. The export runs in a child process, which
// reports its own peak RSS.

#include "base/worker_pool.h"
#include "bench_args.h"
#include "bench_photos.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "export/archive_export.h"
#include "export/downloads.h"
#include "imaging/image_scaler.h"
#include "support/manual_loop.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;
using bench::Clock;
using bench::seconds;
using bench::StderrLogger;

constexpr int kPhotosPerLot = 5;
constexpr int kDistinctPhotos = 10;        // the photo files repeat these contents
constexpr double kTargetThroughput = 0.95; // of cat's
constexpr double kTargetPeakMb = 150;
constexpr double kTargetPeakGrowth = 0.10; // N/10 photos against N
constexpr double kTargetOptimizeRatio = 1.25;

std::string photoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%04d.jpg", i + 1);
  return name;
}

// The batch the program would hold: photo i in lot i / 5, keyed "p<i>".
std::vector<Lot> batchLots(int photos, const std::vector<std::uint64_t> &sizes) {
  std::vector<Lot> lots;
  for (int i = 0; i < photos; ++i) {
    if (i % kPhotosPerLot == 0) {
      lots.emplace_back();
      lots.back().id = "lot" + std::to_string(lots.size());
      lots.back().lotNumber = std::to_string(lots.size());
    }
    PoolImage image;
    image.id = "p" + std::to_string(i);
    image.name = photoName(i);
    image.file = {image.name, static_cast<std::int64_t>(sizes[i % sizes.size()]), "image/jpeg",
                  image.id};
    lots.back().images.push_back(std::move(image));
  }
  return lots;
}

// Child mode: one export of the first `photos` photos of the store, as the
// program runs it. Prints the archive's path.
int exportChild(const fs::path &database, const fs::path &folder, int photos, bool optimize) {
  BatchDatabase store(database);
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < kDistinctPhotos; ++i) {
    auto headers = store.getPhotoHeaders({"p" + std::to_string(i)});
    if (!headers || headers.value().empty()) return 1;
    sizes.push_back(headers.value().begin()->second.storedBytes);
  }
  store.close();

  ManualLoop loop;
  StderrLogger log;
  BatchState state;
  WorkerPool workers(1);
  Downloads downloads(state, loop, workers, log, [&folder] { return folder; });
  ArchiveExport exporter(state, loop, log, downloads, database);
  state.updateLots([&](std::vector<Lot> &lots) { lots = batchLots(photos, sizes); });
  AppSettings settings;
  settings.optimizeExport = optimize;
  state.setSettings(settings);

  exporter.exportArchive();
  if (!loop.runUntil([&] { return !state.exportStatus().isExporting; }, std::chrono::hours(1)) ||
      state.exportStatus().error) {
    std::fprintf(stderr, "export failed: %s\n", state.exportStatus().error.value_or("").c_str());
    return 1;
  }
  // The peak of this program's own memory. Not getrusage: a child keeps
  // the peak of the parent it was forked from.
  std::ifstream status("/proc/self/status");
  std::ofstream peak(folder / "peak-kb.txt");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) peak << std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Reads the files once, so a run starts with them in the page cache.
void warm(const std::vector<fs::path> &files) {
  std::vector<char> buffer(1 << 20);
  for (const auto &file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
}

void syncFolder(const fs::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0; // user and system time of the run's own process
  double peakMb = 0;
};

// The run of median time among `runs`. REQUIRES: not empty.
Run medianRun(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

std::string secondsList(const std::vector<Run> &runs) {
  std::string text;
  for (const Run &run : runs) {
    char one[16];
    std::snprintf(one, sizeof one, "%s%.2f", text.empty() ? "" : " ", run.seconds);
    text += one;
  }
  return text;
}

double cpuSeconds(const rusage &usage) {
  const auto time = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

// Runs argv with `inputs` in the page cache and nothing of earlier runs left
// to write; the time runs until what it wrote into `folder` is on the disk.
std::optional<Run> timed(const std::vector<std::string> &args, const std::vector<fs::path> &inputs,
                         const fs::path &folder) {
  warm(inputs);
  syncFolder(folder);
  const auto child = bench::spawnAndWait(args);
  if (!child) return std::nullopt;
  const auto synced = Clock::now();
  syncFolder(folder);
  return Run{child->first + seconds(Clock::now() - synced), cpuSeconds(child->second), 0};
}

// The archive the export child saved into `folder`.
std::optional<fs::path> savedArchive(const fs::path &folder) {
  for (const auto &entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("renamed_lot_images_")) return entry.path();
  }
  return std::nullopt;
}

int fail(const char *what) {
  std::fprintf(stderr, "%s failed\n", what);
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "--export-child") == 0) {
    return exportChild(argv[2], argv[3], std::atoi(argv[4]), std::strcmp(argv[5], "1") == 0);
  }
  int photos = 1000;
  std::optional<int> optimizePhotos;
  fs::path root = fs::current_path() / "export-bench";
  bool keep = false;
  const BenchArgs args(argc, argv);
  photos = std::max(10, args.number("--photos", photos));
  const int rounds = std::max(1, args.number("--rounds", 3));
  if (args.text("--optimize-photos")) optimizePhotos = args.number("--optimize-photos", 0);
  if (auto dir = args.text("--dir")) root = *dir;
  if (auto kept = args.text("--keep")) keep = *kept != "0";
  photos -= photos % (kPhotosPerLot * 10);
  const int optimized = std::clamp(optimizePhotos.value_or(photos), 0, photos);

  initImaging();
  fs::create_directories(root);
  const fs::path out = root / "out";
  const fs::path database = root / "batch.sqlite3";
  const fs::path made = root / ("made-" + std::to_string(photos));
  // A batch kept by an earlier run of the same size is used again.
  const bool reuse = fs::exists(made);
  if (!reuse) {
    fs::remove_all(database);
    fs::remove_all(root / "files");
    fs::create_directories(root / "files");
  }
  fs::remove_all(out);
  fs::create_directories(out);

  std::printf("Making %d photos (%d distinct, %d x %d) and the batch store ... ", photos,
              kDistinctPhotos, bench::kPhotoWidth, bench::kPhotoHeight);
  std::fflush(stdout);
  const auto started = Clock::now();
  std::vector<std::string> distinct;
  {
    WorkerPool pool;
    for (const auto &file : bench::makePhotos(root / "distinct", kDistinctPhotos, pool)) {
      std::ifstream in(file, std::ios::binary);
      distinct.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::uint64_t setBytes = 0;
  for (int i = 0; i < photos; ++i)
    setBytes += distinct[i % kDistinctPhotos].size();
  // The photo files, the store and one output at a time, with room to spare.
  struct statvfs disk {};
  statvfs(root.c_str(), &disk);
  const double freeGb = static_cast<double>(disk.f_bavail) * disk.f_frsize / 1e9;
  const double needGb = setBytes * (reuse ? 1.2 : 3.2) / 1e9;
  if (needGb > freeGb) {
    std::fprintf(stderr, "\n%.1f GB free in %s; %d photos need %.1f GB: use --photos\n", freeGb,
                 root.c_str(), photos, needGb);
    return 1;
  }
  std::vector<fs::path> files;
  for (int i = 0; i < photos; ++i)
    files.push_back(root / "files" / photoName(i));
  if (!reuse) {
    BatchDatabase store(database);
    for (int i = 0; i < photos; ++i) {
      const std::string &bytes = distinct[i % kDistinctPhotos];
      std::ofstream(files[i], std::ios::binary) << bytes;
      if (!store
               .putPhoto({"p" + std::to_string(i), photoName(i),
                          static_cast<std::int64_t>(bytes.size()), "image/jpeg", bytes,
                          "image/jpeg", "thumbnail"})
               .ok())
        return fail("storing a photo");
    }
    std::ofstream{made};
  }
  std::printf("%.1f s%s, %.2f GB, %.1f MB a photo\n", seconds(Clock::now() - started),
              reuse ? " (kept from an earlier run)" : "", setBytes / 1e9, setBytes / 1e6 / photos);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto exportRun = [&](int count, bool optimize) {
    auto run = timed({self, "--export-child", database.string(), out.string(),
                      std::to_string(count), optimize ? "1" : "0"},
                     {database}, out);
    if (run) {
      std::ifstream peak(out / "peak-kb.txt");
      double kb = 0;
      peak >> kb;
      run->peakMb = kb / 1024;
      fs::remove(out / "peak-kb.txt");
    }
    return run;
  };
  auto archiveOk = [&]() -> std::optional<std::uintmax_t> {
    const auto archive = savedArchive(out);
    if (!archive) return std::nullopt;
    const bool valid =
        std::system(("unzip -tqq '" + archive->string() + "' >/dev/null").c_str()) == 0;
    const std::uintmax_t size = fs::file_size(*archive);
    fs::remove(*archive);
    return valid ? std::optional(size) : std::nullopt;
  };

  std::vector<std::string> catArgs = {"sh", "-c", "exec cat \"$@\" > \"$0\"",
                                      (out / "cat.out").string()};
  std::vector<std::string> zipArgs = {"zip", "-0", "-q", (out / "zip.zip").string()};
  for (const auto &file : files) {
    catArgs.push_back(file.string());
    zipArgs.push_back(file.string());
  }
  const auto zip = timed(zipArgs, files, out);
  if (!zip) return fail("zip -0");
  fs::remove(out / "zip.zip");
  std::vector<Run> cats, exports;
  std::optional<std::uintmax_t> archiveBytes;
  for (int round = 0; round < rounds; ++round) {
    const auto cat = timed(catArgs, files, out);
    if (!cat) return fail("cat");
    fs::remove(out / "cat.out");
    cats.push_back(*cat);
    const auto exported = exportRun(photos, false);
    if (!exported) return fail("the export");
    exports.push_back(*exported);
    if (round == 0) {
      archiveBytes = archiveOk(); // unzip -t of the first; the others are the same
    } else if (const auto archive = savedArchive(out)) {
      fs::remove(*archive);
    }
  }
  const Run cat = medianRun(cats);
  const Run exported = medianRun(exports);
  const auto small = exportRun(photos / 10, false);
  if (!small || !archiveOk()) return fail("the export of a tenth");

  std::optional<Run> thumbs;
  std::optional<Run> optimizedExport;
  if (optimized > 0) {
    const std::vector<fs::path> some(files.begin(), files.begin() + optimized);
    std::vector<std::string> thumbArgs = {"vipsthumbnail", "--size", "1920x1920", "-o",
                                          (out / "%s.jpg").string()};
    for (const auto &file : some)
      thumbArgs.push_back(file.string());
    thumbs = timed(thumbArgs, some, out);
    if (!thumbs) return fail("vipsthumbnail");
    optimizedExport = exportRun(optimized, true);
    if (!optimizedExport || !archiveOk()) return fail("the optimized export");
  }
  if (!keep) fs::remove_all(root);

  const double gb = setBytes / 1e9;
  const auto rate = [gb](const Run &run) { return gb / run.seconds; };
  const double ratio = rate(exported) / rate(cat);
  double peakMb = 0;
  for (const Run &run : exports)
    peakMb = std::max(peakMb, run.peakMb);
  const double growth = peakMb / small->peakMb - 1;
  bool pass = ratio >= kTargetThroughput && peakMb < kTargetPeakMb &&
              std::abs(growth) <= kTargetPeakGrowth && archiveBytes;
  std::printf("\nExport bench: %d photos in %d lots, %.2f GB, %u cores; inputs in the page "
              "cache, every run timed until its output is on the disk\n",
              photos, photos / kPhotosPerLot, gb, std::thread::hardware_concurrency());
  std::printf("  cat into one file          %7.2f s  %6.0f MB/s  (cpu %.1f s)  median of %s\n",
              cat.seconds, rate(cat) * 1000, cat.cpuSeconds, secondsList(cats).c_str());
  std::printf("  zip -0                     %7.2f s  %6.0f MB/s  %.2f of cat  (cpu %.1f s)\n",
              zip->seconds, rate(*zip) * 1000, rate(*zip) / rate(cat), zip->cpuSeconds);
  std::printf("  export, optimize off       %7.2f s  %6.0f MB/s  (cpu %.1f s)  median of %s\n",
              exported.seconds, rate(exported) * 1000, exported.cpuSeconds,
              secondsList(exports).c_str());
  std::printf("  export against cat         %7.2f of cat's throughput  (target >= %.2f)  %s\n",
              ratio, kTargetThroughput, ratio >= kTargetThroughput ? "ok" : "UNDER");
  if (archiveBytes) {
    std::printf("  archive                    %.2f GB, unzip -t ok\n", *archiveBytes / 1e9);
  } else {
    std::printf("  archive                    unzip -t FAILED\n");
  }
  std::printf("  peak RSS, %4d photos       %7.1f MB             (target < %.0f MB)  %s\n", photos,
              peakMb, kTargetPeakMb, peakMb < kTargetPeakMb ? "ok" : "OVER");
  std::printf("  peak RSS, %4d photos       %7.1f MB  (%d: %+.1f%%, target within %.0f%%)  %s\n",
              photos / 10, small->peakMb, photos, growth * 100, kTargetPeakGrowth * 100,
              std::abs(growth) <= kTargetPeakGrowth ? "ok" : "OVER");
  if (thumbs && optimizedExport) {
    const double optimizeRatio = optimizedExport->seconds / thumbs->seconds;
    pass = pass && optimizeRatio <= kTargetOptimizeRatio;
    std::printf("  %d photos, optimize on:\n", optimized);
    std::printf("    vipsthumbnail 1920x1920  %7.2f s\n", thumbs->seconds);
    std::printf(
        "    export                   %7.2f s  %.2fx vipsthumbnail  (target <= %.2fx)  %s\n",
        optimizedExport->seconds, optimizeRatio, kTargetOptimizeRatio,
        optimizeRatio <= kTargetOptimizeRatio ? "ok" : "OVER");
  }
  std::printf("  summary: %s\n", pass ? "within targets" : "OUTSIDE TARGETS");
  return 0;
}
