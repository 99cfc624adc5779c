#pragma once

#include "base/result.h"

namespace gavelry {

// The kind of a failure of the store's database, which says what the user
// can do about it: from SQLite's result code and, since a write that hits a
// full disk may come back as a plain I/O error, the system's errno (0 when
// there is none).
ErrorKind storeFaultKind(int sqliteResult, int systemError = 0);

} // namespace gavelry
