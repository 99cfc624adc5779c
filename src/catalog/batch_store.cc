/*
 * Keeps the batch in one SQLite file: the photos with their bytes and thumbnails, and the pool and
 * lots as one row per record beside a row that gives each list's order. BatchStore queues photo
 * jobs on its own thread and posts the result of a put to the event loop; the jobs work through
 * BatchDatabase, which opens its connection at first use. Changes run in a transaction that takes
 * the write lock at once and rolls back unless it reaches its commit. Photo bytes, records and
 * orders are stored with a hash that is compared on reading, so damage comes back as an error and
 * not as a smaller batch.
 */
#include "catalog/batch_store.h"

#include "base/atomic_file.h"
#include "catalog/content_hash.h"
#include "catalog/read_ahead_vfs.h"
#include "catalog/sqlite_statement.h"
#include "catalog/store_fault.h"
#include "catalog/store_files.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace gavelry {
namespace {

// Version 1 puts the photo bytes last in their row, so reading a thumbnail
// never walks the overflow pages of the bytes before it. Version 2 adds the
// photos' hashes, in a table of their own so no photo row is rewritten
// (photos stored before have none and are not checked). Version 3 keeps the
// lists as one row per record (record_rows.h); a batch saved before keeps
// its lists under keyval until its first save.
constexpr int kSchemaVersion = 3;

// Run at each open, so every statement has to be harmless on tables that already exist.
// photo_files must stay a rowid table: openPhotoBytes finds the bytes by rowid. list_records has
// no rowid and is keyed by list and key together, so the pool and the lots may use the same key.
constexpr const char *kSchema = R"sql(
  CREATE TABLE IF NOT EXISTS keyval (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
  );
  CREATE TABLE IF NOT EXISTS photo_files (
    key TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    type TEXT NOT NULL,
    preview_type TEXT NOT NULL,
    preview BLOB NOT NULL,
    bytes BLOB NOT NULL
  );
  CREATE TABLE IF NOT EXISTS photo_hashes (
    key TEXT PRIMARY KEY,
    hash TEXT NOT NULL
  );
  CREATE TABLE IF NOT EXISTS list_records (
    list TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    hash TEXT NOT NULL,
    PRIMARY KEY (list, key)
  ) WITHOUT ROWID;
  CREATE TABLE IF NOT EXISTS list_orders (
    list TEXT PRIMARY KEY,
    keys TEXT NOT NULL,
    hash TEXT NOT NULL
  );
)sql";

// Version 0 kept the bytes before the thumbnail: its table is set aside, the
// current one made from the schema, and its rows carried over.
constexpr const char *kSetVersion0Aside = "ALTER TABLE photo_files RENAME TO photo_files_v0;";
// Runs after kSchema has made the new table. The columns are named on both sides, so their
// different order in the two tables does not matter. The carried photos get no row in
// photo_hashes.
constexpr const char *kCarryOverVersion0 = R"sql(
  INSERT INTO photo_files (key, name, size, type, preview_type, preview, bytes)
    SELECT key, name, size, type, preview_type, preview, bytes FROM photo_files_v0;
  DROP TABLE photo_files_v0;
)sql";

using sqlite::exec;
using sqlite::Statement;
using sqlite::Transaction;

// Returns -1 when the version cannot be read, which prepareSchema must tell from 0, the value
// SQLite reports for a database that was never given one.
int userVersion(sqlite3 *db) {
  Statement version(db, "PRAGMA user_version");
  if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(version.get(), 0);
}

// 1 when the table exists, 0 when not, -1 when that cannot be read.
int tableExists(sqlite3 *db, const char *name) {
  // The name is bound without a copy (SQLITE_STATIC), so it must stay valid until the step has
  // run; the string literal passed by prepareSchema does.
  Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!table) return -1;
  sqlite3_bind_text(table.get(), 1, name, -1, SQLITE_STATIC);
  const int step = sqlite3_step(table.get());
  if (step == SQLITE_ROW) return 1;
  return step == SQLITE_DONE ? 0 : -1;
}

// Creates or upgrades the tables. A database of a later version is left as
// it is.
bool prepareSchema(sqlite3 *db) {
  // The write lock is taken before the version is read, so two programs opening the same file
  // cannot both decide to upgrade it. A return before the commit undoes the whole upgrade, the
  // renamed table included.
  Transaction transaction(db, "BEGIN IMMEDIATE");
  if (!transaction) return false;
  const int version = userVersion(db);
  if (version < 0) return false;
  // Version 0 is both a brand-new file and the oldest layout; only the presence of photo_files
  // tells them apart. A new file gives 0 here and just gets the schema, an old one gives 1 and has
  // its rows carried over.
  const int hasPhotoTable = version == 0 ? tableExists(db, "photo_files") : 0;
  if (hasPhotoTable < 0) return false;
  const bool fromVersion0 = hasPhotoTable == 1;
  if (fromVersion0 && !exec(db, kSetVersion0Aside)) return false;
  if (!exec(db, kSchema)) return false;
  if (fromVersion0 && !exec(db, kCarryOverVersion0)) return false;
  if (version < kSchemaVersion &&
      !exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str())) {
    return false;
  }
  return transaction.commit();
}

} // namespace

