#pragma once

#include "base/encoded_image.h"
#include "base/event_loop.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/worker_pool.h"
#include "catalog/record_rows.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_blob;

namespace gavelry {

// The error of a stored photo whose bytes are damaged, named for the user.
Error damagedPhotoError(const std::string &name);

// One photo file as the store keeps it: written once, when the photo enters
// the batch, so a save of the lists never rewrites photo bytes.
struct StoredPhoto {
  std::string key;
  std::string name;
  std::int64_t size = 0;
  std::string type;
  std::string bytes;
  std::string previewType;
  std::string preview;
};

// A photo row without its bytes: what the restore needs for every photo.
struct PhotoHeader {
  std::string name;
  std::int64_t size = 0;
  std::string type;
  std::string previewType;
  std::string preview;
  std::int64_t storedBytes = 0; // length of the bytes the row holds
  std::string hash;             // contentHash of the bytes; empty when not known
};

// A stored photo's bytes, read piece by piece where they lie, for copying
// them elsewhere (into an archive) without holding them all. Made by
// BatchDatabase::openPhotoBytes; used on that database's thread, and gone
// before the database is written to or closed.
class PhotoBytesReader {
public:
  explicit PhotoBytesReader(sqlite3_blob *blob) : blob_(blob) {}
  PhotoBytesReader(const PhotoBytesReader &) = delete;
  PhotoBytesReader &operator=(const PhotoBytesReader &) = delete;
  ~PhotoBytesReader();

  std::uint64_t size() const;
  // Copies the `length` bytes at `offset` into `out`.
  Status read(char *out, std::size_t length, std::uint64_t offset);

private:
  sqlite3_blob *blob_;
};

// The batch's SQLite database (WAL mode): the table keyval (key -> text) and
// the photo files. One connection, not thread-safe: its owner uses it from
// one thread. Opened on first use; a failed open, or a close(), makes the
// next use open it again.
class BatchDatabase {
public:
  // How the connection reads the file: page by page, or in large blocks
  // (for reading whole photos one after another; see read_ahead_vfs.h).
  enum class Reads { ByPage, InBlocks };

  explicit BatchDatabase(std::filesystem::path file, Reads reads = Reads::ByPage);
  BatchDatabase(const BatchDatabase &) = delete;
  BatchDatabase &operator=(const BatchDatabase &) = delete;
  ~BatchDatabase();

  // Adds or replaces the row of `photo.key`, with the hash of its bytes.
  Status putPhoto(const StoredPhoto &photo);
  // Removes every photo row whose key is not in `keep`.
  Status removePhotosExcept(const std::set<std::string> &keep);
  // Removes the photo rows of `keys`, in one transaction.
  Status removePhotos(const std::vector<std::string> &keys);
  // The row of `key`, or nullopt when there is none. Bytes that do not match
  // their stored hash are an error (ErrorKind::kPhotoDamaged) that names the photo.
  Result<std::optional<StoredPhoto>> getPhoto(const std::string &key);
  // The stored hashes of those of `keys` that have one.
  Result<std::map<std::string, std::string>> contentHashes(const std::set<std::string> &keys);
  // The rows of `keys` that exist, without their bytes; their previews only
  // `withPreviews`.
  Result<std::map<std::string, PhotoHeader>> getPhotoHeaders(const std::set<std::string> &keys,
                                                             bool withPreviews = true);
  // The preview of the row of `key`; nullopt when there is no such row.
  Result<std::optional<EncodedImage>> getPreview(const std::string &key);
  // The bytes of the row of `key`, to read in pieces; null when there is no
  // such row.
  Result<std::unique_ptr<PhotoBytesReader>> openPhotoBytes(const std::string &key);

  // The values of `keys`, in that order, from one snapshot; nullopt for an
  // absent key.
  Result<std::vector<std::optional<std::string>>> readKeys(const std::vector<std::string> &keys);
  // Replaces the values of all keys in one transaction: all or none.
  Status writeKeys(const std::vector<std::pair<std::string, std::string>> &values);
  // Removes the keys, in order, in one transaction. Absent keys are no error.
  Status deleteKeys(const std::vector<std::string> &keys);

