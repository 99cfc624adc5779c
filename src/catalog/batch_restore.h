#pragma once

#include "base/logger.h"
#include "base/result.h"
#include "catalog/batch_backup.h"
#include "catalog/batch_store.h"
#include "catalog/records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

struct StoredBatch {
  std::vector<PoolImage> pool;
  std::vector<Lot> lots;
  // The lists as saved, when they came back whole: the lists' table passed
  // SQLite's check, no record needed a repair, every photo has its row with
  // bytes, and the batch is not empty. Only such a batch may become a backup.
  std::optional<SavedLists> whole;
  // The row key of each record, in list order, when the lists came from
  // their rows exactly as saved (no record repaired or dropped, no stray
  // row): the next save writes only what changes from here. Otherwise the
  // next save writes the whole batch.
  struct RowKeys {
    std::vector<std::string> pool;
    std::vector<std::string> lots;
  };
  std::optional<RowKeys> rowKeys;
};

// Both lists' texts as saved, from their rows or, for a batch saved by an
// earlier version, as kept whole; nullopt for a list never saved. Each is
// checked against its hash (kStoreDamaged when it does not match).
struct ListTexts {
  std::optional<std::string> pool;
  std::optional<std::string> lots;
  std::optional<StoredRows> rows; // when read from rows
};
Result<ListTexts> readListTexts(BatchDatabase &database);

// Store thread: both lists as stored, each photo checked against its row
// (the thumbnails and bytes stay on disk, read when shown or used). Malformed
// records are repaired or dropped as decodePool / decodeLots say, strictly
// for lists read from their rows (EntryReading::Strict). A photo
// whose row is missing keeps its record; so does one whose row holds no
// bytes (its thumbnail stays); both are logged.
//
// Fails when the database cannot be opened or read, and (ErrorKind::kStoreDamaged) when
// the lists' table fails SQLite's check, or a list cannot be read as a list
// or does not match the hash saved with it: a damaged store is never read as
// an empty batch.
Result<StoredBatch> loadStoredBatch(BatchDatabase &database, Logger &log);

// UI thread: the identifier repair of the restore, then "generating" lots
// become "draft". One set of identifiers is shared by every record; the first
// to claim an id keeps it and every later holder (or a record without one)
// gets `newId()`, in this order: pool photos in pool order, then lot by lot,
// each lot's photos before the lot itself.
void repairRestoredBatch(StoredBatch &batch, const std::function<std::string()> &newId);

} // namespace gavelry
