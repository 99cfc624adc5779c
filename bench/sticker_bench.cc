// Lot stickers: reading them through the program's own scan (StickerScan,
// photos read on worker threads, codes found in gavelry-sticker-reader
// helpers) against the library's own command-line reader, ZXingReader, on
// the same photos one after another; how many codes are read; how many lots
// 500 photos without a sticker wrongly propose; and the peak memory of a
// scan of 200 and of 2000 photos in a fresh process.
//
//   gavelry_sticker_bench [--photo-dir DIR] [--stickers 150] [--plain 500] [--timing 60]
//                         [--memory 2000] [--sizes 1000,1500,2000,3000] [--size-photos 45]
//
// Photos (4000 x 3000 JPEG) are made once into DIR (default
// $TMPDIR/gavelry-sticker-bench) and kept for the next run: sticker photos
// with a QR code, a Data Matrix or a Code 128 of "LOT <n>" and <n> printed
// beside it, turned up to 30 degrees, slightly blurred, near the middle of
// textured backgrounds; plain photos of textures, shapes and stripes.

#include "base/worker_pool.h"
#include "bench_photos.h"
#include "catalog/batch_state.h"
#include "catalog/preference_store.h"
#include "catalog/record_id.h"
#include "imaging/image_scaler.h"
#include "stickers/code_reader_process.h"
#include "stickers/sticker_code_reader.h"
#include "stickers/sticker_scan.h"
#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/sticker_photos.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace gavelry;
using bench::Clock;
using bench::seconds;

constexpr double kTargetRatio = 0.5;
constexpr double kTargetReadShare = 0.99;
constexpr double kTargetRssMb = 300;

fs::path stickerFile(const fs::path &dir, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "sticker-%04d.jpg", i);
  return dir / name;
}

fs::path plainFile(const fs::path &dir, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "plain-%04d.jpg", i);
  return dir / name;
}

std::string stickerNumber(int i) {
  return std::to_string(100 + i);
}

StickerPhotoPlan stickerPlan(int i) {
  std::mt19937 random(static_cast<unsigned>(1000 + i));
  std::uniform_real_distribution<double> angle(-30, 30);
  std::uniform_real_distribution<double> blur(0.8, 1.8);
  std::uniform_real_distribution<double> share(0.12, 0.2);
  StickerPhotoPlan plan;
  plan.code = static_cast<StickerCode>(i % 3);
  plan.text = "LOT " + stickerNumber(i);
  plan.printed = stickerNumber(i);
  plan.angle = angle(random);
  plan.blur = blur(random);
  plan.codeShare = share(random);
  plan.offCentre = 0.1; // the sticker is the photo's subject
  plan.seed = static_cast<unsigned>(7 + i);
  return plan;
}

void writeFile(const fs::path &path, const std::string &bytes) {
  const fs::path part = path.string() + ".part";
  std::ofstream(part, std::ios::binary) << bytes;
  fs::rename(part, path);
}