  // The lists' rows (record_rows.h): writes one save's rows in one
  // transaction, all or none.
  Status writeRows(const RowWrites &writes);
  // Both lists from their rows, each row and order checked against its hash
  // (a mismatch, an order naming a row that is not there, or a list's rows
  // that its order, or no order, names are an error, kStoreDamaged); nullopt
  // when the batch has no rows (never saved, or saved by an earlier version
  // as whole lists under keyval).
  Result<std::optional<StoredRows>> readRows();

  // A consistent copy of the whole database at `target` (SQLite's online
  // backup into a temporary beside it, renamed into place when complete).
  // Reads through the open connection, so it also copies a file that was
  // removed while open.
  Status copyTo(const std::filesystem::path &target);

  // Whether the file this connection has open was removed, renamed or
  // replaced since it was opened (false when none is open).
  Result<bool> hasMoved();

  // After hasMoved(): puts a copy of the batch as this connection still sees
  // it (photos and all) in the batch file's place, and uses that from now
  // on. A file another program put in that place is first set aside (never
  // deleted); the result is then where it went, else empty.
  Result<std::filesystem::path> rescueMoved(std::int64_t nowMillis);

  // SQLite's integrity check of the lists' tables: damaged pages or records
  // there are an error (ErrorKind::kStoreDamaged).
  Status checkLists();

  // Closes the connection; the next use opens it again.
  void close();

  const std::filesystem::path &file() const { return file_; }

private:
  Status open();
  Error sqliteError(const std::string &doing) const;

  std::filesystem::path file_;
  Reads reads_;
  sqlite3 *db_ = nullptr;
  // The identity (device, inode) of this connection's "-wal" and "-shm" as
  // last seen in place, so a rescue tells them from another file's.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ownSideFiles_;
};

// The batch database on a thread of its own, so no write ever waits on the
// UI thread. Requests run in the order made, one at a time; their results
// come back on the UI thread through the loop.
class BatchStore {
public:
  using Done = std::function<void(Status)>;

  // REQUIRES: `loop` outlives the store.
  BatchStore(std::filesystem::path file, EventLoop &loop);
  BatchStore(const BatchStore &) = delete;
  BatchStore &operator=(const BatchStore &) = delete;

  // Any thread; `done` runs on the UI thread.
  //
  // put() also holds the photo's key (see unlistedPuts) from the call on, so
  // a prune queued meanwhile spares the row of a photo still on its way into
  // the lists.
  void put(StoredPhoto photo, Done done);
  void removePhotosExcept(std::set<std::string> keep, Done done);

  // Runs `job(database)` on the store thread after the requests made before
  // it, and hands its result to `onUiThread` through the loop. The result
  // must be copyable (posted tasks are std::function).
  template <typename Job, typename OnUiThread> void run(Job job, OnUiThread onUiThread) {
    thread_.submit([this, job = std::move(job), onUiThread = std::move(onUiThread)]() mutable {
      loop_.post([result = job(database_), onUiThread = std::move(onUiThread)]() mutable {
        onUiThread(std::move(result));
      });
    });
  }

  // The database file. Any thread.
  const std::filesystem::path &file() const { return database_.file(); }

  // Keys given to put() that have not been seen in a list being saved: the
  // rows of a running intake. Keys in `listed` (those of the lists a save is
  // about to write) stop being held first. Any thread.
  std::set<std::string> unlistedPuts(const std::set<std::string> &listed);

  // Blocks the calling thread until every request made before has finished
  // on the store thread, or `limit` has passed (then false). Results still
  // reach the loop as usual. For closing, when the loop no longer runs.
  bool waitIdle(std::chrono::milliseconds limit);

private:
  EventLoop &loop_;
  Mutex heldMutex_;
  std::set<std::string> held_ GUARDED_BY(heldMutex_);
  BatchDatabase database_; // used on thread_ only
  WorkerPool thread_{1};   // last member: stopped before the database closes
};

} // namespace gavelry
