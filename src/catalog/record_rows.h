#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gavelry {

// The batch's lists as the store keeps them: one row per record (a pool
// photo, or a lot with its photos), each with the hash of its text, and per
// list the order of its rows' keys, hashed too. A save writes the rows that
// changed, and the order only when it changed, so what it writes does not
// grow with the batch.

// What one save writes of one list, as text.
struct ListRowWrites {
  std::vector<std::pair<std::string, std::string>> put; // row key, the record's JSON
  std::vector<std::string> removed;                     // row keys
  std::optional<std::string> order;                     // JSON list of row keys, when changed
};

struct RowWrites {
  // Every row written before goes first, and so do the lists of the layout
  // before rows (kept whole under keyval): the save holds the whole batch.
  bool replaceAll = false;
  ListRowWrites pool;
  ListRowWrites lots;
};

// One list read back: its row keys in order, and the list's text as a
// whole (the rows' texts in a JSON list), as the lists were kept before.
struct ListRows {
  std::vector<std::string> keys;
  std::string text;
};

struct StoredRows {
  ListRows pool;
  ListRows lots;
  // Rows of a list other than these two (none this version writes): read
  // past, and removed by the next whole save.
  bool strayRows = false;
};

// The keys of the two lists in the order table.
inline constexpr const char *kPoolList = "imagePool";
inline constexpr const char *kLotsList = "lots";

} // namespace gavelry
