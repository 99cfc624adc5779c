#include "catalog/batch_restore.h"

#include "catalog/batch_codec.h"

#include <memory>
#include <set>
#include <tuple>
#include <utility>

namespace gavelry {
namespace {

// Counts the lines of what it passes on: each is a repair.
class CountingLogger final : public Logger {
public:
  explicit CountingLogger(Logger &log) : log_(log) {}
  void write(std::string_view line) override {
    ++lines_;
    log_.write(line);
  }
  int lines() const { return lines_; }

private:
  Logger &log_;
  int lines_ = 0;
};

// False when the photo's row is missing or has lost its bytes.
bool attachRow(PoolImage &image, const std::map<std::string, PhotoHeader> &rows, Logger &log) {
  const auto row = rows.find(image.file.key);
  if (row == rows.end()) {
    // Kept: the record still places the photo and names it; the export
    // reports the missing file when it gets there.
    log.write("Restore: photo " + image.name + " (id " + image.id +
              ") has no stored file; kept without its bytes and thumbnail");
    return false;
  }
  const PhotoHeader &header = row->second;
  image.preview =
      std::make_shared<const EncodedImage>(EncodedImage{header.previewType, header.preview});
  if (header.storedBytes == 0 && image.file.size > 0) {
    log.write("Restore: photo " + image.name + " (id " + image.id +
              ") has lost its bytes; kept with its thumbnail");
    return false;
  }
  return true;
}

Error damagedList(const BatchDatabase &database, const char *key, const char *why) {
  return Error{"The saved " + std::string(key == std::string(kPoolKey) ? "photo pool" : "lots") +
                   " list in " + database.file().string() + " " + why,
               ErrorKind::kStoreDamaged};
}

void repairId(std::string &id, std::set<std::string> &seen,
              const std::function<std::string()> &newId) {
  if (id.empty() || seen.contains(id)) id = newId();
  seen.insert(id);
}

} // namespace

Result<StoredBatch> loadStoredBatch(BatchDatabase &database, Logger &log) {
  if (Status sound = database.checkLists(); !sound.ok()) return sound.error();
  auto values = database.readKeys({kPoolKey, kLotsKey, kListHashesKey});
  if (!values) return values.error();
  const auto &[poolText, lotsText, hashes] =
      std::tie(values.value()[0], values.value()[1], values.value()[2]);
  for (const auto &[key, text] : {std::pair{kPoolKey, &poolText}, std::pair{kLotsKey, &lotsText}}) {
    if (!listMatchesHash(hashes, key, *text))
      return damagedList(database, key, "does not match what was saved");
  }
  CountingLogger repairs(log);
  auto pool = decodePool(poolText, repairs);
  if (!pool) return damagedList(database, kPoolKey, "cannot be read");
  auto lots = decodeLots(lotsText, repairs);
  if (!lots) return damagedList(database, kLotsKey, "cannot be read");
  StoredBatch batch{std::move(*pool), std::move(*lots), std::nullopt};

  std::set<std::string> keys;
  forEachPhoto(batch.pool, batch.lots,
               [&keys](const PoolImage &image) { keys.insert(image.file.key); });
  auto rows = database.getPhotoHeaders(keys);
  if (!rows) return rows.error();

  bool everyRow = true;
  forEachPhoto(batch.pool, batch.lots, [&](PoolImage &image) {
    everyRow = attachRow(image, rows.value(), repairs) && everyRow;
  });

  if (everyRow && repairs.lines() == 0 && !(batch.pool.empty() && batch.lots.empty())) {
    SavedLists whole{poolText.value_or("[]"), lotsText.value_or("[]"), {}};
    for (const auto &[key, header] : rows.value()) {
      if (!header.hash.empty()) whole.photoHashes.emplace(key, header.hash);
    }
    batch.whole = std::move(whole);
  }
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
