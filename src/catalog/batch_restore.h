#pragma once

#include "base/logger.h"
#include "base/result.h"
#include "catalog/photo_store.h"
#include "catalog/records.h"

#include <functional>
#include <string>
#include <vector>

namespace gavelry {

struct StoredBatch {
  std::vector<PoolImage> pool;
  std::vector<Lot> lots;
};

// Store thread: both lists as stored, each photo with its thumbnail loaded
// from its row (thumbnails are small; the bytes stay on disk). Malformed
// records are repaired or dropped as decodePool / decodeLots say. A photo
// whose row is missing keeps its record, with no thumbnail; one whose row
// holds no bytes keeps its record and thumbnail; both are logged. Fails only
// when the database cannot be opened or read.
Result<StoredBatch> loadStoredBatch(BatchDatabase &database, Logger &log);

// UI thread: the identifier repair of the restore, then "generating" lots
// become "draft". One set of identifiers is shared by every record; the first
// to claim an id keeps it and every later holder (or a record without one)
// gets `newId()`, in this order: pool photos in pool order, then lot by lot,
// each lot's photos before the lot itself.
void repairRestoredBatch(StoredBatch &batch, const std::function<std::string()> &newId);

} // namespace gavelry
