#include "catalog/batch_restore.h"

#include "catalog/batch_codec.h"

#include <memory>
#include <set>
#include <tuple>
#include <unordered_set>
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
bool checkRow(const PoolImage &image, const std::map<std::string, PhotoHeader> &rows, Logger &log) {
  const auto row = rows.find(image.file.key);
  if (row == rows.end()) {
    // Kept: the record still places the photo and names it; the export
    // reports the missing file when it gets there.
    log.write("Restore: photo " + image.name + " (id " + image.id +
              ") has no stored file; kept without its bytes and thumbnail");
    return false;
  }
  // A stored length of 0 is a loss only if the record expects bytes: size 52000 is reported, size
  // 0 is not.
  if (row->second.storedBytes == 0 && image.file.size > 0) {
    log.write("Restore: photo " + image.name + " (id " + image.id +
              ") has lost its bytes; kept with its thumbnail");
    return false;
  }
  return true;
}

Error damagedList(const BatchDatabase &database, const char *key, const char *why) {
  // Compared as a string, because == on two char pointers would compare addresses.
  return Error{"The saved " + std::string(key == std::string(kPoolKey) ? "photo pool" : "lots") +
                   " list in " + database.file().string() + " " + why,
               ErrorKind::kStoreDamaged};
}

// True when `id` was given a new one.
bool repairId(std::string &id, std::unordered_set<std::string> &seen,
              const std::function<std::string()> &newId) {
  // The first holder of an id keeps it: of ids a, a and an empty one, the second and third get new
  // ones.
  const bool repair = id.empty() || seen.contains(id);
  if (repair) id = newId();
  seen.insert(id);
  return repair;
}

} // namespace

Result<ListTexts> readListTexts(BatchDatabase &database) {
  auto rows = database.readRows();
  if (!rows) return rows.error();
  if (rows.value()) {
    // Braces evaluate from left to right, so both texts are copied before the rows are moved away.
    ListTexts texts{rows.value()->pool.text, rows.value()->lots.text, std::move(rows).value()};
    return texts;
  }
  // Saved by an earlier version: the lists whole, under keyval.
  auto values = database.readKeys({kPoolKey, kLotsKey, kListHashesKey});
  if (!values) return values.error();
  std::vector<std::optional<std::string>> &read = values.value();
  // Each text is checked against the hashes in read[2], in the order of the keys asked for above.
  for (const auto &[key, text] : {std::pair{kPoolKey, &read[0]}, std::pair{kLotsKey, &read[1]}}) {
    if (!listMatchesHash(read[2], key, *text))
      return damagedList(database, key, "does not match what was saved");
  }
  return ListTexts{std::move(read[0]), std::move(read[1]), std::nullopt};
}

Result<StoredBatch> loadStoredBatch(BatchDatabase &database, Logger &log) {
  if (Status sound = database.checkLists(); !sound.ok()) return sound.error();
  auto texts = readListTexts(database);
  if (!texts) return texts.error();
  const auto &[poolText, lotsText, rows] = texts.value();
  CountingLogger repairs(log);
  // Rows are this version's own writing: what cannot be read there is damage.
  const EntryReading reading = rows ? EntryReading::Strict : EntryReading::Repair;
  auto pool = decodePool(poolText, repairs, reading);
  if (!pool) return damagedList(database, kPoolKey, "cannot be read");
  auto lots = decodeLots(lotsText, repairs, reading);
  if (!lots) return damagedList(database, kLotsKey, "cannot be read");
  StoredBatch batch{std::move(*pool), std::move(*lots), std::nullopt, std::nullopt};
  const bool decodedAsSaved = repairs.lines() == 0;

  std::set<std::string> keys;
  forEachPhoto(batch.pool, batch.lots,
               [&keys](const PoolImage &image) { keys.insert(image.file.key); });
  auto photoRows = database.getPhotoHeaders(keys, /*withPreviews=*/false);
  if (!photoRows) return photoRows.error();

  bool everyRow = true;
  forEachPhoto(batch.pool, batch.lots, [&](const PoolImage &image) {
    everyRow = checkRow(image, photoRows.value(), repairs) && everyRow;
  });

  if (everyRow && repairs.lines() == 0 && !(batch.pool.empty() && batch.lots.empty())) {
    SavedLists whole{poolText.value_or("[]"), lotsText.value_or("[]"), {}};
    for (const auto &[key, header] : photoRows.value()) {
      if (!header.hash.empty()) whole.photoHashes.emplace(key, header.hash);
    }
    batch.whole = std::move(whole);
  }
  if (rows && decodedAsSaved && !rows->strayRows) {
    batch.rowKeys = StoredBatch::RowKeys{rows->pool.keys, rows->lots.keys};
  }
  return batch;
}

void repairRestoredBatch(StoredBatch &batch, const std::function<std::string()> &newId) {
  bool repaired = false;
  // One set for pool images, lot images and lots, so an id is unique across all three.
  std::unordered_set<std::string> seen;
  for (auto &image : batch.pool)
    repaired = repairId(image.id, seen, newId) || repaired;
  for (auto &lot : batch.lots) {
    for (auto &image : lot.images)
      repaired = repairId(image.id, seen, newId) || repaired;
    repaired = repairId(lot.id, seen, newId) || repaired;
    // A stored "generating" means its run was cut off by the close.
    if (lot.status == LotStatus::Generating) {
      lot.status = LotStatus::Draft;
      repaired = true;
    }
  }
  // Changed records: the next save writes the whole batch.
  if (repaired) batch.rowKeys.reset();
}

} // namespace gavelry
