// The child of the crash tests: gavelry_persistence_crash_child DATABASE SEED
// SAVE_DELAY_MS runs a batch, gavelry_persistence_crash_child --backup
// DATABASE writes backups. Reports on standard output until it is killed.

#include "persistence_crash.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--backup") {
    return gavelry::crash::runBackupChild(argv[2], STDOUT_FILENO);
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATABASE SEED SAVE_DELAY_MS\n", argv[0]);
    return 2;
  }
  return gavelry::crash::runChild(argv[1], std::stoull(argv[2]),
                                  std::chrono::milliseconds(std::stol(argv[3])), STDOUT_FILENO);
}
