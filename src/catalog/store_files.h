#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gavelry {

// Where an unreadable, or replaced, batch file is kept when the user starts
// over. Nothing here ever deletes a batch file.

// Why a batch file is set aside, which names it there.
enum class AsideReason {
  Damaged,  // "batch-damaged-<date>.sqlite3": it could not be read
  Replaced, // "batch-replaced-<date>.sqlite3": another file took its place
};

// Moves the batch file and its SQLite side files (-wal, -shm) aside, as
// "batch-damaged-<date>.sqlite3" beside it ("-2", "-3"... when taken), so a
// new store can start. Either every file that exists moves or none does:
// a side file left behind would be read by the new store. Returns where the
// batch file went.
// REQUIRES: no connection is open on the file.
Result<std::filesystem::path> setBatchFileAside(const std::filesystem::path &batchFile,
                                                std::int64_t nowMillis,
                                                AsideReason reason = AsideReason::Damaged);

} // namespace gavelry
