/*
 * Turns a failed store operation into an ErrorKind, letting errno decide first and SQLite's result
 * code only when errno names neither a full disk nor refused access.
 */
#include "catalog/store_fault.h"

#include <sqlite3.h>

#include <cerrno>

namespace gavelry {

ErrorKind storeFaultKind(int sqliteResult, int systemError) {
  if (systemError == ENOSPC || systemError == EDQUOT) return ErrorKind::kDiskFull;
  if (systemError == EROFS || systemError == EACCES) return ErrorKind::kReadOnly;
  // The low byte is the primary code, so SQLITE_BUSY_SNAPSHOT (517 = 2 * 256 + 5) counts as
  // SQLITE_BUSY (5).
  switch (sqliteResult & 0xff) {
  case SQLITE_FULL:
    return ErrorKind::kDiskFull;
  case SQLITE_READONLY:
  case SQLITE_PERM:
  case SQLITE_CANTOPEN:
    return ErrorKind::kReadOnly;
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return ErrorKind::kStoreBusy;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return ErrorKind::kStoreDamaged;
  default:
    return ErrorKind::kOther;
  }
}

} // namespace gavelry
