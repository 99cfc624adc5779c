// Crash rounds on one batch store: a child runs the batch with autosave on
// and random operations, is killed with SIGKILL after a random number of
// steps, and the store it leaves is checked (a state from its last completed
// save on, every photo once, with its bytes and thumbnail). The next child
// starts from that store.
//
//   gavelry_persistence_stress [--rounds N] [--seed S] [--delay-ms D]
//
// D is the autosave delay of the child (default 8 ms, so that saves, and
// changes during saves, come often).

#include "bench_args.h"
#include "persistence_crash.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;

} // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return crash::runChild(argv[2], std::stoull(argv[3]),
                           std::chrono::milliseconds(std::stol(argv[4])), STDOUT_FILENO);
  }
  int rounds = 200;
  unsigned seed = std::random_device{}();
  long delay = 8;
  const BenchArgs args(argc, argv);
  if (!args.onlyNames({"--rounds", "--seed", "--delay-ms"})) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--seed S] [--delay-ms D]\n", argv[0]);
    return 2;
  }
  rounds = args.number("--rounds", rounds);
  if (auto given = args.text("--seed")) seed = static_cast<unsigned>(std::stoul(*given));
  if (auto given = args.text("--delay-ms")) delay = std::atol(given->c_str());

  const fs::path dir =
      fs::temp_directory_path() / ("gavelry-persistence-stress-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path database = dir / "batch.sqlite3";
  std::mt19937 random(seed);
  int failed = 0;
  std::size_t states = 0;
  std::size_t roundsWithSaves = 0;
  std::size_t aheadOfLastSave = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::size_t killAfter = 3 + random() % 120;
    const crash::Report report =
        crash::runAndKill({"/proc/self/exe", "--child", database.string(), std::to_string(random()),
                           std::to_string(delay)},
                          killAfter);
    states += report.states.size();
    if (report.lastSaved > 0) ++roundsWithSaves;
    const auto problems = crash::checkStore(database, report);
    if (!problems.empty()) {
      ++failed;
      std::printf("round %d (seed %u) FAILED:\n", round, seed);
      for (const auto &problem : problems)
        std::printf("  %s\n", problem.c_str());
    }
    aheadOfLastSave += report.states.empty() ? 0 : report.states.size() - 1 - report.lastSaved;
  }
  fs::remove_all(dir);
  std::printf("%d rounds (seed %u, autosave delay %ld ms): %d failed; %zu states made, %zu rounds "
              "saved after the restore, %zu states made after the last completed save\n",
              rounds, seed, delay, failed, states, roundsWithSaves, aheadOfLastSave);
  return failed == 0 ? 0 : 1;
}
