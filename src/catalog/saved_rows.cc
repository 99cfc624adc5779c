/*
 * Works out the smallest set of row writes for a save by comparing the lists with an in-memory
 * copy of what the store holds. changes() fills a RowSave and leaves that copy alone,
 * encodeRowSave() turns it into text, and landed() folds it into the copy and the photo counts.
 * Positions and count changes in a RowSave are relative to the copy it was computed from, so it
 * must land before the copy changes in another way.
 */
#include "catalog/saved_rows.h"

#include "catalog/batch_codec.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace gavelry {
namespace {

template <typename Visit> void forPhotoKeys(const PoolImage &image, Visit visit) {
  visit(image.file.key);
}

template <typename Visit> void forPhotoKeys(const Lot &lot, Visit visit) {
  for (const auto &image : lot.images)
    visit(image.file.key);
}

std::string encodeRecord(const PoolImage &image) {
  return encodePhotoRecord(image);
}

std::string encodeRecord(const Lot &lot) {
  return encodeLotRecord(lot);
}

template <typename Record> ListRowWrites encodeList(const ListSave<Record> &save) {
  ListRowWrites writes;
  writes.put.reserve(save.put.size());
  for (const auto &put : save.put)
    writes.put.emplace_back(put.key, encodeRecord(put.record));
  writes.removed = save.removed;
  // An unset order tells the writer that the stored order still holds.
  if (save.order) writes.order = encodeRowKeys(*save.order);
  return writes;
}

} // namespace

template <typename Record> std::vector<std::string> rowKeys(const std::vector<Record> &records) {
  std::vector<std::string> keys;
  keys.reserve(records.size());
  std::unordered_set<std::string> used;
  used.reserve(records.size());
  for (const auto &record : records) {
    // Ids "a", "a", "a" and "" give the keys "a", "a#2", "a#3" and "#2".
    std::string key = record.id;
    // Ids are unique once restored; a record without one, or a second
    // holder, still gets a row of its own.
    for (int n = 2; key.empty() || used.contains(key); ++n)
      key = record.id + "#" + std::to_string(n);
    used.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

// The header only declares the template, so each record type used elsewhere needs its
// instantiation here.
template std::vector<std::string> rowKeys(const std::vector<PoolImage> &);
template std::vector<std::string> rowKeys(const std::vector<Lot> &);

RowWrites encodeRowSave(const RowSave &save) {
  return {save.replaceAll, encodeList(save.pool), encodeList(save.lots)};
}

void SavedRows::restored(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots,
                         std::vector<std::string> poolKeys, std::vector<std::string> lotKeys) {
  // Keys and records are paired by position, so lists of different lengths cannot be matched;
  // forgetting makes the next save write everything.
  if (pool.size() != poolKeys.size() || lots.size() != lotKeys.size()) {
    forget();
    return;
  }
  known_ = true;
  pool_ = {std::move(poolKeys), pool};
  lots_ = {std::move(lotKeys), lots};
  indexLots();
  photoCounts_.clear();
  forEachPhoto(pool, lots, [this](const PoolImage &image) { ++photoCounts_[image.file.key]; });
}

void SavedRows::forget() {
  known_ = false;
  pool_ = {};
  lots_ = {};
  lotIndex_.clear();
  photoCounts_.clear();
}

void SavedRows::indexLots() {
  lotIndex_.clear();
  lotIndex_.reserve(lots_.keys.size());
  for (std::size_t i = 0; i < lots_.keys.size(); ++i)
    lotIndex_.emplace(lots_.keys[i], i);
}

bool SavedRows::diffLots(const std::vector<Lot> &now, const std::vector<std::string> &ids,
                         ListSave<Lot> &out, RowSave &save) const {
  // A different length means lots came or went, so the indexed positions no longer apply and the
  // caller compares the whole list.
  if (now.size() != lots_.keys.size()) return false;
  std::vector<std::size_t> changed;
  for (const auto &id : ids) {
    const auto found = lotIndex_.find(id);
    // A lot changed in place keeps its place; gone, it was not in place.
    if (found == lotIndex_.end() || now[found->second].id != id) return false;
    changed.push_back(found->second);
  }
  // Rows are put in list order, whatever order the ids came in.
  std::sort(changed.begin(), changed.end());
  for (const std::size_t i : changed) {
    if (now[i] == lots_.records[i]) continue;
    // The old record's photos count down and the new one's up, so a kept photo nets to zero: going
    // from p1, p2 to p2, p3 gives p1 -1, p2 0, p3 +1.
    forPhotoKeys(lots_.records[i], [&](const std::string &key) { --save.countChanges[key]; });
    forPhotoKeys(now[i], [&](const std::string &key) {
      ++save.countChanges[key];
      save.named.insert(key);
    });
    out.put.push_back({i, lots_.keys[i], now[i]});
  }
  return true;
}

template <typename Record>
void SavedRows::diff(const Written<Record> &written, const std::vector<Record> &now,
                     ListSave<Record> &out, RowSave &save) const {
  const auto count = [&save](const Record &record, int by) {
    forPhotoKeys(record, [&](const std::string &key) { save.countChanges[key] += by; });
  };
  const auto put = [&](std::size_t index, const std::string &key) {
    forPhotoKeys(now[index], [&](const std::string &photo) { save.named.insert(photo); });
    count(now[index], 1);
    out.put.push_back({index, key, now[index]});
  };
  // With nothing to compare against, every record is put and nothing is counted down. Both order
  // and all are set, even for an empty list, because landed() dereferences them after a whole
  // save.
  if (!known_) {
    const auto keys = rowKeys(now);
    for (std::size_t i = 0; i < now.size(); ++i)
      put(i, keys[i]);
    out.order = keys;
    out.all = now;
    return;
  }
  // A keystroke leaves the order as it was: record against record, in place.
  const bool sameOrder =
      std::equal(now.begin(), now.end(), written.keys.begin(), written.keys.end(),
                 [](const Record &record, const std::string &key) { return record.id == key; });
  // The comparison covers length as well as ids. A list holding a suffixed key such as "a#2" fails
  // it, since no id equals that key, and takes the longer path below.
  if (sameOrder) {
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] == written.records[i]) continue;
      count(written.records[i], -1);
      put(i, written.keys[i]);
    }
    return;
  }
  auto keys = rowKeys(now);
  // The views point into written.keys, which stays untouched while this map lives.
  std::unordered_map<std::string_view, std::size_t> before;
  before.reserve(written.keys.size());
  for (std::size_t j = 0; j < written.keys.size(); ++j)
    before.emplace(written.keys[j], j);
  std::vector<bool> kept(written.keys.size(), false);
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto found = before.find(keys[i]);
    if (found != before.end()) {
      // Marked before the equality check, so that an unchanged record is not taken for a removed
      // one below.
      kept[found->second] = true;
      if (now[i] == written.records[found->second]) continue;
      count(written.records[found->second], -1);
    }
    put(i, keys[i]);
  }
  for (std::size_t j = 0; j < written.keys.size(); ++j) {
    if (kept[j]) continue;
    out.removed.push_back(written.keys[j]);
    count(written.records[j], -1);
  }
  if (keys != written.keys) out.order = std::move(keys);
  // Set even when the keys turn out equal: apply() then replaces the records wholesale instead of
  // going by position.
  out.all = now;
}

