/*
 * Keeps a batch's photos and its keyed text values in one SQLite file, and moves photo writes off
 * the calling thread. The database operations first call open(), which connects and brings the
 * tables up to date when there is no connection yet, then work through a Statement. Those that
 * touch several rows add a Transaction, so an early return undoes them. PhotoStore queues such
 * operations on thread_ and posts outcomes to loop_; held_, guarded by heldMutex_, remembers which
 * keys were handed to put().
 */
#include "catalog/photo_store.h"

#include "catalog/read_ahead_vfs.h"
#include "catalog/store_fault.h"

#include <sqlite3.h>

#include <system_error>

namespace gavelry {
namespace {

// Version 1 puts the photo bytes last in their row, so reading a thumbnail
// never walks the overflow pages of the bytes before it.
constexpr int kSchemaVersion = 1;

// IF NOT EXISTS lets this run at each open without touching tables already there. The text key is
// not the rowid, so each photo row also has a hidden integer rowid, which openPhotoBytes() needs.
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
)sql";

// Version 0 kept the bytes before the thumbnail: its table is set aside, the
// current one made from the schema, and its rows carried over.
constexpr const char *kSetVersion0Aside = "ALTER TABLE photo_files RENAME TO photo_files_v0;";
// Columns are named on both sides because the two tables order them differently. The drop comes
// last, since the copy reads from the old table.
constexpr const char *kCarryOverVersion0 = R"sql(
  INSERT INTO photo_files (key, name, size, type, preview_type, preview, bytes)
    SELECT key, name, size, type, preview_type, preview, bytes FROM photo_files_v0;
  DROP TABLE photo_files_v0;
)sql";

// A prepared statement that finalizes itself.
class Statement {
public:
  // A failed prepare leaves stmt_ null, which operator bool reports; the reason stays on the
  // connection for sqliteError() to pick up.
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt *get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so value must stay unchanged
  // until the statement is stepped and then reset or finalized. Parameter indexes start at 1,
  // while those of column() start at 0.
  void text(int index, const std::string &value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  void blob(int index, const std::string &value) {
    // An empty string still has a non-null data(), so it is bound as a zero-length blob and not as
    // NULL, which the NOT NULL columns would refuse.
    sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC);
  }
  // Copies the value out, because SQLite's pointer dies at the next step or reset. The explicit
  // length keeps zero bytes inside a blob; SQLite gives a null pointer for NULL and for a
  // zero-length blob, and both become an empty string.
  std::string column(int index) const {
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt_, index));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                : std::string();
  }
  // Needed between two uses in a loop: SQLite refuses to bind to a statement that was stepped and
  // not reset. Clearing the bindings also lets go of the pointers into the caller's strings.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

private:
  sqlite3_stmt *stmt_ = nullptr;
};

// A transaction rolled back unless committed.
class Transaction {
public:
  // The begin text picks the locking: BEGIN IMMEDIATE takes the write lock at once, while a plain
  // BEGIN waits for the first SELECT, which then fixes the snapshot for the reads after it.
  Transaction(sqlite3 *db, const char *begin) : db_(db) {
    open_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  explicit operator bool() const { return open_; }

  // A COMMIT that fails, for instance on a busy database, can leave the transaction running, so
  // open_ stays set in that case.
  bool commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      open_ = false;
      return true;
    }
    return false; // the destructor rolls back whatever is left
  }

private:
  sqlite3 *db_;
  bool open_ = false;
};

// Returns -1 when the number cannot be read. SQLite reports 0 for a file where it was never set,
// which includes a new one.
int userVersion(sqlite3 *db) {
  Statement version(db, "PRAGMA user_version");
  if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(version.get(), 0);
}

bool tableExists(sqlite3 *db, const char *name) {
  Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!table) return false;
  sqlite3_bind_text(table.get(), 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(table.get()) == SQLITE_ROW;
}

