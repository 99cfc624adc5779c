#pragma once

namespace gavelry {

// The name of an SQLite VFS, registered on first call (thread-safe), that
// reads the main database file in blocks of 1 MiB and serves page reads from
// the block last read. A connection walking large blobs (the archive export
// reading whole photos) then makes one read call per block instead of one
// per 4 KiB page. Everything else goes to the system's default VFS.
//
// The block is dropped whenever the connection writes, takes a lock or
// starts a read transaction, so it never serves a page that another
// connection changed in between: within one read transaction in WAL mode,
// the pages read from the database file do not change.
const char *readAheadVfsName();

} // namespace gavelry
