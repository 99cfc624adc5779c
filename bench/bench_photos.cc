/*
 * Makes the photo files the benchmarks work on, runs reference programs as child processes and
 * prints how the bench compares with them. Photos are drawn through libvips, each on a pool task,
 * and the caller waits until the last file is written. A libvips failure ends the whole process,
 * while a child that cannot run or fails comes back as an empty result for the caller to judge.
 * Timings go through a median before a ratio is formed.
 */
#include "bench_photos.h"

#include <vips/vips.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>

// POSIX leaves this declaration to the program; the children get the bench's own environment
// through it.
extern char **environ;

namespace gavelry::bench {
namespace {

namespace fs = std::filesystem;

// Drops one reference. libvips operations hold references to their inputs themselves, so releasing
// an Image here cannot pull it from under a later step.
struct Unref {
  void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Takes ownership of the image an operation returned. `out` comes by address because the call that
// fills it is another argument of the same expression: it is read here, after that call has
// finished.
Image must(int status, VipsImage **out) {
  if (status != 0) {
    std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  return Image(*out);
}

// Soft colour blobs (coarse noise enlarged), a lighting gradient and fine
// grain, so the JPEG carries about as much detail as a camera photo. The
// grain is a tile repeated across the picture, which JPEG cannot exploit but
// which costs far less to make than noise for every pixel.
void writePhoto(const fs::path &file, int seed) {
  constexpr int kWidth = kPhotoWidth;
  constexpr int kHeight = kPhotoHeight;
  VipsImage *out = nullptr;
  std::vector<Image> channels;
  // Three seeds per photo, so no two photos share a channel: seed 1 uses 3, 4 and 5, seed 2 uses
  // 6, 7 and 8. The extra pixel covers the division's remainder: 3000 / 16 is 187, which enlarges
  // to only 2992 rows, while 188 gives 3008 to crop from.
  for (int band = 0; band < 3; ++band)
    channels.push_back(must(vips_gaussnoise(&out, kWidth / 16 + 1, kHeight / 16 + 1, "sigma", 45.0,
                                            "mean", 128.0, "seed", seed * 3 + band, nullptr),
                            &out));
  VipsImage *bands[] = {channels[0].get(), channels[1].get(), channels[2].get()};
  Image joined = must(vips_bandjoin(bands, &out, 3, nullptr), &out);
  // Integer pixels throughout: libvips' vector paths make this several times
  // faster than float.
  Image coarse = must(vips_cast(joined.get(), &out, VIPS_FORMAT_UCHAR, nullptr), &out);
  Image blobs =
      must(vips_resize(coarse.get(), &out, 16.0, "kernel", VIPS_KERNEL_CUBIC, nullptr), &out);
  Image framed = must(vips_crop(blobs.get(), &out, 0, 0, kWidth, kHeight, nullptr), &out);

  Image ramp = must(vips_grey(&out, kWidth, kHeight, nullptr), &out);
  // The ramp runs from 0 to 1 across the width, so this shifts brightness from -30 at the left to
  // +30 at the right.
  Image light = must(vips_linear1(ramp.get(), &out, 60.0, -30.0, nullptr), &out);
  Image tile = must(
      vips_gaussnoise(&out, 509, 509, "sigma", 7.0, "mean", 0.0, "seed", -seed, nullptr), &out);
  // 4000 / 509 + 1 is 8 tiles across (4072 pixels) and 3000 / 509 + 1 is 6 down (3054), enough to
  // crop the full picture from.
  Image tiles =
      must(vips_replicate(tile.get(), &out, kWidth / 509 + 1, kHeight / 509 + 1, nullptr), &out);
  Image grain = must(vips_crop(tiles.get(), &out, 0, 0, kWidth, kHeight, nullptr), &out);
  Image lit = must(vips_add(framed.get(), light.get(), &out, nullptr), &out);
  Image grainy = must(vips_add(lit.get(), grain.get(), &out, nullptr), &out);
  // The sums can leave the 8-bit range; the cast clips them to 0 to 255.
  Image pixels = must(vips_cast(grainy.get(), &out, VIPS_FORMAT_UCHAR, nullptr), &out);
  Image photo = must(
      vips_copy(pixels.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), &out);
  // The null pointer is never read, as a non-zero status exits first.
  if (vips_jpegsave(photo.get(), file.c_str(), "Q", 90, nullptr) != 0) must(-1, nullptr);
}

} // namespace

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::vector<fs::path> makePhotos(const fs::path &dir, int count, WorkerPool &pool) {
  fs::create_directories(dir);
  std::vector<fs::path> files;
  std::vector<std::future<void>> pending;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i + 1);
    files.push_back(dir / name);
    // The name is the only test, so a change to writePhoto or the photo size shows only in an
    // empty folder.
    if (fs::exists(files.back())) continue;
    // A packaged_task can only be moved; sharing it makes the submitted closure copyable. The path
    // is captured by value because `files` may reallocate as it grows.
    auto task = std::make_shared<std::packaged_task<void()>>(
        [file = files.back(), i] { writePhoto(file, i + 1); });
    pending.push_back(task->get_future());
    pool.submit([task] { (*task)(); });
  }
  for (auto &f : pending)
    f.get();
  return files;
}

// REQUIRES: `args` not empty. The pointers in argv lead into its strings.
std::optional<std::pair<double, rusage>> spawnAndWait(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int status = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (status != 0) return std::nullopt;
  int exitStatus = 0;
  rusage usage{};
  if (wait4(pid, &exitStatus, 0, &usage) != pid || !WIFEXITED(exitStatus) ||
      WEXITSTATUS(exitStatus) != 0)
    return std::nullopt;
  return std::pair{seconds(Clock::now() - start), usage};
}

bool onPath(const char *program) {
  const char *path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // The last entry has no colon, so the end of the text stands in for it; "/a:/b" gives "/a" and
    // then "/b".
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return false;
}

bool printRatio(const char *label, double ours, const std::vector<double> &theirs, int photos,
                double target) {
  // A missing reference program counts as a pass, so the bench still works without it.
  if (theirs.empty()) {
    std::printf("  %s not found (package libvips-tools): no comparison\n", label);
    return true;
  }
  const double theirsMedian = median(theirs);
  const double ratio = ours / theirsMedian;
  std::printf("  %-25s %6.2f s  %5.1f ms/photo   rounds: %s\n", label, theirsMedian,
              theirsMedian * 1000 / photos, list(theirs).c_str());
  std::printf("  ratio ours / %-13s %.2f   (target <= %.2f)  %s\n", label, ratio, target,
              ratio <= target ? "ok" : "OVER");
  return ratio <= target;
}

// REQUIRES: not empty. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string list(const std::vector<double> &values) {
  std::string text;
  for (double v : values) {
    char item[16];
    std::snprintf(item, sizeof item, "%s%.2f", text.empty() ? "" : " ", v);
    text += item;
  }
  return text;
}

void StderrLogger::write(std::string_view line) {
  // A string_view need not end in a null byte, so the length is passed along.
  std::fprintf(stderr, "log: %.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace gavelry::bench
