/*
 * Runs storeFaultKind over a table of failures and checks the kind it gives for each pair of
 * SQLite result and system error. The same SQLITE_IOERR_WRITE must come out as disk full with
 * ENOSPC and as read-only with EROFS, so the result alone does not settle the kind.
 */
#include "catalog/store_fault.h"

#include <sqlite3.h>

#include <cerrno>
#include <gtest/gtest.h>

namespace gavelry {
namespace {

// What the user is told to do follows from the kind, so each cause must map
// to the one whose advice fits it.
TEST(StoreFaultKind, FromTheSystemErrorFirstThenSqlitesResult) {
  struct Case {
    const char *name;
    // Extended result codes appear beside primary ones: SQLITE_BUSY_SNAPSHOT must give the same
    // kind as plain SQLITE_BUSY.
    int result;
    // An errno value, or 0 where SQLite's result alone decides. EIO beside SQLITE_IOERR_READ
    // points to no particular kind and ends as kOther.
    int systemError;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"a write on a full disk reported as I/O", SQLITE_IOERR_WRITE, ENOSPC, ErrorKind::kDiskFull},
      {"over quota", SQLITE_IOERR_WRITE, EDQUOT, ErrorKind::kDiskFull},
      {"SQLite's own full", SQLITE_FULL, 0, ErrorKind::kDiskFull},
      {"a read-only file system", SQLITE_IOERR_WRITE, EROFS, ErrorKind::kReadOnly},
      {"no permission", SQLITE_CANTOPEN, EACCES, ErrorKind::kReadOnly},
      {"a read-only database", SQLITE_READONLY_DIRECTORY, 0, ErrorKind::kReadOnly},
      {"cannot open", SQLITE_CANTOPEN, 0, ErrorKind::kReadOnly},
      {"refused by the system", SQLITE_PERM, 0, ErrorKind::kReadOnly},
      {"another connection writes", SQLITE_BUSY, 0, ErrorKind::kStoreBusy},
      {"a busy snapshot", SQLITE_BUSY_SNAPSHOT, 0, ErrorKind::kStoreBusy},
      {"a locked table", SQLITE_LOCKED, 0, ErrorKind::kStoreBusy},
      {"a damaged file", SQLITE_CORRUPT, 0, ErrorKind::kStoreDamaged},
      {"not a database", SQLITE_NOTADB, 0, ErrorKind::kStoreDamaged},
      {"another I/O error", SQLITE_IOERR_READ, EIO, ErrorKind::kOther},
      {"any other failure", SQLITE_ERROR, 0, ErrorKind::kOther},
      {"the system error wins over SQLite's result", SQLITE_CORRUPT, ENOSPC, ErrorKind::kDiskFull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(storeFaultKind(c.result, c.systemError), c.kind) << c.name;
  }
}

} // namespace
} // namespace gavelry
