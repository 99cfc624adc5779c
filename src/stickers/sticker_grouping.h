#pragma once

#include "catalog/sticker_scan_status.h"
#include "stickers/sticker_reading.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// A run of photos longer than this likely hides a missed sticker.
inline constexpr std::size_t kLongStickerRun = 30;

// The grouping: walking the photos in pool order, each sticker photo ends a
// lot of the photos since the previous sticker and itself; photos after the
// last sticker are left out. `readings` holds one reading per photo id.
// Problems are marked on the lots: a number another proposed lot or an
// existing lot has, a run of more than kLongStickerRun photos, a sticker
// that could not be read, a number lower than the one before it (in natural
// order: "9" before "10"), and a lot of its sticker photo alone.
StickerProposal proposeStickerLots(const std::vector<std::string> &photoIds,
                                   const std::vector<StickerReading> &readings,
                                   const std::vector<std::string> &existingLotNumbers,
                                   bool leaveStickersInPool);

// Natural order of lot numbers: runs of digits compare by their value, other
// characters by their bytes. Negative when `a` comes first.
int compareLotNumbers(const std::string &a, const std::string &b);

} // namespace gavelry