// Touches no disk: the methods that need the connection call open() themselves, so a missing or
// locked file is reported by the first of them and not here.
BatchDatabase::BatchDatabase(std::filesystem::path file, Reads reads)
    : file_(std::move(file)), reads_(reads) {}

// sqlite3_close_v2 accepts a null handle, so a database never opened needs no check. While a
// PhotoBytesReader still has its blob open, SQLite delays freeing the connection until that is
// closed.
BatchDatabase::~BatchDatabase() {
  sqlite3_close_v2(db_);
}

// Setting db_ to null is what makes the next open() connect again, which rescueMoved relies on to
// move over to the new file.
void BatchDatabase::close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Reads the connection's latest error, so it has to be called before another SQLite call on it. A
// `return sqliteError(...)` meets this: the value is built before the local statements and the
// transaction are destroyed.
Error BatchDatabase::sqliteError(const std::string &doing) const {
  if (!db_) return Error{doing + ": database not open"};
  return Error{doing + ": " + sqlite3_errmsg(db_),
               storeFaultKind(sqlite3_extended_errcode(db_), sqlite3_system_errno(db_))};
}

// Does nothing when already connected, so every operation can begin with it. db_ stays set only
// when the schema is ready too; after a failure the next call starts again from nothing.
Status BatchDatabase::open() {
  if (db_) return {};
  std::error_code ec;
  // A failure here is not looked at: without its folder the file cannot be opened, and the open
  // below reports that.
  std::filesystem::create_directories(file_.parent_path(), ec);
  sqlite3 *db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so one thread at a time may use a
  // BatchDatabase. The read-ahead VFS is chosen only for Reads::InBlocks; null means SQLite's
  // default one.
  const int opened = sqlite3_open_v2(
      file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      reads_ == Reads::InBlocks ? readAheadVfsName() : nullptr);
  if (opened != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it carries the detailed
    // message and must still be closed. Without a handle only the result code is left to describe
    // the failure.
    Error error{"Cannot open " + file_.string() + ": " +
                    (db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)),
                storeFaultKind(opened, db ? sqlite3_system_errno(db) : 0)};
    sqlite3_close_v2(db);
    return error;
  }
  db_ = db;
  // Another program's lock is waited for up to 5 seconds before a statement fails as busy. Set
  // before the journal mode and the schema, which may already need the lock.
  sqlite3_busy_timeout(db_, 5000);
  // NORMAL is enough in WAL mode: a crash of the process loses nothing
  // committed, and a power cut loses at most the last commits, in order, so
  // a surviving list never refers to a photo row that did not survive.
  if (!exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !prepareSchema(db_)) {
    // The error is taken before close(), which clears db_ and would leave only "database not open"
    // to report.
    Error error = sqliteError("Cannot prepare " + file_.string());
    close();
    return error;
  }
  return {};
}

// Copies through the open connection and not from the file's path, so commits still in the
// write-ahead log are included, and the copy works even when the file has been removed from its
// folder. The writer fills a temporary path, and replaceFileThrough puts the result at `target`.
Status BatchDatabase::copyTo(const std::filesystem::path &target) {
  if (Status opened = open(); !opened.ok()) return opened;
  const auto write = [this, &target](const std::filesystem::path &temporary) -> Status {
    sqlite::Connection copy;
    if (sqlite3_open_v2(temporary.c_str(), copy.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      return Error{"Cannot write " + temporary.string() + ": " + copy.error(),
                   storeFaultKind(sqlite3_errcode(copy.get()), sqlite3_system_errno(copy.get()))};
    }
    // SQLite's backup calls leave their errors in the destination connection, so when no backup
    // could be started the code is read from `copy` and not from db_.
    sqlite3_backup *backup = sqlite3_backup_init(copy.get(), "main", db_, "main");
    const int result = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy.get());
    if (backup) sqlite3_backup_finish(backup);
    // A step of -1 copies all pages in one go, and only SQLITE_DONE means that all of them were
    // copied. A busy or locked result counts as a failure here; it is not tried again.
    if (result != SQLITE_DONE) {
      return Error{"Cannot write " + target.string() + ": " + copy.error(),
                   storeFaultKind(result, sqlite3_system_errno(copy.get()))};
    }
    return {};
  };
  return replaceFileThrough(target, write, [&target](const std::error_code &ec) {
    return Error{"Cannot write " + target.string() + ": " + ec.message(),
                 storeFaultKind(SQLITE_IOERR, ec.value())};
  });
}

