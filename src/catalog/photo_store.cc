#include "catalog/photo_store.h"

#include <sqlite3.h>

#include <system_error>
#include <vector>

namespace gavelry {
namespace {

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
    bytes BLOB NOT NULL,
    preview_type TEXT NOT NULL,
    preview BLOB NOT NULL
  );
)sql";

// A prepared statement that finalizes itself.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt *get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  void text(int index, const std::string &value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  void blob(int index, const std::string &value) {
    sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC);
  }
  std::string column(int index) const {
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt_, index));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                : std::string();
  }

private:
  sqlite3_stmt *stmt_ = nullptr;
};

} // namespace

BatchDatabase::BatchDatabase(std::filesystem::path file) : file_(std::move(file)) {}

BatchDatabase::~BatchDatabase() {
  sqlite3_close_v2(db_);
}

Error BatchDatabase::sqliteError(const std::string &doing) const {
  return Error{doing + ": " + (db_ ? sqlite3_errmsg(db_) : "database not open")};
}

std::optional<Error> BatchDatabase::open() {
  if (db_) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  sqlite3 *db = nullptr;
  const int opened =
      sqlite3_open_v2(file_.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    Error error{"Cannot open " + file_.string() + ": " +
                (db ? sqlite3_errmsg(db) : sqlite3_errstr(opened))};
    sqlite3_close_v2(db);
    return error;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, 5000);
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = sqliteError("Cannot prepare " + file_.string());
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return error;
  }
  return std::nullopt;
}

std::optional<Error> BatchDatabase::putPhoto(const StoredPhoto &photo) {
  if (auto error = open()) return error;
  Statement insert(db_, "INSERT OR REPLACE INTO photo_files "
                        "(key, name, size, type, bytes, preview_type, preview) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return sqliteError("Cannot store photo " + photo.name);
  insert.text(1, photo.key);
  insert.text(2, photo.name);
  sqlite3_bind_int64(insert.get(), 3, photo.size);
  insert.text(4, photo.type);
  insert.blob(5, photo.bytes);
  insert.text(6, photo.previewType);
  insert.blob(7, photo.preview);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    return sqliteError("Cannot store photo " + photo.name);
  }
  return std::nullopt;
}

std::optional<Error> BatchDatabase::removePhotosExcept(const std::set<std::string> &keep) {
  if (auto error = open()) return error;
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqliteError("Cannot remove photos");
  }
  std::vector<std::string> unused;
  {
    Statement keys(db_, "SELECT key FROM photo_files");
    while (keys && sqlite3_step(keys.get()) == SQLITE_ROW) {
      std::string key = keys.column(0);
      if (!keep.contains(key)) unused.push_back(std::move(key));
    }
  }
  Statement remove(db_, "DELETE FROM photo_files WHERE key = ?1");
  for (const auto &key : unused) {
    if (!remove) break;
    remove.text(1, key);
    sqlite3_step(remove.get());
    sqlite3_reset(remove.get());
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = sqliteError("Cannot remove photos");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  return std::nullopt;
}

Result<std::optional<StoredPhoto>> BatchDatabase::getPhoto(const std::string &key) {
  if (auto error = open()) return *error;
  Statement select(db_, "SELECT name, size, type, bytes, preview_type, preview "
                        "FROM photo_files WHERE key = ?1");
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
  return std::optional<StoredPhoto>(std::move(photo));
}

PhotoStore::PhotoStore(std::filesystem::path file, EventLoop &loop)
    : loop_(loop), database_(std::move(file)) {}

void PhotoStore::removePhotosExcept(std::set<std::string> keep, Done done) {
  thread_.submit([this, keep = std::move(keep), done = std::move(done)] {
    std::optional<Error> error = database_.removePhotosExcept(keep);
    loop_.post([error = std::move(error), done] { done(error); });
  });
}

void PhotoStore::put(StoredPhoto photo, Done done) {
  thread_.submit([this, photo = std::move(photo), done = std::move(done)]() mutable {
    std::optional<Error> error = database_.putPhoto(photo);
    photo = StoredPhoto(); // let go of the bytes before waiting on the UI thread
    loop_.post([error = std::move(error), done = std::move(done)] { done(error); });
  });
}

} // namespace gavelry
