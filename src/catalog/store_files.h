#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gavelry {

// The batch file's companions on disk: the backup kept beside it, and the
// names an unreadable batch file is kept under when the user starts over.
// Nothing here ever deletes a batch file.

// "batch-backup.sqlite3" beside `batchFile`.
std::filesystem::path backupFileFor(const std::filesystem::path &batchFile);

// Moves the batch file and its SQLite side files (-wal, -shm) aside, as
// "batch-damaged-<date>.sqlite3" beside it ("-2", "-3"... when taken), so a
// new, empty store can start. Returns where the batch file went.
// REQUIRES: no connection is open on the file.
Result<std::filesystem::path> setBatchFileAside(const std::filesystem::path &batchFile,
                                                std::int64_t nowMillis);

// Sets the batch file aside, then puts a copy of the backup in its place.
// REQUIRES: no connection is open on the file; the backup exists.
Status restoreBatchBackup(const std::filesystem::path &batchFile, std::int64_t nowMillis);

// How long ago the backup was written, as the user reads it ("5 minutes
// ago", "2 days ago"); nullopt when there is no backup.
std::optional<std::string> backupAge(const std::filesystem::path &batchFile,
                                     std::filesystem::file_time_type now);

// "2026-12-16": the UTC date of `nowMillis`.
std::string utcDate(std::int64_t nowMillis);

} // namespace gavelry