namespace {

// Device and inode together name a file whatever its path, so a file later put at the same path
// can be told from the one that was there. nullopt when there is no such file or it cannot be
// looked at.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fileId(const std::filesystem::path &file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(status.st_dev, status.st_ino);
}

} // namespace

// Asks SQLite whether the path still leads to the file this connection has open. False also when
// nothing is open, since there is then no file to have lost.
Result<bool> BatchDatabase::hasMoved() {
  if (!db_) return false; // opened afresh by the next use
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) {
    return sqliteError("Cannot check " + file_.string());
  }
  if (moved == 0) {
    // Noted only while the file is still in place, when "-wal" and "-shm" beside it are this
    // connection's own. Once the file has moved, the last noted identities stay, and rescueMoved
    // uses them to tell its own side files from another program's.
    ownSideFiles_.clear();
    for (const char *suffix : {"-wal", "-shm"}) {
      if (auto id = fileId(file_.string() + suffix)) ownSideFiles_.push_back(*id);
    }
  }
  return moved != 0;
}

// Writes the batch to a new file at the old path, for use after hasMoved() said true. The order
// matters: the copy comes first, because the lost file can be read only through the connection
// that is still open; whatever stands at the path is then set aside, and the connection is closed
// before the new file takes its name. Returns where the other file was kept, or an empty path when
// there was none.
Result<std::filesystem::path> BatchDatabase::rescueMoved(std::int64_t nowMillis) {
  const std::filesystem::path rescued = file_.string() + ".rescue";
  std::error_code ec;
  // The whole folder may have gone with the file.
  std::filesystem::create_directories(file_.parent_path(), ec);
  // Nothing at the batch's own path has been changed yet, so a failure here leaves both the
  // connection and any file found there as they were.
  if (Status copied = copyTo(rescued); !copied.ok()) return copied.error();
  // Side files still in place that are this connection's belong to the file
  // that went: the copy holds what they held, and another file must not
  // take them along (nor this connection's close remove its own).
  for (const char *suffix : {"-wal", "-shm"}) {
    const std::filesystem::path side = file_.string() + suffix;
    const auto id = fileId(side);
    // A side file that is gone, or whose identity was not noted by hasMoved, is left alone.
    if (id && std::find(ownSideFiles_.begin(), ownSideFiles_.end(), *id) != ownSideFiles_.end())
      std::filesystem::remove(side, ec);
  }
  std::filesystem::path keptAside;
  if (std::filesystem::exists(file_, ec)) {
    // Before closing: the close removes "-wal" and "-shm" by name, and those
    // may now be the other file's.
    auto aside = setBatchFileAside(file_, nowMillis, AsideReason::Replaced);
    if (!aside.ok()) {
      // The copy goes, but the connection stays open and still holds the batch, so a later call
      // can begin again.
      std::filesystem::remove(rescued, ec);
      return aside.error();
    }
    keptAside = aside.value();
  }
  close();
  // ".rescue" lies in the same folder, so the rename stays within one file system. The next
  // operation finds db_ null and opens the file now at this path.
  std::filesystem::rename(rescued, file_, ec);
  if (ec) {
    return Error{"Cannot put a new batch file in place of " + file_.string() + ": " + ec.message(),
                 storeFaultKind(SQLITE_IOERR, ec.value())};
  }
  return keptAside;
}

// Checks only the three tables that hold the lists, so the time taken does not grow with the photo
// bytes. Any answer but "ok" is reported as damage, and loadStoredBatch calls this before it reads
// a list.
Status BatchDatabase::checkLists() {
  if (Status opened = open(); !opened.ok()) return opened;
  for (const char *check :
       {"PRAGMA integrity_check(keyval)", "PRAGMA integrity_check(list_records)",
        "PRAGMA integrity_check(list_orders)"}) {
    const std::string result = sqlite::checkResult(db_, check);
    if (result != "ok") {
      return Error{"The saved lists in " + file_.string() + " are damaged: " + result,
                   ErrorKind::kStoreDamaged};
    }
  }
  return {};
}