RowSave SavedRows::changes(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots,
                           const ChangeHint &hint) const {
  RowSave save;
  save.replaceAll = !known_;
  // Both lists add to the same countChanges, so a photo moved from the pool to a lot gets -1 and
  // +1 and does not end up in unnamed.
  if (!known_ || !hint.poolUnchanged) diff(pool_, pool, save.pool, save);
  // diffLots() gives up only before it has recorded anything, so the counts from the pool are
  // still right when the full comparison takes over.
  if (!known_ || !hint.lots || !diffLots(lots, *hint.lots, save.lots, save)) {
    save.lots = {};
    diff(lots_, lots, save.lots, save);
  }
  if (!known_) return save;
  for (const auto &[key, by] : save.countChanges) {
    const auto found = photoCounts_.find(key);
    // A photo named by one saved record and changed by -1 reaches 0 and is listed; one named by
    // two stays at 1 and is kept.
    if ((found == photoCounts_.end() ? 0 : found->second) + by <= 0) save.unnamed.push_back(key);
  }
  return save;
}

template <typename Record>
void SavedRows::apply(Written<Record> &written, const ListSave<Record> &out) {
  if (out.all) {
    if (out.order) written.keys = *out.order;
    written.records = *out.all;
    return;
  }
  // Without a whole list the length and order are unchanged, so each position is valid in the
  // copy.
  for (const auto &put : out.put)
    written.records[put.index] = put.record;
}

void SavedRows::landed(const RowSave &save) {
  if (save.replaceAll) {
    restored(*save.pool.all, *save.lots.all, *save.pool.order, *save.lots.order);
    return;
  }
  apply(pool_, save.pool);
  apply(lots_, save.lots);
  // The index maps keys to positions, so edits in place leave it correct.
  if (save.lots.order) indexLots();
  for (const auto &[key, by] : save.countChanges) {
    // A key not seen before starts at 0. Dropping keys that reach zero keeps the map to photos
    // still named.
    const int count = photoCounts_[key] += by;
    if (count <= 0) photoCounts_.erase(key);
  }
}

} // namespace gavelry
