/*
 * Keeps dated copies of a batch's lists and photo hashes in SQLite files beside the batch file,
 * and rebuilds a batch from one. writeBackup fills a temporary file, reads it back through
 * readBackup, and prunes old copies once the new one is in place. newestGoodBackup walks
 * listBackups from the newest until one both reads and decodes. restoreFromBackup builds a
 * complete new batch file, taking photo rows from the current batch file or from a backup that
 * holds photos, and only then sets the old file aside and renames the new one into its place.
 */
#include "catalog/batch_backup.h"

#include "base/atomic_file.h"
#include "catalog/batch_codec.h"
#include "catalog/batch_store.h"
#include "catalog/content_hash.h"
#include "catalog/records.h"
#include "catalog/sqlite_statement.h"
#include "catalog/store_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>

namespace gavelry {
namespace {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

constexpr const char *kPrefix = "batch-backup-";
constexpr const char *kSuffix = ".sqlite3";
// The single full copy earlier versions kept, photos and all.
constexpr const char *kEarlierBackup = "batch-backup.sqlite3";
constexpr std::int64_t kDayMillis = 24LL * 60 * 60 * 1000;

constexpr const char *kBackupSchema = R"sql(
  CREATE TABLE keyval (key TEXT PRIMARY KEY, value TEXT NOT NULL);
  CREATE TABLE photo_hashes (key TEXT PRIMARY KEY, hash TEXT NOT NULL);
)sql";

// Takes the log lines of decoding: a backup's lists are counted, not repaired.
class DiscardingLogger final : public Logger {
public:
  void write(std::string_view) override {}
};

Error backupError(const fs::path &file, const std::string &reason) {
  return Error{"Cannot write the backup " + file.string() + ": " + reason};
}

Error damagedBackup(const fs::path &file, const std::string &reason) {
  return Error{"The backup " + file.string() + " is damaged: " + reason, ErrorKind::kStoreDamaged};
}

// "20260609T101500.123Z" for `millis`, and back.
std::string stampText(std::int64_t millis) {
  // The calendar parts come from whole seconds and the remainder is printed after them: 1500 gives
  // "19700101T000001.500Z".
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}

std::optional<std::int64_t> stampMillis(const std::string &text) {
  std::tm parts{};
  int millis = 0;
  char zulu = 0;
  // All eight fields must convert. The length check also turns away text after the "Z", which
  // sscanf would leave unread without complaint.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2d.%3d%c", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis,
                  &zulu) != 8 ||
      zulu != 'Z') {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0, so 2026 and 06 become 126 and 5 before timegm
  // reads them as UTC.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&parts)) * 1000 + millis;
}

std::int64_t modifiedMillis(const fs::path &file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  // A file whose time cannot be read counts as written in 1970, so it sorts behind the dated ones.
  if (ec) return 0;
  using namespace std::chrono;
  return duration_cast<milliseconds>(file_clock::to_sys(written).time_since_epoch()).count();
}

// Reading a backup never writes to it, nor to files beside it.
Status openImmutable(const fs::path &file, Connection &db) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return damagedBackup(file, "it is missing");
  std::string uri = "file:";
  // In a URI a "?" would start the parameters and a "%" an escape, so bytes outside the plain set
  // are written in hex: a space becomes "%20". The unsigned type keeps bytes above 127 within the
  // range isalnum accepts.
  for (const unsigned char c : fs::absolute(file).string()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  // With immutable=1 SQLite takes no locks and does not look for changes, so the file must stay as
  // it is while open.
  uri += "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), db.out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    return damagedBackup(file, db.error());
  }
  return {};
}

// A database that cannot be queried gives false, the same as one without the table.
bool hasTable(sqlite3 *db, const char *name) {
  Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!table) return false;
  sqlite3_bind_text(table.get(), 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(table.get()) == SQLITE_ROW;
}

// An absent key and a failed read both return nothing; only the failed read sets `failed`. The
// flag is never cleared here, so one flag can serve several calls and be checked once at the end.
std::optional<std::string> keyValue(sqlite3 *db, const char *key, bool &failed) {
  Statement select(db, "SELECT value FROM keyval WHERE key = ?1");
  if (!select) {
    failed = true;
    return std::nullopt;
  }
  sqlite3_bind_text(select.get(), 1, key, -1, SQLITE_STATIC);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_ROW) return select.column(0);
  if (step != SQLITE_DONE) failed = true;
  return std::nullopt;
}

