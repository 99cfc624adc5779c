#pragma once

// Plain SQL on a connection of its own, as another program would reach the
// batch's database: to watch its writes and to plant faults in it.

#include "catalog/content_hash.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

inline void execSql(const std::filesystem::path &file, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char *error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << error;
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

// As execSql, with content_hash(text) in the SQL: the hash the store keeps
// of a row's text.
inline void execSqlWithHashes(const std::filesystem::path &file, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const auto hash = [](sqlite3_context *context, int, sqlite3_value **values) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(values[0]));
    const std::string digest =
        contentHash(std::string_view(text ? text : "", sqlite3_value_bytes(values[0])));
    sqlite3_result_text(context, digest.c_str(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
  };
  ASSERT_EQ(
      sqlite3_create_function(db, "content_hash", 1, SQLITE_UTF8, nullptr, hash, nullptr, nullptr),
      SQLITE_OK);
  char *error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << error;
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

// Each row as its columns joined by "=".
inline std::vector<std::string> querySql(const std::filesystem::path &file,
                                         const std::string &sql) {
  std::vector<std::string> rows;
  sqlite3 *db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "=";
      const auto *text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char *>(text) : "NULL";
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

} // namespace gavelry
