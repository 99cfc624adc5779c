#include "catalog/batch_restore.h"

#include "catalog/batch_codec.h"

#include <memory>
#include <set>

namespace gavelry {
namespace {

void attachRow(PoolImage &image, const std::map<std::string, PhotoHeader> &rows, Logger &log) {
  const auto row = rows.find(image.file.key);
  if (row == rows.end()) {
    // Kept: the record still places the photo and names it; the export
    // reports the missing file when it gets there.
    log.write("Restore: photo " + image.name + " (id " + image.id +
              ") has no stored file; kept without its bytes and thumbnail");
    return;
  }
  const PhotoHeader &header = row->second;
  image.preview =
      std::make_shared<const EncodedImage>(EncodedImage{header.previewType, header.preview});
  if (header.storedBytes == 0 && image.file.size > 0) {
    log.write("Restore: photo " + image.name + " (id " + image.id +
              ") has lost its bytes; kept with its thumbnail");
  }
}

void repairId(std::string &id, std::set<std::string> &seen,
              const std::function<std::string()> &newId) {
  if (id.empty() || seen.contains(id)) id = newId();
  seen.insert(id);
}

} // namespace

Result<StoredBatch> loadStoredBatch(BatchDatabase &database, Logger &log) {
  auto values = database.readKeys({kPoolKey, kLotsKey});
  if (!values) return values.error();
  StoredBatch batch;
  batch.pool = decodePool(values.value()[0], log);
  batch.lots = decodeLots(values.value()[1], log);

  std::set<std::string> keys;
  forEachPhoto(batch.pool, batch.lots,
               [&keys](const PoolImage &image) { keys.insert(image.file.key); });
  auto rows = database.getPhotoHeaders(keys);
  if (!rows) return rows.error();

  forEachPhoto(batch.pool, batch.lots,
               [&](PoolImage &image) { attachRow(image, rows.value(), log); });
  return batch;
}

void repairRestoredBatch(StoredBatch &batch, const std::function<std::string()> &newId) {
  std::set<std::string> seen;
  for (auto &image : batch.pool)
    repairId(image.id, seen, newId);
  for (auto &lot : batch.lots) {
    for (auto &image : lot.images)
      repairId(image.id, seen, newId);
    repairId(lot.id, seen, newId);
    // A stored "generating" means its run was cut off by the close.
    if (lot.status == LotStatus::Generating) lot.status = LotStatus::Draft;
  }
}

} // namespace gavelry
