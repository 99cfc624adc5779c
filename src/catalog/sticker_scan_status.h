#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// One lot the lot stickers of the pool propose.
struct ProposedLot {
  // The lot's photos in pool order: the run since the previous sticker, then
  // the sticker photo unless sticker photos stay in the pool.
  std::vector<std::string> photoIds;
  std::string firstPhotoId; // of the run (the sticker itself for a run of one)
  std::string stickerPhotoId;
  // The sticker's number; nullopt when it could not be read, and the lot is
  // then numbered as one made by hand.
  std::optional<std::string> lotNumber;
  // What the user should look at before creating it, as shown.
  std::vector<std::string> problems;

  friend bool operator==(const ProposedLot &, const ProposedLot &) = default;
};

struct StickerProposal {
  std::vector<ProposedLot> lots;
  std::size_t photosScanned = 0;
  std::size_t trailingPhotos = 0;   // after the last sticker: they stay in the pool
  std::size_t unreadablePhotos = 0; // photos that could not be read at all
  // Why the detection service read no printed numbers, when it was asked.
  std::optional<std::string> serviceProblem;

  friend bool operator==(const StickerProposal &, const StickerProposal &) = default;
};

enum class StickerScanPhase {
  None,
  Choosing,      // the scan's window asks whether to use the detection service
  Reading,       // codes are read on this computer
  AskingService, // the detection service reads printed numbers
  Review,        // "Lots Found by Sticker"
};

// Written by the sticker scan; shown as the scan's window while the phase
// is not None.
struct StickerScanStatus {
  StickerScanPhase phase = StickerScanPhase::None;
  int done = 0;
  int total = 0;
  bool serviceAvailable = false; // a detection service is configured
  bool leaveStickersInPool = false;
  StickerProposal proposal; // for the review

  friend bool operator==(const StickerScanStatus &, const StickerScanStatus &) = default;
};

const char *stickerScanPhaseText(StickerScanPhase phase);

} // namespace gavelry