// Storing under a key that exists replaces both its rows, so the hash always belongs to the bytes
// beside it.
Status BatchDatabase::putPhoto(const StoredPhoto &photo) {
  if (Status opened = open(); !opened.ok()) return opened;
  // The row and its hash land together, or neither does.
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction) return sqliteError("Cannot store photo " + photo.name);
  Statement insert(db_, "INSERT OR REPLACE INTO photo_files "
                        "(key, name, size, type, preview_type, preview, bytes) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return sqliteError("Cannot store photo " + photo.name);
  insert.text(1, photo.key);
  insert.text(2, photo.name);
  sqlite3_bind_int64(insert.get(), 3, photo.size);
  insert.text(4, photo.type);
  insert.text(5, photo.previewType);
  insert.blob(6, photo.preview);
  insert.blob(7, photo.bytes);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    return sqliteError("Cannot store photo " + photo.name);
  }
  Statement hash(db_, "INSERT OR REPLACE INTO photo_hashes (key, hash) VALUES (?1, ?2)");
  if (!hash) return sqliteError("Cannot store photo " + photo.name);
  hash.text(1, photo.key);
  // The hash covers the bytes alone. A damaged name or thumbnail is not noticed by it.
  const std::string digest = contentHash(photo.bytes);
  hash.text(2, digest);
  if (sqlite3_step(hash.get()) != SQLITE_DONE || !transaction.commit()) {
    return sqliteError("Cannot store photo " + photo.name);
  }
  return {};
}

namespace {

// Inside the caller's transaction.
bool deletePhotoRows(sqlite3 *db, const std::vector<std::string> &keys) {
  // Both tables are cleared for each key, so no hash is left without its photo. A key with no row
  // is no error: the DELETE just matches nothing.
  Statement remove(db, "DELETE FROM photo_files WHERE key = ?1");
  Statement removeHash(db, "DELETE FROM photo_hashes WHERE key = ?1");
  if (!remove || !removeHash) return false;
  for (const auto &key : keys) {
    remove.text(1, key);
    removeHash.text(1, key);
    if (sqlite3_step(remove.get()) != SQLITE_DONE || sqlite3_step(removeHash.get()) != SQLITE_DONE)
      return false;
    // SQLite refuses new values for a statement that has been stepped and not reset, so without
    // these the second key could not be bound.
    remove.reset();
    removeHash.reset();
  }
  return true;
}

} // namespace

// Removes every photo whose key is not in `keep`; an empty set removes them all. With a, b and c
// stored and a and c kept, only b goes. The write lock is held from the scan on, so no other
// connection can add a row between the scan and the removal.
Status BatchDatabase::removePhotosExcept(const std::set<std::string> &keep) {
  if (Status opened = open(); !opened.ok()) return opened;
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction) return sqliteError("Cannot remove photos");
  std::vector<std::string> unused;
  {
    // Every row is seen, or nothing is removed: a scan cut short by a
    // failure would look like a store with fewer photos.
    Statement keys(db_, "SELECT key FROM photo_files UNION SELECT key FROM photo_hashes");
    if (!keys) return sqliteError("Cannot remove photos");
    int step;
    while ((step = sqlite3_step(keys.get())) == SQLITE_ROW) {
      std::string key = keys.column(0);
      if (!keep.contains(key)) unused.push_back(std::move(key));
    }
    if (step != SQLITE_DONE) return sqliteError("Cannot remove photos");
  }
  if (unused.empty()) return {}; // nothing written: the rollback ends it
  if (!deletePhotoRows(db_, unused) || !transaction.commit())
    return sqliteError("Cannot remove photos");
  return {};
}

// Returns before opening anything when there is nothing to remove, so an empty list takes no write
// lock and cannot fail.
Status BatchDatabase::removePhotos(const std::vector<std::string> &keys) {
  if (keys.empty()) return {};
  if (Status opened = open(); !opened.ok()) return opened;
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction || !deletePhotoRows(db_, keys) || !transaction.commit())
    return sqliteError("Cannot remove photos");
  return {};
}

// An unknown key gives an empty optional, not an error. Bytes that do not match their hash are
// never handed out: the caller gets kPhotoDamaged instead. The LEFT JOIN keeps a photo that has no
// hash row, which an inner join would report as missing.
Result<std::optional<StoredPhoto>> BatchDatabase::getPhoto(const std::string &key) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Statement select(db_, "SELECT f.name, f.size, f.type, f.bytes, f.preview_type, f.preview, h.hash "
                        "FROM photo_files f LEFT JOIN photo_hashes h ON h.key = f.key "
                        "WHERE f.key = ?1");
  if (!select) return sqliteError("Cannot read photo");
  select.text(1, key);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_DONE) return std::optional<StoredPhoto>();
  if (step != SQLITE_ROW) return sqliteError("Cannot read photo");
  StoredPhoto photo;
  photo.key = key;
  photo.name = select.column(0);
  photo.size = sqlite3_column_int64(select.get(), 1);
  photo.type = select.column(2);
  photo.bytes = select.column(3);
  photo.previewType = select.column(4);
  photo.preview = select.column(5);
  const std::string hash = select.column(6);
  if (!hash.empty() && contentHash(photo.bytes) != hash) return damagedPhotoError(photo.name);
  return std::optional<StoredPhoto>(std::move(photo));
}