// Runs each statement in sql in turn and stops at the first that fails.
bool exec(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Creates or upgrades the tables. A database of a later version is left as
// it is.
bool prepareSchema(sqlite3 *db) {
  // The write lock is taken before the version is read. Of two connections opening the same old
  // file, the second waits here and then reads the version the first one wrote, so the rows are
  // not carried over twice.
  Transaction transaction(db, "BEGIN IMMEDIATE");
  if (!transaction) return false;
  const int version = userVersion(db);
  if (version < 0) return false;
  // A new file reports version 0 too; only a photo_files table already in place marks the old
  // layout. This has to be asked before kSchema runs, since that creates the table.
  const bool fromVersion0 = version == 0 && tableExists(db, "photo_files");
  // Renaming frees the name. With the old table still in place, IF NOT EXISTS would skip the new
  // one and the old column order would stay.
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

BatchDatabase::BatchDatabase(std::filesystem::path file, Reads reads)
    : file_(std::move(file)), reads_(reads) {}

BatchDatabase::~BatchDatabase() {
  // Accepts null. With a blob handle still open, SQLite puts off the real close until that handle
  // is closed.
  sqlite3_close_v2(db_);
}

// Clearing db_ makes the next open() connect anew to whatever file is then at the path.
void BatchDatabase::close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Reads the connection's last error, so call it before anything else uses the connection. Without
// a connection SQLite would report "out of memory", hence the separate message.
Error BatchDatabase::sqliteError(const std::string &doing) const {
  if (!db_) return Error{doing + ": database not open"};
  return Error{doing + ": " + sqlite3_errmsg(db_),
               storeFaultKind(sqlite3_extended_errcode(db_), sqlite3_system_errno(db_))};
}

// db_ stays set only when both the connection and the schema are ready, so after a failure the
// next call starts from the beginning.
Status BatchDatabase::open() {
  if (db_) return {};
  std::error_code ec;
  // The result is not looked at: if the folder could not be made, opening the file fails just
  // below and reports it.
  std::filesystem::create_directories(file_.parent_path(), ec);
  sqlite3 *db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
  // once. A null VFS name selects the default VFS.
  const int opened =
      sqlite3_open_v2(file_.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      reads_ == Reads::InBlocks ? readAheadVfsName() : nullptr);
  if (opened != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message lives in it, so
    // the text is copied before the close. Only when no handle could be allocated does the bare
    // result code have to do.
    Error error{"Cannot open " + file_.string() + ": " +
                    (db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)),
                storeFaultKind(opened, db ? sqlite3_system_errno(db) : 0)};
    sqlite3_close_v2(db);
    return error;
  }
  db_ = db;
  // Waits up to five seconds for another connection's lock before giving up. Set first, because
  // the statements below may already need locks.
  sqlite3_busy_timeout(db_, 5000);
  // NORMAL is enough in WAL mode: a crash of the process loses nothing
  // committed, and a power cut loses at most the last commits, in order, so
  // a surviving list never refers to a photo row that did not survive.
  if (!exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !prepareSchema(db_)) {
    Error error = sqliteError("Cannot prepare " + file_.string());
    close();
    return error;
  }
  return {};
}

// Copies into a temporary file beside the target and renames it only once complete, so a copy that
// fails leaves an earlier backup untouched.
Status BatchDatabase::backupTo(const std::filesystem::path &target) {
  if (Status opened = open(); !opened.ok()) return opened;
  const std::filesystem::path temporary = target.string() + ".tmp";
  std::error_code ec;
  // A leftover from an interrupted backup would otherwise be opened as the destination database.
  std::filesystem::remove(temporary, ec);
  sqlite3 *copy = nullptr;
  if (sqlite3_open_v2(temporary.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    Error error{"Cannot write the backup " + temporary.string() + ": " +
                (copy ? sqlite3_errmsg(copy) : "out of memory")};
    sqlite3_close_v2(copy);
    return error;
  }
  sqlite3_backup *backup = sqlite3_backup_init(copy, "main", db_, "main");
  // -1 copies all pages in one step. Success is SQLITE_DONE; SQLITE_OK would mean pages remain.
  // When the backup cannot start, SQLite leaves the reason on the destination connection, so the
  // code is taken from copy.
  int result = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy);
  if (backup) sqlite3_backup_finish(backup);
  // Copied after the backup is finished and before the close frees the text.
  const std::string message = sqlite3_errmsg(copy);
  sqlite3_close_v2(copy);
  if (result != SQLITE_DONE) {
    std::filesystem::remove(temporary, ec);
    return Error{"Cannot write the backup " + target.string() + ": " + message,
                 storeFaultKind(result)};
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) return Error{"Cannot write the backup " + target.string() + ": " + ec.message()};
  return {};
}

Status BatchDatabase::putPhoto(const StoredPhoto &photo) {
  if (Status opened = open(); !opened.ok()) return opened;
  // REPLACE removes a row with the same key and inserts a new one, so the rowid may change. A
  // single statement is a transaction of its own: the row is stored whole or not at all.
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
  return {};
}

// The write lock is held from listing the keys to the last delete, so no other connection can add
// a row in between. With rows a, b and c and keep {a, c}, only b is deleted; an empty keep deletes
// every row.
Status BatchDatabase::removePhotosExcept(const std::set<std::string> &keep) {
  if (Status opened = open(); !opened.ok()) return opened;
  Transaction transaction(db_, "BEGIN IMMEDIATE");
  if (!transaction) return sqliteError("Cannot remove photos");
  std::vector<std::string> unused;
  {
    // The keys are collected first and this statement is finalized at the end of its block, so the
    // table is not changed while it is being walked.
    Statement keys(db_, "SELECT key FROM photo_files");
    while (keys && sqlite3_step(keys.get()) == SQLITE_ROW) {
      std::string key = keys.column(0);
      if (!keep.contains(key)) unused.push_back(std::move(key));
    }
  }
  if (unused.empty()) return {}; // nothing written: the rollback ends it
  Statement remove(db_, "DELETE FROM photo_files WHERE key = ?1");
  if (!remove) return sqliteError("Cannot remove photos");
  for (const auto &key : unused) {
    remove.text(1, key);
    // Returning here rolls back the deletes already made. The error is built before the
    // destructors run, so the rollback cannot overwrite its message.
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return sqliteError("Cannot remove photos");
    remove.reset();
  }
  if (!transaction.commit()) return sqliteError("Cannot remove photos");
  return {};
}

// Loads the whole row, photo bytes included, into memory; openPhotoBytes() reads the bytes
// piecemeal instead. A missing row is a success holding an empty optional.
Result<std::optional<StoredPhoto>> BatchDatabase::getPhoto(const std::string &key) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Statement select(db_, "SELECT name, size, type, bytes, preview_type, preview "
                        "FROM photo_files WHERE key = ?1");
  if (!select) return sqliteError("Cannot read photo");
  select.text(1, key);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_DONE) return std::optional<StoredPhoto>();
  if (step != SQLITE_ROW) return sqliteError("Cannot read photo");
  StoredPhoto photo;
  photo.key = key;
  // Indexes follow the SELECT list, not the table: there bytes is column 3, ahead of the preview's
  // two columns.
  photo.name = select.column(0);
  photo.size = sqlite3_column_int64(select.get(), 1);
  photo.type = select.column(2);
  photo.bytes = select.column(3);
  photo.previewType = select.column(4);
  photo.preview = select.column(5);
  return std::optional<StoredPhoto>(std::move(photo));
}

