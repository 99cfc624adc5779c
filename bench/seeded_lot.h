#pragma once

// A catalogued lot as the benches seed their batches with: filled in as a
// cataloguer leaves it, detection done, no photos yet.

#include "catalog/records.h"

#include <string>
#include <utility>

namespace gavelry::bench {

inline Lot seededLot(std::string id, std::string lotNumber, std::string title) {
  Lot lot;
  lot.id = std::move(id);
  lot.lotNumber = std::move(lotNumber);
  lot.title = std::move(title);
  lot.description = "A Victorian mahogany mantel clock, the arched case with brass finials and "
                    "a white enamel dial, eight-day movement striking on a gong.";
  lot.sellerCode = "C-042";
  lot.presaleEstimateMin = 120;
  lot.presaleEstimateMax = 180;
  lot.status = LotStatus::Done;
  return lot;
}

} // namespace gavelry::bench