Error damagedPhotoError(const std::string &name) {
  return Error{"The saved copy of " + name +
                   " is damaged: remove it from the batch and add it again from your files",
               ErrorKind::kPhotoDamaged};
}

// The reader owns the blob handle that openPhotoBytes gave it.
PhotoBytesReader::~PhotoBytesReader() {
  sqlite3_blob_close(blob_);
}

std::uint64_t PhotoBytesReader::size() const {
  return static_cast<std::uint64_t>(sqlite3_blob_bytes(blob_));
}

// Reads exactly `length` bytes or fails. With 100 bytes stored, 20 from offset 90 is an error, not
// a short read of 10, so callers keep offset + length within size(). It fails as well once the
// photo's row has been changed or removed, because SQLite then expires the handle. The bytes are
// not compared with their hash here.
Status PhotoBytesReader::read(char *out, std::size_t length, std::uint64_t offset) {
  const int status =
      sqlite3_blob_read(blob_, out, static_cast<int>(length), static_cast<int>(offset));
  if (status != SQLITE_OK)
    return Error{std::string("Cannot read photo: ") + sqlite3_errstr(status)};
  return {};
}

// For reading a photo piece by piece without holding all of it in memory. A null reader means that
// no photo has this key. The handle is opened on the row's rowid and for reading only (flags 0).
Result<std::unique_ptr<PhotoBytesReader>> BatchDatabase::openPhotoBytes(const std::string &key) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Statement select(db_, "SELECT rowid FROM photo_files WHERE key = ?1");
  if (!select) return sqliteError("Cannot read photo");
  select.text(1, key);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_DONE) return std::unique_ptr<PhotoBytesReader>();
  if (step != SQLITE_ROW) return sqliteError("Cannot read photo");
  sqlite3_blob *blob = nullptr;
  if (sqlite3_blob_open(db_, "main", "photo_files", "bytes", sqlite3_column_int64(select.get(), 0),
                        /*flags=*/0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return sqliteError("Cannot read photo");
  }
  return std::make_unique<PhotoBytesReader>(blob);
}

Result<std::map<std::string, PhotoHeader>>
BatchDatabase::getPhotoHeaders(const std::set<std::string> &keys, bool withPreviews) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  // A plain BEGIN takes no write lock, and the reads after it see one state of the file, so the
  // headers and hashes belong together even if another connection writes meanwhile.
  Transaction snapshot(db_, "BEGIN");
  if (!snapshot) return sqliteError("Cannot read photos");
  std::map<std::string, PhotoHeader> headers;
  // With 65 keys the tables are read through once, with 64 each key is looked up. Previews always
  // go by key, as a full pass would read the thumbnails of photos nobody asked for. Either way a
  // key without a row is simply absent from the result, which checkRow reads as a missing photo.
  if (!withPreviews && keys.size() > 64) {
    // Most of the batch (a restore, an export): one pass over each table
    // costs less than a search per photo. length() of a blob is read from
    // the record header: the bytes and previews stay on disk.
    Statement rows(db_, "SELECT key, name, size, type, preview_type, length(bytes) "
                        "FROM photo_files");
    Statement hashes(db_, "SELECT key, hash FROM photo_hashes");
    if (!rows || !hashes) return sqliteError("Cannot read photos");
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
      std::string key = rows.column(0);
      if (!keys.contains(key)) continue;
      headers.emplace(std::move(key),
                      PhotoHeader{rows.column(1), sqlite3_column_int64(rows.get(), 2),
                                  rows.column(3), rows.column(4), std::string(),
                                  sqlite3_column_int64(rows.get(), 5), std::string()});
    }
    if (step != SQLITE_DONE) return sqliteError("Cannot read photos");
    while ((step = sqlite3_step(hashes.get())) == SQLITE_ROW) {
      // Hashes of photos that were not asked for find no header and are passed over; a header
      // without a hash row keeps an empty hash.
      const auto found = headers.find(hashes.column(0));
      if (found != headers.end()) found->second.hash = hashes.column(1);
    }
    if (step != SQLITE_DONE) return sqliteError("Cannot read photos");
    return headers;
  }
  // The second text selects '' in place of the preview, so the column numbers below fit both.
  Statement select(db_, withPreviews
                            ? "SELECT f.name, f.size, f.type, f.preview_type, f.preview, "
                              "length(f.bytes), h.hash "
                              "FROM photo_files f LEFT JOIN photo_hashes h ON h.key = f.key "
                              "WHERE f.key = ?1"
                            : "SELECT f.name, f.size, f.type, f.preview_type, '', "
                              "length(f.bytes), h.hash "
                              "FROM photo_files f LEFT JOIN photo_hashes h ON h.key = f.key "
                              "WHERE f.key = ?1");
  if (!select) return sqliteError("Cannot read photos");
  for (const auto &key : keys) {
    select.text(1, key);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW) {
      headers.emplace(key, PhotoHeader{select.column(0), sqlite3_column_int64(select.get(), 1),
                                       select.column(2), select.column(3), select.column(4),
                                       sqlite3_column_int64(select.get(), 5), select.column(6)});
    } else if (step != SQLITE_DONE) {
      return sqliteError("Cannot read photos");
    }
    select.reset();
  }
  return headers;
}

