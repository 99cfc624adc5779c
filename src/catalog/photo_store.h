#pragma once

#include "base/event_loop.h"
#include "base/result.h"
#include "base/worker_pool.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

struct sqlite3;

namespace gavelry {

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

// The batch's SQLite database (WAL mode). One connection, not thread-safe:
// its owner uses it from one thread. Opened on first use; a failed open is
// tried again at the next use.
class BatchDatabase {
public:
  explicit BatchDatabase(std::filesystem::path file);
  BatchDatabase(const BatchDatabase &) = delete;
  BatchDatabase &operator=(const BatchDatabase &) = delete;
  ~BatchDatabase();

  // Adds or replaces the row of `photo.key`.
  std::optional<Error> putPhoto(const StoredPhoto &photo);
  // Removes every photo row whose key is not in `keep`.
  std::optional<Error> removePhotosExcept(const std::set<std::string> &keep);
  // The row of `key`, or nullopt when there is none.
  Result<std::optional<StoredPhoto>> getPhoto(const std::string &key);

private:
  std::optional<Error> open();
  Error sqliteError(const std::string &doing) const;

  std::filesystem::path file_;
  sqlite3 *db_ = nullptr;
};

// The batch database on a thread of its own, so no write ever waits on the
// UI thread. Requests run in the order made; their results come back on the
// UI thread.
class PhotoStore {
public:
  using Done = std::function<void(std::optional<Error>)>;

  // REQUIRES: `loop` outlives the store.
  PhotoStore(std::filesystem::path file, EventLoop &loop);
  PhotoStore(const PhotoStore &) = delete;
  PhotoStore &operator=(const PhotoStore &) = delete;

  // Any thread; `done` runs on the UI thread.
  void put(StoredPhoto photo, Done done);
  void removePhotosExcept(std::set<std::string> keep, Done done);

private:
  EventLoop &loop_;
  BatchDatabase database_; // used on thread_ only
  WorkerPool thread_{1};   // last member: stopped before the database closes
};

} // namespace gavelry
