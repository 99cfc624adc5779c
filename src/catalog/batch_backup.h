#pragma once

#include "base/logger.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// The backups of the batch, kept beside the batch file. A backup holds what
// the user typed and arranged (both lists as saved, and the hash of every
// photo they name), not the photos' bytes: those are written once into the
// batch file, never changed, and checked against their hash when read. So a
// backup costs what the lists cost, whatever the size of the photos.
//
// Backups are made only from a batch that was read back whole at a start
// (see StoredBatch::whole), and several are kept (backupsToRemove), so one
// bad moment cannot take them all. Functions here block: store thread only.

// What a backup keeps of a batch.
struct SavedLists {
  std::string pool; // the texts as saved
  std::string lots;
  std::map<std::string, std::string> photoHashes; // file key -> contentHash
  friend bool operator==(const SavedLists &, const SavedLists &) = default;
};

// One backup file and when it was written (milliseconds since 1970).
struct BackupFile {
  std::filesystem::path file;
  std::int64_t writtenAt = 0;
  friend bool operator==(const BackupFile &, const BackupFile &) = default;
};

// A backup that reads back sound, and how much of a batch it holds.
struct BackupSummary {
  BackupFile backup;
  int lots = 0;
  int photos = 0;
};

// "batch-backup-20260609T101500.123Z.sqlite3" beside `batchFile`: the
// backup written at `nowMillis`.
std::filesystem::path backupFileAt(const std::filesystem::path &batchFile, std::int64_t nowMillis);

// Every backup beside `batchFile`, newest first. The single full copy that
// earlier versions kept ("batch-backup.sqlite3") counts as one, written when
// its file was last modified.
std::vector<BackupFile> listBackups(const std::filesystem::path &batchFile);

// The lists of `backup` after SQLite's integrity check of the whole file;
// an error (ErrorKind::kStoreDamaged) when it fails or a list does not match its hash.
Result<SavedLists> readBackup(const std::filesystem::path &backup);

// The newest backup that reads back sound, with its lots and photos
// counted; each damaged one on the way is logged and passed over.
std::optional<BackupSummary> newestGoodBackup(const std::filesystem::path &batchFile, Logger &log);

// Writes `lists` as the backup of `nowMillis`, checks the copy (integrity
// check, lists read back the same) and only then gives it its name, then
// removes the backups no longer kept. A failure (a full disk) leaves the
// earlier backups as they were and no partial file.
Status writeBackup(const std::filesystem::path &batchFile, const SavedLists &lists,
                   std::int64_t nowMillis);

// The backups to remove once a new one is written: all but the two newest,
// the newest that is at least a day old, and the oldest that is not yet a
// day old (so that one becomes the day-old backup in its time). At most
// four are kept; one of them is a day old once the batch has been in use
// that long.
std::vector<std::filesystem::path> backupsToRemove(const std::vector<BackupFile> &backups,
                                                   std::int64_t nowMillis);

// Removes what a backup or a restore cut short (by a crash) left behind.
void removeUnfinishedFiles(const std::filesystem::path &batchFile);

// A batch rebuilt from a backup.
struct RecoveredBatch {
  // Names of the photos whose bytes could be found nowhere as they were
  // saved; their records stay in the lists.
  std::vector<std::string> lostPhotos;
  // Where the batch file it replaced was kept.
  std::filesystem::path keptAside;
};

// Builds a new batch file from the lists of `backup` and each photo's row
// wherever it reads back matching its hash (the batch file being replaced,
// then the backup itself when it is an earlier version's full copy). Only
// once the new file is complete is the old batch file set aside (never
// deleted) and the new one put in its place.
// REQUIRES: no connection is open on `batchFile`.
Result<RecoveredBatch> restoreFromBackup(const std::filesystem::path &batchFile,
                                         const std::filesystem::path &backup,
                                         std::int64_t nowMillis);

// "3 lots, 12 photos", "1 lot, 1 photo", "no lots, 4 photos".
std::string batchSizeText(int lots, int photos);

// How long ago `writtenAt` was, as the user reads it ("just now",
// "5 minutes ago", "3 hours ago", "2 days ago").
std::string ageText(std::int64_t writtenAt, std::int64_t nowMillis);

} // namespace gavelry