// Reads the thumbnail without its photo's bytes or hash. An unknown key gives an empty optional.
Result<std::optional<EncodedImage>> BatchDatabase::getPreview(const std::string &key) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Statement select(db_, "SELECT preview_type, preview FROM photo_files WHERE key = ?1");
  if (!select) return sqliteError("Cannot read a preview");
  select.text(1, key);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_DONE) return std::optional<EncodedImage>();
  if (step != SQLITE_ROW) return sqliteError("Cannot read a preview");
  return std::optional<EncodedImage>(EncodedImage{select.column(0), select.column(1)});
}

// A key without a stored hash is left out of the map, so the result may hold fewer entries than
// were asked for.
Result<std::map<std::string, std::string>>
BatchDatabase::contentHashes(const std::set<std::string> &keys) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Transaction snapshot(db_, "BEGIN");
  if (!snapshot) return sqliteError("Cannot read photo hashes");
  Statement select(db_, "SELECT hash FROM photo_hashes WHERE key = ?1");
  if (!select) return sqliteError("Cannot read photo hashes");
  std::map<std::string, std::string> hashes;
  for (const auto &key : keys) {
    select.text(1, key);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW) {
      hashes.emplace(key, select.column(0));
    } else if (step != SQLITE_DONE) {
      return sqliteError("Cannot read photo hashes");
    }
    select.reset();
  }
  return hashes;
}

// The answer has one entry for each key, in the order asked, with nullopt where nothing is stored;
// readListTexts picks its values by position. All are read in one snapshot, so a list and its hash
// come from the same save.
Result<std::vector<std::optional<std::string>>>
BatchDatabase::readKeys(const std::vector<std::string> &keys) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Transaction snapshot(db_, "BEGIN");
  if (!snapshot) return sqliteError("Cannot read the stored batch");
  Statement select(db_, "SELECT value FROM keyval WHERE key = ?1");
  if (!select) return sqliteError("Cannot read the stored batch");
  std::vector<std::optional<std::string>> values;
  for (const auto &key : keys) {
    select.text(1, key);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW) {
      values.emplace_back(select.column(0));
    } else if (step == SQLITE_DONE) {
      values.emplace_back(std::nullopt);
    } else {
      return sqliteError("Cannot read the stored batch");
    }
    select.reset();
  }
  return values;
}

// Either all the values are stored or none is. For a key given twice the later value stays.
Status BatchDatabase::writeKeys(const std::vector<std::pair<std::string, std::string>> &values) {
  if (Status opened = open(); !opened.ok()) return opened;
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction) return sqliteError("Cannot write the batch");
  Statement insert(db_, "INSERT OR REPLACE INTO keyval (key, value) VALUES (?1, ?2)");
  if (!insert) return sqliteError("Cannot write the batch");
  for (const auto &[key, value] : values) {
    insert.text(1, key);
    insert.text(2, value);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return sqliteError("Cannot write " + key);
    insert.reset();
  }
  if (!transaction.commit()) return sqliteError("Cannot write the batch");
  return {};
}

Status BatchDatabase::deleteKeys(const std::vector<std::string> &keys) {
  if (Status opened = open(); !opened.ok()) return opened;
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction) return sqliteError("Cannot remove the stored batch");
  Statement remove(db_, "DELETE FROM keyval WHERE key = ?1");
  if (!remove) return sqliteError("Cannot remove the stored batch");
  for (const auto &key : keys) {
    remove.text(1, key);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return sqliteError("Cannot remove " + key);
    remove.reset();
  }
  if (!transaction.commit()) return sqliteError("Cannot remove the stored batch");
  return {};
}