PhotoBytesReader::~PhotoBytesReader() {
  sqlite3_blob_close(blob_);
}

std::uint64_t PhotoBytesReader::size() const {
  return static_cast<std::uint64_t>(sqlite3_blob_bytes(blob_));
}

// The range must lie within size(): SQLite fails a read past the end and does not shorten it. With
// 10 bytes, 2 at offset 8 succeed and 4 at offset 8 fail. SQLite gives the blob's size as an int,
// so values in range survive the casts.
Status PhotoBytesReader::read(char *out, std::size_t length, std::uint64_t offset) {
  const int status =
      sqlite3_blob_read(blob_, out, static_cast<int>(length), static_cast<int>(offset));
  if (status != SQLITE_OK)
    return Error{std::string("Cannot read photo: ") + sqlite3_errstr(status)};
  return {};
}

// Looks up the rowid, because SQLite's incremental blob calls address a row by it and not by its
// key. A missing row gives a null pointer without an error.
Result<std::unique_ptr<PhotoBytesReader>> BatchDatabase::openPhotoBytes(const std::string &key) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Statement select(db_, "SELECT rowid FROM photo_files WHERE key = ?1");
  if (!select) return sqliteError("Cannot read photo");
  select.text(1, key);
  const int step = sqlite3_step(select.get());
  if (step == SQLITE_DONE) return std::unique_ptr<PhotoBytesReader>();
  if (step != SQLITE_ROW) return sqliteError("Cannot read photo");
  sqlite3_blob *blob = nullptr;
  // select is still on its row here, which holds the read snapshot open, so the row cannot vanish
  // between the lookup and this call.
  if (sqlite3_blob_open(db_, "main", "photo_files", "bytes", sqlite3_column_int64(select.get(), 0),
                        /*flags=*/0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return sqliteError("Cannot read photo");
  }
  return std::make_unique<PhotoBytesReader>(blob);
}

