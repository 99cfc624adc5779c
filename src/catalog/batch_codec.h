#pragma once

#include "base/logger.h"
#include "catalog/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gavelry {

// The keyval keys of the batch's two lists.
inline constexpr const char *kPoolKey = "imagePool";
inline constexpr const char *kLotsKey = "lots";
// The hashes of both lists as saved with them ({"imagePool": contentHash,
// "lots": contentHash}), so a list changed on disk reads as damaged. Stores
// written before it have none, and their lists are taken as they are.
inline constexpr const char *kListHashesKey = "listHashes";

// The listHashes value for the two list texts.
std::string encodeListHashes(const std::string &pool, const std::string &lots);
// Whether `stored` (the text under `key`, nullopt when absent) matches what
// the listHashes value `hashes` says of it. True when there is no hash to
// check against.
bool listMatchesHash(const std::optional<std::string> &hashes, const char *key,
                     const std::optional<std::string> &stored);

// The lists as stored: JSON arrays of the records with photos by reference
// ({"id", "name", "file": {"name", "size", "type", "key"}}, and "isPicture":
// false for a file that did not decode as a picture); the bytes and
// the thumbnail stay in the photo's row. An absent estimate is left out;
// detectionError is always written (null for none), and a lot stored "error"
// without the member, by an earlier version, failed for a reason not known:
// it reads as "".
// Text that is not valid UTF-8 is stored with U+FFFD in its place.
std::string encodePool(const std::vector<PoolImage> &pool);
std::string encodeLots(const std::vector<Lot> &lots);
// One record of those lists, as its row holds it: a list's text is its
// records' texts joined in a JSON list.
std::string encodePhotoRecord(const PoolImage &image);
std::string encodeLotRecord(const Lot &lot);
// The JSON list of a list's row keys.
std::string encodeRowKeys(const std::vector<std::string> &keys);

// How the entries of a list are read: an earlier version's whole lists as
// they come (Repair, below); the lists' rows, which this version writes, as
// damage where they cannot be read (Strict): an entry that is not a record,
// a photo without a file key, or a lot whose photos are not a list makes the
// whole list unreadable. Dropped instead, it would take the rows of its
// photos with it at the next save.
enum class EntryReading { Repair, Strict };

// The lists back from their stored text (nullopt: the key is absent). Any
// thread. Records are taken as stored, ids included (empty when missing), so
// the restore can repair them; previews are left empty for the restore to
// fill from the rows. A value that is not a JSON list cannot be read:
// nullopt. Within a list, what does not have the stored form is repaired or
// dropped, each with a line in `log`:
//  - an entry that is not an object is dropped, and so is a photo without a
//    file key (nothing to show or export); Strict: nullopt;
//  - a missing or mistyped field takes its default: empty text, no estimate,
//    shipping true, an empty photo list (Strict: nullopt), status "draft"; a
//    photo's name and file name stand in for each other.
std::optional<std::vector<PoolImage>> decodePool(const std::optional<std::string> &stored,
                                                 Logger &log,
                                                 EntryReading reading = EntryReading::Repair);
std::optional<std::vector<Lot>> decodeLots(const std::optional<std::string> &stored, Logger &log,
                                           EntryReading reading = EntryReading::Repair);

// "draft", "generating", "done", "error"; nullopt for anything else.
std::optional<LotStatus> lotStatusFromText(std::string_view text);

} // namespace gavelry