void syncFile(const fs::path &file, bool directory = false) {
  const int fd = ::open(file.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Fills a new database with the two lists, the hashes of those lists and the photo hashes. The
// schema uses plain CREATE TABLE, so a file that already has these tables is an error.
Status writeLists(const fs::path &file, const SavedLists &lists) {
  Connection db;
  if (sqlite3_open_v2(file.c_str(), db.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    return backupError(file, db.error());
  }
  // A temporary file: nothing to roll back to, and it is synced by hand.
  if (!sqlite::exec(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;") ||
      !sqlite::exec(db.get(), kBackupSchema)) {
    return backupError(file, db.error());
  }
  Transaction transaction(db.get(), "BEGIN");
  Statement value(db.get(), "INSERT INTO keyval (key, value) VALUES (?1, ?2)");
  Statement hash(db.get(), "INSERT INTO photo_hashes (key, hash) VALUES (?1, ?2)");
  if (!transaction || !value || !hash) return backupError(file, db.error());
  const std::pair<const char *, std::string> values[] = {
      {kPoolKey, lists.pool},
      {kLotsKey, lists.lots},
      {kListHashesKey, encodeListHashes(lists.pool, lists.lots)}};
  for (const auto &[key, text] : values) {
    value.text(1, key);
    value.text(2, text);
    if (sqlite3_step(value.get()) != SQLITE_DONE) return backupError(file, db.error());
    // SQLite refuses new bindings on a statement that has been stepped, so it is reset before the
    // next round.
    value.reset();
  }
  for (const auto &[key, digest] : lists.photoHashes) {
    hash.text(1, key);
    hash.text(2, digest);
    if (sqlite3_step(hash.get()) != SQLITE_DONE) return backupError(file, db.error());
    hash.reset();
  }
  if (!transaction.commit()) return backupError(file, db.error());
  return {};
}

// A batch file to take photo rows from, if it can be opened at all.
class RowSource {
public:
  // Failure is not reported: usable_ stays false and row() then finds nothing, so a caller can try
  // another source without checking this one first.
  RowSource(const fs::path &file, bool immutable) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    if (immutable) {
      if (!openImmutable(file, db_).ok()) return;
    } else if (sqlite3_open_v2(file.c_str(), db_.out(), SQLITE_OPEN_READONLY, nullptr) !=
               SQLITE_OK) {
      // Read-only: the file is kept as it was found, its WAL included.
      return;
    }
    usable_ = hasTable(db_.get(), "photo_files");
    hashed_ = usable_ && hasTable(db_.get(), "photo_hashes");
  }

  // The row of `key` when it reads, and matches the hash it should have:
  // `expected` when the backup knows it, else the one stored beside it.
  std::optional<StoredPhoto> row(const std::string &key, const std::string &expected) {
    if (!usable_) return std::nullopt;
    Statement select(db_.get(), "SELECT name, size, type, preview_type, preview, bytes "
                                "FROM photo_files WHERE key = ?1");
    if (!select) return std::nullopt;
    select.text(1, key);
    if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
    // The bytes are column 5 but come before the preview's type and data, columns 3 and 4, in
    // StoredPhoto's order.
    StoredPhoto photo{key,
                      select.column(0),
                      sqlite3_column_int64(select.get(), 1),
                      select.column(2),
                      select.column(5),
                      select.column(3),
                      select.column(4)};
    std::string known = expected.empty() ? storedHash(key) : expected;
    // A row with no known hash on either side is accepted as it reads; one that fails its hash
    // counts as not found.
    if (!known.empty() && contentHash(photo.bytes) != known) return std::nullopt;
    return photo;
  }

private:
  std::string storedHash(const std::string &key) {
    if (!hashed_) return {};
    Statement select(db_.get(), "SELECT hash FROM photo_hashes WHERE key = ?1");
    if (!select) return {};
    select.text(1, key);
    return sqlite3_step(select.get()) == SQLITE_ROW ? select.column(0) : std::string();
  }

  Connection db_;
  bool usable_ = false;
  bool hashed_ = false;
};

std::string plural(long long count, const char *unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

} // namespace

fs::path backupFileAt(const fs::path &batchFile, std::int64_t nowMillis) {
  return batchFile.parent_path() / (kPrefix + stampText(nowMillis) + kSuffix);
}

std::vector<BackupFile> listBackups(const fs::path &batchFile) {
  std::vector<BackupFile> found;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so the list is empty.
  for (const auto &entry : fs::directory_iterator(batchFile.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // This name has no dash after "backup" and so would fail the prefix test below; having no
    // stamp, it is dated by its modification time.
    if (name == kEarlierBackup) {
      found.push_back({entry.path(), modifiedMillis(entry.path())});
      continue;
    }
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    // The prefix contains no "." while the suffix starts with one, so the two cannot overlap in a
    // name that passed both tests, and the subtraction cannot wrap below zero.
    const std::string stamp = name.substr(std::string_view(kPrefix).size(),
                                          name.size() - std::string_view(kPrefix).size() -
                                              std::string_view(kSuffix).size());
    if (const auto millis = stampMillis(stamp)) found.push_back({entry.path(), *millis});
  }
  std::sort(found.begin(), found.end(), [](const BackupFile &a, const BackupFile &b) {
    // Newest first, which newestGoodBackup relies on; equal times fall back to the path so that
    // the order is fixed.
    return a.writtenAt != b.writtenAt ? a.writtenAt > b.writtenAt : a.file > b.file;
  });
  return found;
}

Result<SavedLists> readBackup(const fs::path &backup) {
  Connection db;
  if (Status opened = openImmutable(backup, db); !opened.ok()) return opened.error();
  // An earlier version's full copy holds the photos too: its lists are what
  // matter here, and checking every photo page would read gigabytes.
  const bool fullCopy = hasTable(db.get(), "photo_files");
  const std::string check = sqlite::checkResult(
      db.get(), fullCopy ? "PRAGMA integrity_check(keyval)" : "PRAGMA integrity_check");
  if (check != "ok") return damagedBackup(backup, check);
  bool failed = false;
  const auto pool = keyValue(db.get(), kPoolKey, failed);
  const auto lots = keyValue(db.get(), kLotsKey, failed);
  const auto hashes = keyValue(db.get(), kListHashesKey, failed);
  // Tested before the missing-list case, so that a failed read is reported with SQLite's reason
  // and not as a file without a batch.
  if (failed) return damagedBackup(backup, db.error());
  if (!pool || !lots) return damagedBackup(backup, "it holds no batch");
  if (!listMatchesHash(hashes, kPoolKey, pool) || !listMatchesHash(hashes, kLotsKey, lots)) {
    return damagedBackup(backup, "its lists do not match their hashes");
  }
  SavedLists lists{*pool, *lots, {}};
  // The table is optional: without it photoHashes stays empty, and a restore falls back on the
  // hashes stored beside the photos.
  if (hasTable(db.get(), "photo_hashes")) {
    Statement select(db.get(), "SELECT key, hash FROM photo_hashes");
    if (!select) return damagedBackup(backup, db.error());
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW)
      lists.photoHashes.emplace(select.column(0), select.column(1));
    if (step != SQLITE_DONE) return damagedBackup(backup, db.error());
  }
  return lists;
}

// A backup that is damaged or does not decode is logged and the next older one tried; with none
// left the result is empty.
std::optional<BackupSummary> newestGoodBackup(const fs::path &batchFile, Logger &log) {
  for (const auto &backup : listBackups(batchFile)) {
    auto lists = readBackup(backup.file);
    if (!lists) {
      log.write("Backup passed over: " + lists.error().message);
      continue;
    }
    DiscardingLogger quiet;
    const auto pool = decodePool(lists.value().pool, quiet);
    const auto lots = decodeLots(lists.value().lots, quiet);
    if (!pool || !lots) {
      log.write("Backup passed over: " + backup.file.string() + " holds lists that cannot be read");
      continue;
    }
    int photos = 0;
    // Counts photos as the lists name them; whether their bytes can still be found shows only in a
    // restore.
    forEachPhoto(*pool, *lots, [&photos](const PoolImage &) { ++photos; });
    return BackupSummary{backup, static_cast<int>(lots->size()), photos};
  }
  return std::nullopt;
}

Status writeBackup(const fs::path &batchFile, const SavedLists &lists, std::int64_t nowMillis) {
  const fs::path target = backupFileAt(batchFile, nowMillis);
  const auto write = [&target, &lists](const fs::path &temporary) -> Status {
    if (Status written = writeLists(temporary, lists); !written.ok()) return written;
    // Reading back applies the same checks a restore will, and the comparison catches a copy that
    // is sound but different. Errors name the target, since the temporary file means nothing to a
    // reader.
    auto back = readBackup(temporary);
    if (!back) return backupError(target, back.error().message);
    if (!(back.value() == lists)) return backupError(target, "the copy reads back differently");
    syncFile(temporary);
    return {};
  };
  if (Status written = replaceFileThrough(
          target, write,
          [&target](const std::error_code &ec) { return backupError(target, ec.message()); });
      !written.ok()) {
    return written;
  }
  // The new name is an entry in the folder, so the folder needs its own sync.
  syncFile(target.parent_path(), /*directory=*/true);
  std::error_code ec;
  // Reached only once the new backup is in place, so a failed write removes none of the older
  // ones. The empty suffix is the backup itself; the others are files SQLite may have left beside
  // it.
  for (const auto &old : backupsToRemove(listBackups(batchFile), nowMillis)) {
    for (const char *suffix : {"", "-wal", "-shm"})
      fs::remove(fs::path(old.string() + suffix), ec);
  }
  return {};
}

// Picks what to delete so that up to four backups stay: the two newest, the newest at least a day
// old, and the oldest younger than a day. With ages of 1, 2, 3, 20, 25 and 50 hours it keeps 1, 2,
// 25 and 20 and returns 3 and 50. One backup may fill several of these roles, which is why `keep`
// is a set.
std::vector<fs::path> backupsToRemove(const std::vector<BackupFile> &backups,
                                      std::int64_t nowMillis) {
  std::vector<BackupFile> sorted = backups;
  std::sort(sorted.begin(), sorted.end(),
            [](const BackupFile &a, const BackupFile &b) { return a.writtenAt > b.writtenAt; });
  std::set<fs::path> keep;
  for (std::size_t i = 0; i < sorted.size() && i < 2; ++i)
    keep.insert(sorted[i].file);
  const auto dayOld = std::find_if(sorted.begin(), sorted.end(), [nowMillis](const BackupFile &b) {
    return nowMillis - b.writtenAt >= kDayMillis;
  });
  if (dayOld != sorted.end()) keep.insert(dayOld->file);
  // Sorted newest first: the last young one is the oldest of them.
  const auto oldestYoung =
      std::find_if(sorted.rbegin(), sorted.rend(), [nowMillis](const BackupFile &b) {
        return nowMillis - b.writtenAt < kDayMillis;
      });
  // Kept so that it can grow into the day-old backup; if only the newest two stayed, frequent
  // writes would drop each one before it reached that age.
  if (oldestYoung != sorted.rend()) keep.insert(oldestYoung->file);
  std::vector<fs::path> removed;
  for (const auto &backup : sorted) {
    if (!keep.contains(backup.file)) removed.push_back(backup.file);
  }
  return removed;
}

// Clears what an interrupted backup or restore left in the folder. It must not run during a
// restore, because the file being built matches these names. The prefix tests also catch the
// "-wal" and "-shm" companions.
void removeUnfinishedFiles(const fs::path &batchFile) {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(batchFile.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    const bool backupLeft = name.starts_with("batch-backup") && name.ends_with(".tmp");
    const bool restoreLeft = name.starts_with(batchFile.filename().string() + ".restoring") ||
                             name.starts_with(batchFile.filename().string() + ".rescue");
    if (backupLeft || restoreLeft) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

Result<RecoveredBatch> restoreFromBackup(const fs::path &batchFile, const fs::path &backup,
                                         std::int64_t nowMillis) {
  auto read = readBackup(backup);
  if (!read) return read.error();
  const SavedLists &lists = read.value();
  DiscardingLogger quiet;
  const auto pool = decodePool(lists.pool, quiet);
  const auto lots = decodeLots(lists.lots, quiet);
  if (!pool || !lots) return damagedBackup(backup, "its lists cannot be read");

  // Built in the batch file's own folder, so the final rename stays within one file system.
  const fs::path building = batchFile.string() + ".restoring";
  auto removeBuilding = [&building] {
    std::error_code ignored;
    for (const char *suffix : {"", "-wal", "-shm"})
      fs::remove(fs::path(building.string() + suffix), ignored);
  };
  // Leftovers of an interrupted restore would otherwise be opened as the start of this one.
  removeBuilding();
  RecoveredBatch recovered;
  {
    BatchDatabase built(building);
    if (Status written =
            built.writeKeys({{kPoolKey, lists.pool},
                             {kLotsKey, lists.lots},
                             {kListHashesKey, encodeListHashes(lists.pool, lists.lots)}});
        !written.ok()) {
      removeBuilding();
      return written.error();
    }
    RowSource damaged(batchFile, /*immutable=*/false);
    // A backup that holds only lists has no photo_files table, so this source then finds no rows
    // and the batch file is the only place photos come from.
    RowSource fullCopy(backup, /*immutable=*/true);
    std::set<std::string> done;
    Status failed;
    forEachPhoto(*pool, *lots, [&](const PoolImage &image) {
      // A photo named twice is copied once, and one that is lost is reported once, under the first
      // name met. After a failed write the remaining calls do nothing.
      if (!failed.ok() || !done.insert(image.file.key).second) return;
      const auto expected = lists.photoHashes.find(image.file.key);
      const std::string hash = expected == lists.photoHashes.end() ? "" : expected->second;
      auto row = damaged.row(image.file.key, hash);
      if (!row) row = fullCopy.row(image.file.key, hash);
      if (!row) {
        // A photo found in neither source does not stop the restore: the lists still name it, and
        // the caller learns which ones are gone.
        recovered.lostPhotos.push_back(image.name);
        return;
      }
      failed = built.putPhoto(*row);
    });
    built.close();
    if (!failed.ok()) {
      removeBuilding();
      return failed.error();
    }
  }
  std::error_code ec;
  // SQLite removes the WAL when the last connection closes cleanly. One still here may hold
  // changes the main file lacks, and the rename below moves only the main file.
  if (fs::exists(building.string() + "-wal", ec)) {
    removeBuilding();
    return Error{"Cannot restore the backup: the new batch file was not closed cleanly"};
  }
  // Set aside only when the replacement is complete and closed; a failure before this point leaves
  // the batch file where it was.
  auto aside = setBatchFileAside(batchFile, nowMillis);
  if (!aside.ok()) {
    removeBuilding();
    return aside.error();
  }
  std::error_code exists;
  // keptAside is filled only if a file really is at that path, so it stays unset when there was no
  // old file to keep.
  if (fs::exists(aside.value(), exists)) recovered.keptAside = aside.value();
  fs::rename(building, batchFile, ec);
  if (ec) {
    const Error error{"Cannot restore the backup into " + batchFile.string() + ": " + ec.message()};
    removeBuilding();
    return error;
  }
  syncFile(batchFile.parent_path(), /*directory=*/true);
  return recovered;
}

std::string batchSizeText(int lots, int photos) {
  return (lots == 0 ? std::string("no lots") : plural(lots, "lot")) + ", " +
         (photos == 0 ? std::string("no photos") : plural(photos, "photo"));
}

// Units are cut, not rounded, and hours run up to two days: 119 minutes is "1 hour ago", 1440 is
// "24 hours ago" and 2880 is "2 days ago". A time in the future counts as 0 and reads "just now".
std::string ageText(std::int64_t writtenAt, std::int64_t nowMillis) {
  const long long minutes = std::max<std::int64_t>(0, nowMillis - writtenAt) / 60'000;
  if (minutes < 1) return "just now";
  if (minutes < 60) return plural(minutes, "minute") + " ago";
  constexpr long long kHour = 60;
  constexpr long long kDay = 24 * kHour;
  if (minutes < 2 * kDay) return plural(minutes / kHour, "hour") + " ago";
  return plural(minutes / kDay, "day") + " ago";
}

} // namespace gavelry
