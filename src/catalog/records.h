#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The photo file as the user chose it. Its bytes are copied into the batch's
// photo store when the photo enters the batch, so the batch never depends on
// the chosen file staying on disk; memory keeps only what is listed here.
struct PhotoFile {
  std::string name;
  std::int64_t size = 0;
  std::string type; // media type as reported when chosen, e.g. "image/jpeg"
  std::string key;  // the row holding the bytes in the photo store

  friend bool operator==(const PhotoFile &, const PhotoFile &) = default;
};

// One photo, in the pool or in exactly one lot. Never changed after intake.
struct PoolImage {
  std::string id;
  PhotoFile file;
  // The thumbnail (or, for a file that does not decode, the file itself)
  // stays in the photo's row: the page loads it by the photo's id when it
  // first draws the photo (PreviewReader), so memory holds no copy of every
  // preview.
  std::string name;
  // False for a file that did not decode as a picture at intake (damaged, or
  // not a picture at all): the page shows it as such rather than its preview.
  bool isPicture = true;

  friend bool operator==(const PoolImage &, const PoolImage &) = default;
};

enum class LotStatus { Draft, Generating, Done, Error };

// A new lot's title and description, until detection or the user fills them.
inline constexpr const char *kDraftLotTitle = "Draft Lot";
inline constexpr const char *kDraftLotDescription = "Pending image detection...";

const char *lotStatusText(LotStatus status);

struct Lot {
  std::string id;
  std::string lotNumber;
  std::string title;
  std::string description;
  std::string sellerCode;
  bool shippingAvailable = true;
  std::optional<double> presaleEstimateMin;
  std::optional<double> presaleEstimateMax;
  std::vector<PoolImage> images;
  LotStatus status = LotStatus::Draft;
  // Set when the lot's image detection fails: why (empty when not known, as
  // for a lot saved before reasons were kept). Kept until detection runs
  // again or the title or description is edited; the card shows it.
  std::optional<std::string> detectionError;

  friend bool operator==(const Lot &, const Lot &) = default;
};

// Calls `visit` with every photo of the batch: the pool's, then each lot's,
// in order. Works on const and mutable lists alike.
template <typename Pool, typename Lots, typename Visit>
void forEachPhoto(Pool &pool, Lots &lots, Visit visit) {
  for (auto &image : pool)
    visit(image);
  for (auto &lot : lots) {
    for (auto &image : lot.images)
      visit(image);
  }
}

// The lot with `id`, or null.
const Lot *findLot(const std::vector<Lot> &lots, std::string_view id);
Lot *findLot(std::vector<Lot> &lots, std::string_view id);

struct AppSettings {
  std::string namingPattern = "{lot}-{index}";
  double startingLot = 1; // whole and at least 1 unless stored by something else
  std::string sellerCode;
  bool optimizeExport = false;

  friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

} // namespace gavelry
