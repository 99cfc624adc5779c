#pragma once

// Small RAII helpers over SQLite's C API for the catalog's own files (the
// batch store and its backups). Not part of the catalog's interface.

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace gavelry::sqlite {

// A prepared statement that finalizes itself. A failed prepare leaves it
// false; the connection's error says why.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt *get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  // Bound without a copy: the value must outlive the statement's next step,
  // so a temporary string cannot be bound.
  void text(int index, std::string_view value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  void text(int index, const char *value) { text(index, std::string_view(value)); }
  void text(int index, std::string &&) = delete;
  void blob(int index, std::string_view value) {
    sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC);
  }
  void blob(int index, std::string &&) = delete;
  std::string column(int index) const {
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt_, index));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                : std::string();
  }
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
  Transaction(sqlite3 *db, const char *begin) : db_(db) {
    open_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  explicit operator bool() const { return open_; }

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

inline bool exec(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A connection that closes itself.
class Connection {
public:
  Connection() = default;
  explicit Connection(sqlite3 *db) : db_(db) {}
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() { sqlite3_close_v2(db_); }
  sqlite3 *get() const { return db_; }
  sqlite3 **out() { return &db_; }
  std::string error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

private:
  sqlite3 *db_ = nullptr;
};

// "ok", or the first problem `PRAGMA integrity_check` (or quick_check) finds,
// for `pragma` as written ("PRAGMA integrity_check(keyval)").
inline std::string checkResult(sqlite3 *db, const char *pragma) {
  Statement check(db, pragma);
  if (!check) return sqlite3_errmsg(db);
  const int step = sqlite3_step(check.get());
  if (step != SQLITE_ROW) return sqlite3_errmsg(db);
  return check.column(0);
}

} // namespace gavelry::sqlite