// Applies one save in one transaction, so a crash leaves the batch before it or after it, never a
// mixture. The caller has to keep records and order in step: removing k2 while the stored order
// still names k1 and k2 makes the next readRows report damage.
Status BatchDatabase::writeRows(const RowWrites &writes) {
  if (Status opened = open(); !opened.ok()) return opened;
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction) return sqliteError("Cannot write the batch");
  // A whole write clears the older lists under keyval too. If they stayed, readListTexts would
  // turn to them whenever readRows finds no rows, and bring an old batch back. The new rows come
  // in the same transaction, so the old ones are lost only once these are in place.
  if (writes.replaceAll &&
      !exec(db_, "DELETE FROM list_records; DELETE FROM list_orders; "
                 "DELETE FROM keyval WHERE key IN ('imagePool', 'lots', 'listHashes');")) {
    return sqliteError("Cannot write the batch");
  }
  Statement put(db_, "INSERT OR REPLACE INTO list_records (list, key, value, hash) "
                     "VALUES (?1, ?2, ?3, ?4)");
  Statement remove(db_, "DELETE FROM list_records WHERE list = ?1 AND key = ?2");
  Statement order(db_, "INSERT OR REPLACE INTO list_orders (list, keys, hash) VALUES (?1, ?2, ?3)");
  if (!put || !remove || !order) return sqliteError("Cannot write the batch");
  for (const auto &[list, rows] :
       {std::pair{kPoolList, &writes.pool}, std::pair{kLotsList, &writes.lots}}) {
    // Removals go before the puts, so a key that is in both ends up stored.
    for (const auto &key : rows->removed) {
      remove.text(1, list);
      remove.text(2, key);
      if (sqlite3_step(remove.get()) != SQLITE_DONE)
        return sqliteError("Cannot write " + std::string(list));
      remove.reset();
    }
    for (const auto &[key, value] : rows->put) {
      const std::string hash = contentHash(value);
      put.text(1, list);
      put.text(2, key);
      put.text(3, value);
      put.text(4, hash);
      if (sqlite3_step(put.get()) != SQLITE_DONE)
        return sqliteError("Cannot write " + std::string(list));
      put.reset();
    }
    // No order means that the stored one still holds, as when records changed but none was added,
    // removed or moved.
    if (rows->order) {
      const std::string hash = contentHash(*rows->order);
      order.text(1, list);
      order.text(2, *rows->order);
      order.text(3, hash);
      if (sqlite3_step(order.get()) != SQLITE_DONE)
        return sqliteError("Cannot write " + std::string(list));
      order.reset();
    }
  }
  if (!transaction.commit()) return sqliteError("Cannot write the batch");
  return {};
}

namespace {

std::string listName(const std::string &list) {
  return list == kPoolList ? "photo pool" : "lots";
}

} // namespace

// Rebuilds both list texts from their rows: the orders are read first, then all the records, then
// each list is joined in its order. Nothing stored gives an empty optional, which sends
// readListTexts to the older layout. Any disagreement between hashes, orders and records is
// kStoreDamaged, so part of a batch is never returned as if it were whole.
Result<std::optional<StoredRows>> BatchDatabase::readRows() {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Transaction snapshot(db_, "BEGIN");
  if (!snapshot) return sqliteError("Cannot read the stored batch");
  const auto damaged = [this](const std::string &list, const char *why) {
    return Error{"The saved " + listName(list) + " list in " + file_.string() + " " + why,
                 ErrorKind::kStoreDamaged};
  };
  std::map<std::string, std::vector<std::string>> orders;
  {
    Statement select(db_, "SELECT list, keys, hash FROM list_orders");
    if (!select) return sqliteError("Cannot read the stored batch");
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
      std::string list = select.column(0);
      const std::string keys = select.column(1);
      if (contentHash(keys) != select.column(2))
        return damaged(list, "does not match what was saved");
      // With exceptions off, text that is not JSON gives a discarded value, which the array check
      // below turns away as well.
      const auto parsed = nlohmann::json::parse(keys, nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_array()) return damaged(list, "cannot be read");
      std::vector<std::string> &order = orders[list];
      order.reserve(parsed.size());
      for (const auto &key : parsed) {
        if (!key.is_string()) return damaged(list, "cannot be read");
        order.push_back(key.get<std::string>());
      }
    }
    if (step != SQLITE_DONE) return sqliteError("Cannot read the stored batch");
  }

  std::map<std::string, std::map<std::string, std::string>> rows;
  std::size_t rowCount = 0;
  {
    Statement select(db_, "SELECT list, key, value, hash FROM list_records");
    if (!select) return sqliteError("Cannot read the stored batch");
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
      std::string list = select.column(0);
      std::string value = select.column(2);
      if (contentHash(value) != select.column(3))
        return damaged(list, "does not match what was saved");
      rows[list].emplace(select.column(1), std::move(value));
      // Counts the rows of every list name, also one that is neither the pool nor the lots; the
      // comparison at the end needs those.
      ++rowCount;
    }
    if (step != SQLITE_DONE) return sqliteError("Cannot read the stored batch");
  }
  // A save writes a list's records with its order, and the layout before
  // rows kept none: records that no order names are what is left of a
  // damaged batch. Read as no batch, their photos would go at the next save.
  const auto hasRecords = [&rows](const char *list) {
    const auto found = rows.find(list);
    return found != rows.end() && !found->second.empty();
  };
  // A batch saved empty still has its order rows, so it does not end here: it comes back as two
  // empty lists and not as never saved.
  if (orders.empty() && !hasRecords(kPoolList) && !hasRecords(kLotsList))
    return std::optional<StoredRows>();

  StoredRows stored;
  std::size_t named = 0;
  for (const auto &[list, out] :
       {std::pair{kPoolList, &stored.pool}, std::pair{kLotsList, &stored.lots}}) {
    const auto order = orders.find(list);
    if (order == orders.end() && hasRecords(list)) return damaged(list, "has records but no order");
    if (order != orders.end()) out->keys = std::move(order->second);
    const auto &values = rows[list];
    // Starts with the two brackets and adds one for each record's comma. Records of 10 and 20
    // bytes reserve 2 + 11 + 21 = 34 bytes for a text of 33, so joining a large list does not move
    // it again and again.
    std::size_t length = 2;
    for (const auto &key : out->keys) {
      const auto row = values.find(key);
      if (row == values.end()) return damaged(list, "names a record that is not there");
      length += row->second.size() + 1;
    }
    // Every key named is there: more records than distinct keys means some
    // are named by no order.
    if (values.size() >
        std::unordered_set<std::string_view>(out->keys.begin(), out->keys.end()).size())
      return damaged(list, "has records that its order does not name");
    out->text.reserve(length);
    // The records are joined as text, without being parsed, into one JSON array; a list without
    // records becomes "[]". Whether each record can be read is left to the decoder.
    out->text += '[';
    for (std::size_t i = 0; i < out->keys.size(); ++i) {
      if (i > 0) out->text += ',';
      out->text += values.find(out->keys[i])->second;
    }
    out->text += ']';
    named += out->keys.size();
  }
  // True when a row belongs to neither list: 4 keys named but 5 rows found. An order that names a
  // key twice also gets here, as the check above counts distinct keys: 2 rows against 3 named.
  // loadStoredBatch then gives no row keys, and the next save writes the whole batch.
  stored.strayRows = rowCount != named;
  return std::optional<StoredRows>(std::move(stored));
}

