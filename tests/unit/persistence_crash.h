#pragma once

// A batch program killed at a random moment, and the check of what it left
// in its store. The child runs random operations on a batch with autosave
// on and reports every state the batch passes through and every completed
// save; the parent kills it with SIGKILL, restores the store as the next
// start would, and checks the result against the report.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry::crash {

// A photo's bytes and thumbnail, made from its key alone so the checker can
// tell whether the store gave back the right ones.
std::string photoBytes(const std::string &key);
std::string photoPreview(const std::string &key);

// Child side: runs until killed, writing its report to `reportFd`.
int runChild(const std::filesystem::path &database, std::uint64_t seed,
             std::chrono::milliseconds saveDelay, int reportFd);

// Child side: writes backups of a large batch, one after another, until
// killed, reporting "backup N" before each.
int runBackupChild(const std::filesystem::path &database, int reportFd);

struct Report {
  // Encoded batch of each state, by state number (0 is the restored batch).
  std::vector<std::string> states;
  // The highest state number known to be in the store.
  std::size_t lastSaved = 0;
  std::vector<std::string> logLines;
  std::string childEnd; // how the child ended, when not by our SIGKILL
};

// Starts `argv`, reads its report until it has written `killAfter` lines
// starting with `counted` (by default: made that many states), waits `delay`,
// kills it with SIGKILL and returns the report (a line cut by the kill is
// left out).
Report runAndKill(const std::vector<std::string> &argv, std::size_t killAfter,
                  std::string_view counted = "state ",
                  std::chrono::microseconds delay = std::chrono::microseconds(0));

// What is wrong with the store at `database` after the child's death: the
// restored batch must equal a state from the last completed save on, hold
// every photo once, and give back each photo's bytes and thumbnail; every
// backup beside it must read back sound. Empty when all is well.
std::vector<std::string> checkStore(const std::filesystem::path &database, const Report &report);

} // namespace gavelry::crash
