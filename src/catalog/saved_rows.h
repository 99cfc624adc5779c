#pragma once

#include "catalog/record_rows.h"
#include "catalog/records.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace gavelry {

// What one save writes of one list: the records whose rows change (each at
// its position in the list), the rows that go, and the new order of the
// rows' keys when it changed.
template <typename Record> struct ListSave {
  struct Put {
    std::size_t index;
    std::string key;
    Record record;
  };
  std::vector<Put> put;
  std::vector<std::string> removed;
  std::optional<std::vector<std::string>> order;
  // The whole list, when its order changed (what the store then holds).
  std::optional<std::vector<Record>> all;
};

// One save, worked out on the UI thread against what the store holds;
// encoded on the store thread (encodeRowSave).
struct RowSave {
  bool replaceAll = false;
  ListSave<PoolImage> pool;
  ListSave<Lot> lots;
  // The photo keys the written records name (an intake's photos stop being
  // held once a save lists them), and those that no saved record names once
  // this save has landed (their rows can go). With replaceAll, every key of
  // the batch is named and the photo rows are pruned against them all.
  std::set<std::string> named;
  std::vector<std::string> unnamed;
  // Per photo key, how many more (or fewer) saved records name it.
  std::unordered_map<std::string, int> countChanges;
};

// The rows' texts of a save. Any thread.
RowWrites encodeRowSave(const RowSave &save);

// The row key of each record: its id, made unique within the list.
template <typename Record> std::vector<std::string> rowKeys(const std::vector<Record> &records);

// What changed in the lists since the rows last landed, when the state can
// tell (BatchState::lotsTouchedSince): a save then compares those alone.
struct ChangeHint {
  bool poolUnchanged = false;
  std::optional<std::vector<std::string>> lots; // ids of lots changed in place
};

// The batch's lists as the store holds them, so a save writes only the
// records that changed since the last one landed, and knows which photo rows
// nothing names any more without looking at every photo. Until a restore
// says what the rows hold (or after forget()), the next save writes the
// whole batch. UI thread.
class SavedRows {
public:
  // The store's rows hold these lists under these keys.
  void restored(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots,
                std::vector<std::string> poolKeys, std::vector<std::string> lotKeys);
  // What the store holds is not known: the next save writes everything.
  void forget();
  bool known() const { return known_; }

  // What a save of `pool` and `lots` writes. With a hint, only what it names
  // is compared (the rest is as the rows hold it).
  RowSave changes(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots,
                  const ChangeHint &hint = {}) const;
  // After that save landed.
  void landed(const RowSave &save);

private:
  template <typename Record> struct Written {
    std::vector<std::string> keys;
    std::vector<Record> records;
  };
  template <typename Record>
  void diff(const Written<Record> &written, const std::vector<Record> &now, ListSave<Record> &out,
            RowSave &save) const;
  template <typename Record>
  static void apply(Written<Record> &written, const ListSave<Record> &out);
  // Compares the lots of `ids` alone; false when they are not where the rows
  // have them (then every lot is compared).
  bool diffLots(const std::vector<Lot> &now, const std::vector<std::string> &ids,
                ListSave<Lot> &out, RowSave &save) const;
  void indexLots();

  bool known_ = false;
  Written<PoolImage> pool_;
  Written<Lot> lots_;
  std::unordered_map<std::string, std::size_t> lotIndex_; // row key -> position
  // How many saved records name each photo key.
  std::unordered_map<std::string, int> photoCounts_;
};

} // namespace gavelry
