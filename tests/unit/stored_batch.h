#pragma once

// A batch written to a store file as the program's saves write it, for tests
// that start from a stored batch.

#include "catalog/batch_backup.h"
#include "catalog/batch_codec.h"
#include "catalog/batch_store.h"
#include "catalog/content_hash.h"
#include "catalog/records.h"
#include "catalog/saved_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gavelry {

// The bytes stored for the photo of `key`.
inline std::string bytesOf(const std::string &key) {
  return "the bytes of " + key;
}

// A photo stored under its id, named "<name>.jpg".
inline PoolImage storedImage(const std::string &id) {
  PoolImage image;
  image.id = id;
  image.name = id + ".jpg";
  image.file = {image.name, static_cast<std::int64_t>(bytesOf(id).size()), "image/jpeg", id};
  return image;
}

inline Lot storedLot(const std::string &id, std::vector<PoolImage> images) {
  Lot lot;
  lot.id = id;
  lot.lotNumber = "1";
  lot.title = "Lot " + id;
  lot.images = std::move(images);
  return lot;
}

inline void storePhotoRows(BatchDatabase &database, const std::vector<PoolImage> &pool,
                           const std::vector<Lot> &lots) {
  forEachPhoto(pool, lots, [&](const PoolImage &image) {
    ASSERT_TRUE(database
                    .putPhoto({image.file.key, image.file.name, image.file.size, image.file.type,
                               bytesOf(image.file.key), "image/jpeg", "thumb " + image.file.key})
                    .ok());
  });
}

// Writes every photo's row and both lists to `file` as the saves write
// them: one row per record, and each list's order.
inline void storeBatchInRows(const std::filesystem::path &file, const std::vector<PoolImage> &pool,
                             const std::vector<Lot> &lots) {
  BatchDatabase database(file);
  storePhotoRows(database, pool, lots);
  ASSERT_TRUE(database.writeRows(encodeRowSave(SavedRows().changes(pool, lots))).ok());
}

// Writes every photo's row and both lists (with their hashes) to `file` as
// earlier versions did: each list whole, under keyval.
inline void storeBatch(const std::filesystem::path &file, const std::vector<PoolImage> &pool,
                       const std::vector<Lot> &lots) {
  BatchDatabase database(file);
  storePhotoRows(database, pool, lots);
  const std::string poolText = encodePool(pool);
  const std::string lotsText = encodeLots(lots);
  ASSERT_TRUE(database
                  .writeKeys({{kPoolKey, poolText},
                              {kLotsKey, lotsText},
                              {kListHashesKey, encodeListHashes(poolText, lotsText)}})
                  .ok());
}

// What a backup of that batch holds.
inline SavedLists savedLists(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots) {
  SavedLists lists{encodePool(pool), encodeLots(lots), {}};
  forEachPhoto(pool, lots, [&](const PoolImage &image) {
    lists.photoHashes[image.file.key] = contentHash(bytesOf(image.file.key));
  });
  return lists;
}

} // namespace gavelry
