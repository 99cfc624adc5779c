#pragma once

// Shared by the benchmarks: photo-like inputs, timing, the reference
// programs they are measured against, and a log on standard error.

#include "base/logger.h"
#include "base/worker_pool.h"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gavelry::bench {

using Clock = std::chrono::steady_clock;

// The program's log lines, on standard error.
class StderrLogger final : public Logger {
public:
  void write(std::string_view line) override;
};

inline constexpr int kPhotoWidth = 4000;
inline constexpr int kPhotoHeight = 3000;

double seconds(Clock::duration d);

// IMG_0001.jpg ... in `dir`: JPEGs (quality 90) of kPhotoWidth x
// kPhotoHeight with about the detail of camera photos, each different. Only
// missing ones are made, on `pool`.
std::vector<std::filesystem::path> makePhotos(const std::filesystem::path &dir, int count,
                                              WorkerPool &pool);

// Runs argv; the wall time and the child's resource usage, or nullopt when
// it could not run or failed.
std::optional<std::pair<double, rusage>> spawnAndWait(const std::vector<std::string> &args);

bool onPath(const char *program);

// Prints the reference program's line ("  {label}  {median} s ...") and the
// ratio of `ours` to its median against `target`, or that the reference
// did not run when `theirs` is empty. True unless the ratio is over target.
bool printRatio(const char *label, double ours, const std::vector<double> &theirs, int photos,
                double target);
double median(std::vector<double> values);
// "1.23 4.56"
std::string list(const std::vector<double> &values);

} // namespace gavelry::bench