BatchStore::BatchStore(std::filesystem::path file, EventLoop &loop)
    : loop_(loop), database_(std::move(file)) {}

// Stores a photo on the store thread; `done` hears the result later, on the event loop.
void BatchStore::put(StoredPhoto photo, Done done) {
  {
    MutexLock lock(heldMutex_);
    // Held before the job is queued, so a save that works out its removals at any moment from here
    // on already spares this photo, though no list names it yet.
    held_.insert(photo.key);
  }
  thread_.submit([this, photo = std::move(photo), done = std::move(done)]() mutable {
    Status stored = database_.putPhoto(photo);
    photo = StoredPhoto(); // let go of the bytes before waiting on the UI thread
    loop_.post([stored = std::move(stored), done = std::move(done)] { done(stored); });
  });
}

void BatchStore::removePhotosExcept(std::set<std::string> keep, Done done) {
  run([keep =
           std::move(keep)](BatchDatabase &database) { return database.removePhotosExcept(keep); },
      std::move(done));
}

// Gives the keys that were put but have not been seen in a list so far. Those in `listed` are
// forgotten for good: with a and b held and a listed, b is returned, and a is no longer spared if
// it later leaves the lists.
std::set<std::string> BatchStore::unlistedPuts(const std::set<std::string> &listed) {
  MutexLock lock(heldMutex_);
  std::erase_if(held_, [&listed](const std::string &key) { return listed.contains(key); });
  return held_;
}

// Queues a marker job and waits until it has run, so the jobs submitted earlier are done when it
// returns true, provided the thread runs them in order. It does not wait for their `done`
// callbacks, which still go through the event loop.
bool BatchStore::waitIdle(std::chrono::milliseconds limit) {
  struct Signal {
    Mutex mutex;
    CondVar reached;
    bool done GUARDED_BY(mutex) = false;
  };
  // Shared, so a job that runs after the caller gave up still has it.
  auto signal = std::make_shared<Signal>();
  thread_.submit([signal] {
    {
      MutexLock lock(signal->mutex);
      signal->done = true;
    }
    signal->reached.notifyAll();
  });
  // One deadline for the whole wait: a wake-up without the flag set goes round the loop again
  // without making the limit longer.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(signal->mutex);
  while (!signal->done) {
    // At the deadline the flag is read once more under the lock, as the marker may have run just
    // as the time ended.
    if (!signal->reached.waitUntil(signal->mutex, deadline)) return signal->done;
  }
  return true;
}

} // namespace gavelry
