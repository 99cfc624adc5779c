/*
 * Cuts the photo sequence into proposed lots at each sticker and marks what looks doubtful about
 * them. One pass forms the lots; the number checks come after it, because a duplicate can only be
 * known once all lots are there. Problems are notes on a lot and do not remove it from the
 * proposal.
 */
#include "stickers/sticker_grouping.h"

#include <algorithm>
#include <map>
#include <set>

namespace gavelry {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Moves `at` past the run and returns its digits without leading zeros, keeping one: "007" gives
// "7", "000" gives "0". The view points into `text`.
std::string_view digitRun(const std::string &text, std::size_t &at) {
  const std::size_t start = at;
  while (at < text.size() && isDigit(text[at]))
    ++at;
  std::string_view run(text.data() + start, at - start);
  while (run.size() > 1 && run.front() == '0')
    run.remove_prefix(1);
  return run;
}

void markNumberProblems(std::vector<ProposedLot> &lots,
                        const std::vector<std::string> &existingLotNumbers) {
  // Counted before anything is marked, so the first lot with a repeated number is marked as well
  // as the later ones.
  std::map<std::string, int> proposed;
  for (const auto &lot : lots) {
    if (lot.lotNumber) ++proposed[*lot.lotNumber];
  }
  const std::set<std::string> existing(existingLotNumbers.begin(), existingLotNumbers.end());
  // The last numbered lot, not simply the last lot: with 5, an unreadable sticker, then 4, the 4
  // is marked against 5. It points into `lots`, which must not grow or shrink during the loop.
  const std::string *previous = nullptr;
  for (auto &lot : lots) {
    if (!lot.lotNumber) continue;
    const std::string &number = *lot.lotNumber;
    if (proposed[number] > 1)
      lot.problems.push_back("Lot " + number + " is on another sticker too");
    if (existing.contains(number)) lot.problems.push_back("Lot " + number + " already exists");
    if (previous && compareLotNumbers(number, *previous) < 0) {
      lot.problems.push_back("Comes after lot " + *previous + ": the numbers go backwards");
    }
    previous = &number;
  }
}

} // namespace

int compareLotNumbers(const std::string &a, const std::string &b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::string_view x = digitRun(a, i);
      const std::string_view y = digitRun(b, j);
      // Without leading zeros the longer run is the larger value, so "9" comes before "10", and
      // numbers of any length compare without overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0) return order;
      continue;
    }
    if (a[i] != b[j])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // The text that goes on comes later: "12" before "12A". "07" and "7" compare as equal here,
  // though they are different strings.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

StickerProposal proposeStickerLots(const std::vector<std::string> &photoIds,
                                   const std::vector<StickerReading> &readings,
                                   const std::vector<std::string> &existingLotNumbers,
                                   bool leaveStickersInPool) {
  StickerProposal proposal;
  proposal.photosScanned = photoIds.size();
  // The first photo not yet in a lot; it moves past each sticker, readable or not.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < photoIds.size() && i < readings.size(); ++i) {
    const StickerReading &reading = readings[i];
    if (reading.kind == StickerReading::Kind::NotRead) ++proposal.unreadablePhotos;
    const bool sticker = reading.kind == StickerReading::Kind::Sticker ||
                         reading.kind == StickerReading::Kind::Unreadable;
    if (!sticker) continue;

    ProposedLot lot;
    lot.firstPhotoId = photoIds[runStart];
    lot.stickerPhotoId = photoIds[i];
    // With runStart 3 and a sticker at 5, the lot takes photos 3 and 4, plus 5 unless stickers
    // stay in the pool. A sticker alone then leaves the list empty.
    const auto end = leaveStickersInPool ? i : i + 1;
    lot.photoIds.assign(photoIds.begin() + static_cast<std::ptrdiff_t>(runStart),
                        photoIds.begin() + static_cast<std::ptrdiff_t>(end));
    // Counts the sticker in either case, so the two checks below do not depend on where stickers
    // go.
    const std::size_t run = i + 1 - runStart;
    if (reading.kind == StickerReading::Kind::Sticker) {
      lot.lotNumber = reading.lotNumber;
    } else {
      lot.problems.emplace_back(
          "The sticker could not be read: the lot is numbered as one made by hand");
    }
    if (run == 1)
      lot.problems.emplace_back("Only the sticker photo: no photos of an item before it");
    if (run > kLongStickerRun) {
      lot.problems.push_back(std::to_string(run) + " photos: a sticker may have been missed");
    }
    proposal.lots.push_back(std::move(lot));
    runStart = i + 1;
  }
  // Of 10 photos with the last sticker at index 7, runStart is 8 and 2 photos trail.
  proposal.trailingPhotos = photoIds.size() - std::min(runStart, photoIds.size());
  markNumberProblems(proposal.lots, existingLotNumbers);
  return proposal;
}

} // namespace gavelry
