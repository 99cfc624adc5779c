/*
 * Provides a SQLite VFS that serves onward reads of a main database file from a block held in
 * memory and leaves the rest to the default VFS. readAheadVfsName() registers it and gives the
 * name to open a connection with. readAheadOpen() then puts a ReadAheadFile in front of the
 * default VFS's file, and SQLite reaches both through kReadAheadMethods. The block is state of one
 * open file with no lock of its own; writes and lock changes drop it, so it does not serve bytes
 * from an earlier transaction.
 */
#include "catalog/read_ahead_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace gavelry {
namespace {

constexpr int kBlockBytes = 1 << 20;
constexpr const char *kVfsName = "gavelry-read-ahead";

// A main database file as SQLite sees it; the default VFS's own file object
// lies right after it, in the same allocation.
struct ReadAheadFile {
  // Must stay the first member: SQLite only knows a sqlite3_file pointer, and cast() relies on
  // both having the same address.
  sqlite3_file base;
  sqlite3_file *real;
  char *block; // kBlockBytes from sqlite3_malloc, made on the first block
  sqlite3_int64 blockStart;
  int blockLength;           // 0 while no block is held
  sqlite3_int64 lastReadEnd; // where the last read ended
};

ReadAheadFile *cast(sqlite3_file *file) {
  return reinterpret_cast<ReadAheadFile *>(file);
}

sqlite3_file *real(sqlite3_file *file) {
  return cast(file)->real;
}

// Only marks the block empty. The buffer is kept for the next fill, and lastReadEnd too, so a scan
// under way can start a new block at its next read.
void drop(sqlite3_file *file) {
  cast(file)->blockLength = 0;
}

int readAheadClose(sqlite3_file *file) {
  ReadAheadFile *self = cast(file);
  const int status = self->real->pMethods->xClose(self->real);
  sqlite3_free(self->block);
  self->block = nullptr;
  self->blockLength = 0;
  return status;
}

int readAheadRead(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset) {
  ReadAheadFile *self = cast(file);
  sqlite3_file *under = self->real;
  // The whole read must lie in the block. A block of 1048576 bytes from 4096 ends at 1052672: a
  // 4096-byte read at 1048576 just fits, one at 1052672 does not.
  if (self->blockLength > 0 && offset >= self->blockStart &&
      offset + amount <= self->blockStart + self->blockLength) {
    std::memcpy(out, self->block + (offset - self->blockStart), static_cast<std::size_t>(amount));
    return SQLITE_OK;
  }
  // Only a read that goes on where the last one ended starts a block: the
  // scattered reads of the tree pages go straight through, as do large
  // reads and reads at the end of the file (where the default VFS reports
  // short reads its own way).
  const bool onward = offset == self->lastReadEnd;
  // Noted before the tests below, so a read that goes straight through still lets its successor
  // count as onward. On a fresh file, 4096 bytes at 0 go through and set this to 4096; a read at
  // 4096 then starts a block.
  self->lastReadEnd = offset + amount;
  sqlite3_int64 size = 0;
  // The size is asked for only when the cheaper tests pass. Together they ensure that the block
  // filled below holds at least amount bytes, which the final copy relies on.
  if (!onward || amount >= kBlockBytes || under->pMethods->xFileSize(under, &size) != SQLITE_OK ||
      offset + amount > size) {
    return under->pMethods->xRead(under, out, amount, offset);
  }
  // Made only when first needed, so a file with scattered reads alone costs no buffer. Without
  // memory the read still works, just without a block.
  if (!self->block) self->block = static_cast<char *>(sqlite3_malloc(kBlockBytes));
  if (!self->block) return under->pMethods->xRead(under, out, amount, offset);
  // The fill overwrites the buffer, so the old range must stop counting first; the new range is
  // set only after the fill succeeds.
  self->blockLength = 0;
  // Stops at the end of the file: with 1500000 bytes and offset 1000000, the block is 500000 bytes
  // long.
  const int length = static_cast<int>(std::min<sqlite3_int64>(kBlockBytes, size - offset));
  if (under->pMethods->xRead(under, self->block, length, offset) != SQLITE_OK) {
    // Asks again for just the wanted bytes, so SQLite gets the status of its own read and not that
    // of the larger one.
    return under->pMethods->xRead(under, out, amount, offset);
  }
  self->blockStart = offset;
  self->blockLength = length;
  std::memcpy(out, self->block, static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

// Everything below goes to the default VFS's file; what may change the file
// or start a transaction drops the block first.
int readAheadWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset) {
  // A block kept across the write could answer later reads with the old bytes.
  drop(file);
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int readAheadTruncate(sqlite3_file *file, sqlite3_int64 size) {
  drop(file);
  return real(file)->pMethods->xTruncate(real(file), size);
}
int readAheadSync(sqlite3_file *file, int flags) {
  return real(file)->pMethods->xSync(real(file), flags);
}
int readAheadFileSize(sqlite3_file *file, sqlite3_int64 *size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}
int readAheadLock(sqlite3_file *file, int lock) {
  // While the lock was not held, another connection may have changed the file.
  drop(file);
  return real(file)->pMethods->xLock(real(file), lock);
}
int readAheadUnlock(sqlite3_file *file, int lock) {
  drop(file);
  return real(file)->pMethods->xUnlock(real(file), lock);
}
int readAheadCheckReservedLock(sqlite3_file *file, int *out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int readAheadFileControl(sqlite3_file *file, int op, void *arg) {
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int readAheadSectorSize(sqlite3_file *file) {
  return real(file)->pMethods->xSectorSize(real(file));
}
int readAheadDeviceCharacteristics(sqlite3_file *file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int readAheadShmMap(sqlite3_file *file, int page, int pageSize, int extend, void volatile **out) {
  return real(file)->pMethods->xShmMap(real(file), page, pageSize, extend, out);
}
// Every WAL read transaction takes a read mark here.
int readAheadShmLock(sqlite3_file *file, int offset, int count, int flags) {
  // Between two read transactions a checkpoint may copy newer pages from the WAL into the main
  // file, and a block read before that would be out of date.
  drop(file);
  return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}
void readAheadShmBarrier(sqlite3_file *file) {
  real(file)->pMethods->xShmBarrier(real(file));
}
int readAheadShmUnmap(sqlite3_file *file, int deleteFlag) {
  return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
int readAheadFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out) {
  return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int readAheadUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page) {
  return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

// The entries are matched by position. Version 3 tells SQLite that the shared-memory and the fetch
// functions are present.
const sqlite3_io_methods kReadAheadMethods = {
    3,
    readAheadClose,
    readAheadRead,
    readAheadWrite,
    readAheadTruncate,
    readAheadSync,
    readAheadFileSize,
    readAheadLock,
    readAheadUnlock,
    readAheadCheckReservedLock,
    readAheadFileControl,
    readAheadSectorSize,
    readAheadDeviceCharacteristics,
    readAheadShmMap,
    readAheadShmLock,
    readAheadShmBarrier,
    readAheadShmUnmap,
    readAheadFetch,
    readAheadUnfetch,
};

// The VFS itself: opening wraps main database files; the rest is the
// default VFS's, which pAppData holds.
sqlite3_vfs *base(sqlite3_vfs *vfs) {
  // Forwarded calls must pass this pointer and not the wrapper, so the default VFS finds its own
  // data in it.
  return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

int readAheadOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags,
                  int *outFlags) {
  sqlite3_vfs *under = base(vfs);
  // Other files, such as the WAL and journals, use the memory directly as the default VFS's file
  // object. They never get kReadAheadMethods, so cast() is not applied to them.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return under->xOpen(under, name, file, flags, outFlags);
  ReadAheadFile *self = cast(file);
  // The space behind the wrapper exists because the registered file size is the sum of both
  // objects.
  self->real = reinterpret_cast<sqlite3_file *>(self + 1);
  // Cleared first, so that after a failed open a non-null value shows that the default VFS still
  // wants its xClose.
  self->real->pMethods = nullptr;
  self->block = nullptr;
  self->blockStart = 0;
  self->blockLength = 0;
  // No read starts at -1, so the first one never counts as onward.
  self->lastReadEnd = -1;
  const int status = under->xOpen(under, name, self->real, flags, outFlags);
  if (status != SQLITE_OK) {
    if (self->real->pMethods) self->real->pMethods->xClose(self->real);
    // Null tells SQLite not to call xClose on this file; the inner one is already closed above.
    self->base.pMethods = nullptr;
    return status;
  }
  self->base.pMethods = &kReadAheadMethods;
  return SQLITE_OK;
}
int readAheadDelete(sqlite3_vfs *vfs, const char *name, int syncDir) {
  return base(vfs)->xDelete(base(vfs), name, syncDir);
}
int readAheadAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out) {
  return base(vfs)->xAccess(base(vfs), name, flags, out);
}
int readAheadFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out) {
  return base(vfs)->xFullPathname(base(vfs), name, size, out);
}
void *readAheadDlOpen(sqlite3_vfs *vfs, const char *file) {
  return base(vfs)->xDlOpen(base(vfs), file);
}
void readAheadDlError(sqlite3_vfs *vfs, int size, char *out) {
  base(vfs)->xDlError(base(vfs), size, out);
}
void (*readAheadDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void) {
  return base(vfs)->xDlSym(base(vfs), handle, symbol);
}
void readAheadDlClose(sqlite3_vfs *vfs, void *handle) {
  base(vfs)->xDlClose(base(vfs), handle);
}
int readAheadRandomness(sqlite3_vfs *vfs, int size, char *out) {
  return base(vfs)->xRandomness(base(vfs), size, out);
}
int readAheadSleep(sqlite3_vfs *vfs, int micros) {
  return base(vfs)->xSleep(base(vfs), micros);
}
int readAheadCurrentTime(sqlite3_vfs *vfs, double *out) {
  return base(vfs)->xCurrentTime(base(vfs), out);
}
int readAheadGetLastError(sqlite3_vfs *vfs, int size, char *out) {
  return base(vfs)->xGetLastError(base(vfs), size, out);
}
int readAheadCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out) {
  return base(vfs)->xCurrentTimeInt64(base(vfs), out);
}

} // namespace

const char *readAheadVfsName() {
  static std::once_flag registered;
  // Connections may be opened on several threads at once; a second caller waits here until the VFS
  // is registered.
  std::call_once(registered, [] {
    // The wrapper declares version 2, which includes the 64-bit clock, so SQLite leaves the three
    // null system-call entries at its end alone.
    sqlite3_vfs *under = sqlite3_vfs_find(nullptr);
    // Lives as long as the process: SQLite keeps a pointer to it.
    static sqlite3_vfs vfs = {
        2,
        static_cast<int>(sizeof(ReadAheadFile)) + under->szOsFile,
        under->mxPathname,
        nullptr,
        kVfsName,
        under,
        readAheadOpen,
        readAheadDelete,
        readAheadAccess,
        readAheadFullPathname,
        readAheadDlOpen,
        readAheadDlError,
        readAheadDlSym,
        readAheadDlClose,
        readAheadRandomness,
        readAheadSleep,
        readAheadCurrentTime,
        readAheadGetLastError,
        readAheadCurrentTimeInt64,
        nullptr,
        nullptr,
        nullptr,
    };
    // Not made the default, so only connections that ask for it by name read through blocks.
    sqlite3_vfs_register(&vfs, /*makeDflt=*/0);
  });
  return kVfsName;
}

} // namespace gavelry