// Makes the photos missing from `dir` on both cores.
void makeMissingPhotos(const fs::path &dir, int stickers, int plain) {
  fs::create_directories(dir);
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < stickers; ++i) {
    if (!fs::exists(stickerFile(dir, i)))
      jobs.push_back(
          [&dir, i] { writeFile(stickerFile(dir, i), makeStickerPhoto(stickerPlan(i))); });
  }
  for (int i = 0; i < plain; ++i) {
    if (!fs::exists(plainFile(dir, i)))
      jobs.push_back([&dir, i] {
        writeFile(plainFile(dir, i), makePlainPhoto(bench::kPhotoWidth, bench::kPhotoHeight,
                                                    static_cast<unsigned>(50'000 + i)));
      });
  }
  if (jobs.empty()) return;
  std::printf("Making %zu photos of %d x %d in %s ...\n", jobs.size(), bench::kPhotoWidth,
              bench::kPhotoHeight, dir.c_str());
  std::fflush(stdout);
  const auto start = Clock::now();
  std::atomic<std::size_t> left = jobs.size();
  {
    WorkerPool pool(2);
    for (auto &job : jobs)
      pool.submit([&job, &left] {
        job();
        --left;
      });
    while (left > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("  made in %.1f s\n", seconds(Clock::now() - start));
}

// A lot's photos: two plain ones, then its sticker, for every sticker.
std::vector<fs::path> lotSequence(const fs::path &dir, int stickers, int plain) {
  std::vector<fs::path> files;
  for (int i = 0; i < stickers; ++i) {
    files.push_back(plainFile(dir, (2 * i) % plain));
    files.push_back(plainFile(dir, (2 * i + 1) % plain));
    files.push_back(stickerFile(dir, i));
  }
  return files;
}

struct ScanOutcome {
  StickerProposal proposal;
  double seconds = 0;
};

// The program's scan over `files` as a pool: photos fetched by one thread
// (the store's, in the program), read on the worker threads, codes found
// in gavelry-sticker-reader helpers.
ScanOutcome scanFiles(const std::vector<fs::path> &files) {
  struct Harness {
    ManualLoop loop;
    BatchState state;
    RecordIdSource ids{1};
    TempDir dir;
    MemoryLogger log;
    PreferenceStore preferences{dir.path() / "preferences.json", log, loop};
    WorkerPool fetcher{1};
    std::unique_ptr<StickerScan> scan;
    WorkerPool workers; // stops before the scan goes
  } h;
  std::vector<PoolImage> pool;
  for (std::size_t i = 0; i < files.size(); ++i) {
    PoolImage image;
    image.id = "p" + std::to_string(i);
    image.name = files[i].filename().string();
    image.file = {image.name, static_cast<std::int64_t>(fs::file_size(files[i])), "image/jpeg",
                  files[i].string()};
    pool.push_back(std::move(image));
  }
  h.state.updatePool([&pool](std::vector<PoolImage> &list) { list = std::move(pool); });
  const auto find =
      processCodeFinder(std::make_shared<CodeReaderProcesses>(GAVELRY_STICKER_READER));
  h.scan = std::make_unique<StickerScan>(
      h.state, h.loop, h.workers,
      [&h](const PhotoFile &file, std::function<void(Result<std::string>)> done) {
        h.fetcher.run([path = file.key] { return readWholeFile(path); }, h.loop, std::move(done));
      },
      [find](const std::string &bytes) { return readStickerCode(bytes, find); }, h.ids,
      h.preferences, nullptr);
  const auto start = Clock::now();
  h.scan->open();
  const bool reviewed =
      h.loop.runUntil([&h] { return h.state.stickerScan().phase == StickerScanPhase::Review; },
                      std::chrono::hours(3));
  ScanOutcome outcome{h.state.stickerScan().proposal, seconds(Clock::now() - start)};
  if (!reviewed) std::fprintf(stderr, "the scan did not end\n");
  return outcome;
}

// Runs argv with its output discarded: the wall time, and whether it ended
// well (ZXingReader 1.4 aborts on some photos).
std::pair<double, bool> runQuiet(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {0, false};
  int status = 0;
  waitpid(pid, &status, 0);
  return {seconds(Clock::now() - start), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// How many of the first `count` stickers each reading side reads, and the
// time a photo takes there (one core).
void compareSides(const fs::path &dir, const std::vector<int> &sides, int count) {
  std::printf("\nReading side, %d sticker photos (in this process, both cores):\n", count);
  for (const int side : sides) {
    std::atomic<int> read = 0;
    std::atomic<long long> micros = 0;
    std::atomic<int> left = count;
    {
      WorkerPool pool(2);
      for (int i = 0; i < count; ++i) {
        pool.submit([&, i] {
          const std::string bytes = readWholeFile(stickerFile(dir, i)).value();
          const auto start = Clock::now();
          const StickerReading reading = readStickerCode(bytes, side);
          micros +=
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
          if (reading == StickerReading{StickerReading::Kind::Sticker, stickerNumber(i)}) ++read;
          --left;
        });
      }
      while (left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("  long side %4d px   %3d of %d read   %5.0f ms a photo\n", side, read.load(),
                count, static_cast<double>(micros.load()) / 1000.0 / count);
  }
}

int rssChild(const fs::path &dir, int stickers, int plain, int count) {
  const auto sequence = lotSequence(dir, stickers, plain);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i)
    files.push_back(sequence[static_cast<std::size_t>(i) % sequence.size()]);
  const ScanOutcome outcome = scanFiles(files);
  rusage helpers{};
  getrusage(RUSAGE_CHILDREN, &helpers); // the helpers, ended with the scan
  std::printf("%zu %ld\n", outcome.proposal.lots.size(), helpers.ru_maxrss);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  fs::path dir = fs::temp_directory_path() / "gavelry-sticker-bench";
  int stickers = 150;
  int plain = 500;
  int timing = 60;
  int memory = 2000;
  int sizePhotos = 45;
  std::vector<int> sides = {1000, 1500, 2000, 3000};
  int rssCount = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char *value = argv[i + 1];
    if (option == "--photo-dir") dir = value;
    if (option == "--stickers") stickers = std::max(3, std::atoi(value));
    if (option == "--plain") plain = std::max(2, std::atoi(value));
    if (option == "--timing") timing = std::max(3, std::atoi(value));
    if (option == "--memory") memory = std::max(200, std::atoi(value));
    if (option == "--size-photos") sizePhotos = std::max(1, std::atoi(value));
    if (option == "--rss-child") rssCount = std::atoi(value);
    if (option == "--sizes") {
      sides.clear();
      std::istringstream list(value);
      for (std::string side; std::getline(list, side, ',');)
        sides.push_back(std::atoi(side.c_str()));
    }
  }
  initImaging();
  if (rssCount > 0) return rssChild(dir, stickers, plain, rssCount);

  makeMissingPhotos(dir, stickers, plain);
  bool pass = true;

  if (!sides.empty()) compareSides(dir, sides, std::min(sizePhotos, stickers));

  // Codes read, in a scan of lots of two plain photos and a sticker.
  const auto sequence = lotSequence(dir, stickers, plain);
  const ScanOutcome lots = scanFiles(sequence);
  int read = 0;
  for (const auto &lot : lots.proposal.lots) {
    const int index = std::atoi(lot.stickerPhotoId.c_str() + 1);
    if (index % 3 == 2 && lot.lotNumber == stickerNumber(index / 3)) ++read;
  }
  const double share = static_cast<double>(read) / stickers;
  pass = pass && share >= kTargetReadShare;
  std::printf(
      "\nCodes read in a scan of %zu photos (%d lots):   %d of %d (%.1f %%, target at least "
      "%.0f %%)  %s\n",
      sequence.size(), stickers, read, stickers, 100 * share, 100 * kTargetReadShare,
      share >= kTargetReadShare ? "ok" : "UNDER");
  std::printf("  lots proposed %zu, in %.1f s (%.0f ms a photo)\n", lots.proposal.lots.size(),
              lots.seconds, 1000 * lots.seconds / static_cast<double>(sequence.size()));

  // Lots proposed by photos without a sticker.
  std::vector<fs::path> plains;
  for (int i = 0; i < plain; ++i)
    plains.push_back(plainFile(dir, i));
  const ScanOutcome none = scanFiles(plains);
  pass = pass && none.proposal.lots.empty();
  std::printf("Lots proposed by %d photos without a sticker:    %zu (target 0)  %s   in %.1f s\n",
              plain, none.proposal.lots.size(), none.proposal.lots.empty() ? "ok" : "WRONG",
              none.seconds);

  // Time against ZXingReader on the same photos, one after another.
  const std::vector<fs::path> timed(
      sequence.begin(), sequence.begin() + std::min<std::size_t>(timing, sequence.size()));
  const ScanOutcome ours = scanFiles(timed);
  double theirs = 0;
  int crashed = 0;
  const bool haveReader = bench::onPath("ZXingReader");
  if (haveReader) {
    for (const auto &file : timed) {
      const auto [took, ok] = runQuiet(
          {"ZXingReader", "-errors", "-format",
           "QRCode,MicroQRCode,DataMatrix,Code128,Code39,EAN-8,EAN-13,UPC-A,UPC-E", file.string()});
      theirs += took;
      crashed += ok ? 0 : 1;
    }
    const double ratio = ours.seconds / theirs;
    pass = pass && ratio <= kTargetRatio;
    std::printf(
        "\nScan of %zu photos: ours %.2f s, ZXingReader one after another %.2f s (%d of its "
        "runs aborted)\n  ratio %.2f (target at most %.2f)  %s\n",
        timed.size(), ours.seconds, theirs, crashed, ratio, kTargetRatio,
        ratio <= kTargetRatio ? "ok" : "OVER");
  } else {
    std::printf(
        "\nScan of %zu photos: ours %.2f s; ZXingReader is not installed (zxing-cpp-tools)\n",
        timed.size(), ours.seconds);
  }

  // Peak memory of a scan in a fresh process, small and large.
  std::printf("\nPeak memory of a scan (fresh process; helpers apart):\n");
  std::vector<double> peaks;
  for (const int count : {200, memory}) {
    const std::vector<std::string> args = {
        "/proc/self/exe",     "--rss-child", std::to_string(count),    "--photo-dir",
        dir.string(),         "--stickers",  std::to_string(stickers), "--plain",
        std::to_string(plain)};
    std::vector<char *> child;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    child.push_back(const_cast<char *>(self.c_str()));
    for (std::size_t i = 1; i < args.size(); ++i)
      child.push_back(const_cast<char *>(args[i].c_str()));
    child.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, child.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    long helperKb = 0;
    std::size_t proposed = 0;
    std::sscanf(text.c_str(), "%zu %ld", &proposed, &helperKb);
    const double peakMb = usage.ru_maxrss / 1024.0;
    peaks.push_back(peakMb);
    pass = pass && peakMb < kTargetRssMb;
    std::printf(
        "  %4d photos   %6.1f MB  (largest helper %.1f MB)  in %.1f s   (target < %.0f MB)  "
        "%s\n",
        count, peakMb, helperKb / 1024.0, seconds(Clock::now() - start), kTargetRssMb,
        peakMb < kTargetRssMb ? "ok" : "OVER");
  }
  std::printf("  %d against 200 photos: %.2f (flat: about 1)\n", memory, peaks[1] / peaks[0]);
  return pass ? 0 : 2;
}
