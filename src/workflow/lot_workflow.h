#pragma once

#include "catalog/batch_state.h"
#include "catalog/record_id.h"
#include "catalog/text.h"
#include "catalog/title_limit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// Grouping pool photos into lots, editing lots, returning photos and clearing
// the batch. UI thread only; each operation completes in the current turn.
//
// A photo moves between the pool and a lot by two updates requested back to
// back: the first takes it out of its list as that list is when applied, the
// second puts down exactly what the first took. So a photo that left its list
// meanwhile is not copied, and nothing taken is dropped.

struct LotContext {
  BatchState &state;
  RecordIdSource &ids;
  std::int64_t nowMillis; // for the ids of new lots
};

// A click on a shown pool photo: opens a pair, or closes the open one and
// makes a lot of the run between the two clicks as the view shows it now.
void clickPoolImage(const LotContext &context, const std::string &photoId);

// "Create Lot": a lot of the selected photo, even when the search hides it.
void createLotFromSelection(const LotContext &context);

// "Clear Selection": closes the pair.
void clearSelection(BatchState &state);

// "Pull from Pool": moves the selected photo to the end of that lot's photos.
// Nothing happens if the lot is gone.
void addSelectedPoolImages(BatchState &state, const std::string &lotId);

// The number of a new lot: `startingLot` plus the number of lots, or, when a
// lot already holds that number, the next one up that none holds. Lots keep
// their numbers; only the new one avoids theirs.
std::string newLotNumber(double startingLot, const std::vector<Lot> &lots);

// A new lot of `photos` as one made by hand: numbered by newLotNumber among
// `lots`, with the draft title and description and the current seller code.
Lot draftLot(std::string id, const AppSettings &settings, const std::vector<Lot> &lots,
             std::vector<PoolImage> photos);

// The fields a card sends; a field left unset is not touched. For the
// estimates the inner optional is the value: nullopt makes it absent.
struct LotChanges {
  std::optional<std::string> lotNumber{};
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> sellerCode{};
  std::optional<bool> shippingAvailable{};
  std::optional<std::optional<double>> presaleEstimateMin{};
  std::optional<std::optional<double>> presaleEstimateMax{};

  friend bool operator==(const LotChanges &, const LotChanges &) = default;
};

// Stores the sent fields as they are (the title cut to 50 UTF-16 units);
// the status is left alone. A changed title or description clears the lot's
// detectionError. Nothing happens if the lot is gone.
void updateLot(BatchState &state, const std::string &lotId, const LotChanges &changes);

// Sends one photo of the lot back to the end of the pool; the lot stays.
void removeImage(BatchState &state, const std::string &lotId, const std::string &photoId);

// Removes the lot; its photos go to the end of the pool in their order.
void deleteLot(BatchState &state, const std::string &lotId);

// "Yes, Clear All": empties the pool and the lots, closes the pair and the
// confirmation. Preferences, search text, help and export state stay.
void resetBatch(BatchState &state);

} // namespace gavelry

namespace gavelry {

// "Remove from batch": takes these photos out of the pool for good (their
// bytes go once nothing can bring them back). Ids not in the pool are skipped.
void removePoolImages(BatchState &state, const std::set<std::string> &photoIds);

} // namespace gavelry