// Keys without a row are simply absent from the map. The transaction makes all rows come from one
// snapshot; it has nothing to commit, so its destructor ends it.
Result<std::map<std::string, PhotoHeader>>
BatchDatabase::getPhotoHeaders(const std::set<std::string> &keys) {
  if (Status opened = open(); !opened.ok()) return opened.error();
  Transaction snapshot(db_, "BEGIN");
  if (!snapshot) return sqliteError("Cannot read photos");
  // length() of a blob is read from the record header: the bytes stay on disk.
  Statement select(db_, "SELECT name, size, type, preview_type, preview, length(bytes) "
                        "FROM photo_files WHERE key = ?1");
  if (!select) return sqliteError("Cannot read photos");
  std::map<std::string, PhotoHeader> headers;
  for (const auto &key : keys) {
    select.text(1, key);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW) {
      headers.emplace(key, PhotoHeader{select.column(0), sqlite3_column_int64(select.get(), 1),
                                       select.column(2), select.column(3), select.column(4),
                                       sqlite3_column_int64(select.get(), 5)});
    } else if (step != SQLITE_DONE) {
      return sqliteError("Cannot read photos");
    }
    select.reset();
  }
  return headers;
}

// The result has one entry per key, in the same order: for keys a and b with only b stored, it is
// nullopt and then b's value. An empty stored value comes back as an empty string, not as nullopt.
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

// Writes all pairs or none. When a key occurs twice, the later value wins.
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

// A key without a row is no error, as its DELETE still ends in SQLITE_DONE. A real failure undoes
// the whole set.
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

PhotoStore::PhotoStore(std::filesystem::path file, EventLoop &loop)
    : loop_(loop), database_(std::move(file)) {}

void PhotoStore::put(StoredPhoto photo, Done done) {
  {
    // Noted before the job is queued, so unlistedPuts() already reports the key while its row is
    // still unwritten.
    MutexLock lock(heldMutex_);
    held_.insert(photo.key);
  }
  thread_.submit([this, photo = std::move(photo), done = std::move(done)]() mutable {
    Status stored = database_.putPhoto(photo);
    photo = StoredPhoto(); // let go of the bytes before waiting on the UI thread
    loop_.post([stored = std::move(stored), done = std::move(done)] { done(stored); });
  });
}

void PhotoStore::removePhotosExcept(std::set<std::string> keep, Done done) {
  // The job owns the set, so it stays valid after the caller has returned.
  run([keep =
           std::move(keep)](BatchDatabase &database) { return database.removePhotosExcept(keep); },
      std::move(done));
}

// Forgets the keys that are now listed and returns the rest. With a and b held and a listed, it
// returns b; a later call with an empty list still returns only b.
std::set<std::string> PhotoStore::unlistedPuts(const std::set<std::string> &listed) {
  MutexLock lock(heldMutex_);
  std::erase_if(held_, [&listed](const std::string &key) { return listed.contains(key); });
  return held_;
}

// Queues a marker behind the work already submitted; the one worker runs jobs in order, so once
// the marker has run, that work has ended. Jobs queued later are not waited for, nor are callbacks
// posted to the loop.
bool PhotoStore::waitIdle(std::chrono::milliseconds limit) {
  struct Signal {
    Mutex mutex;
    CondVar reached;
    bool done GUARDED_BY(mutex) = false;
  };
  // Shared, so a job that runs after the caller gave up still has it.
  auto signal = std::make_shared<Signal>();
  thread_.submit([signal] {
    {
      // Set under the lock, so the change cannot slip in between the waiter's test and its wait.
      MutexLock lock(signal->mutex);
      signal->done = true;
    }
    signal->reached.notifyAll();
  });
  // One fixed deadline, so early wake-ups do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(signal->mutex);
  while (!signal->done) {
    if (!signal->reached.waitUntil(signal->mutex, deadline)) return signal->done;
  }
  return true;
}

} // namespace gavelry
