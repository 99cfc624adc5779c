/*
 * Gives a lot's status as lowercase text and finds a lot by a linear scan; the returned pointer
 * lasts until the vector reallocates.
 */
#include "catalog/records.h"

#include <algorithm>
#include <utility>

namespace gavelry {

const char *lotStatusText(LotStatus status) {
  switch (status) {
  case LotStatus::Draft:
    return "draft";
  case LotStatus::Generating:
    return "generating";
  case LotStatus::Done:
    return "done";
  case LotStatus::Error:
    return "error";
  }
  return "draft";
}

const Lot *findLot(const std::vector<Lot> &lots, std::string_view id) {
  const auto found =
      std::find_if(lots.begin(), lots.end(), [id](const Lot &lot) { return lot.id == id; });
  return found == lots.end() ? nullptr : &*found;
}

Lot *findLot(std::vector<Lot> &lots, std::string_view id) {
  // as_const picks the const overload; without it this would call itself.
  return const_cast<Lot *>(findLot(std::as_const(lots), id));
}

} // namespace gavelry
