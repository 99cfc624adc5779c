/*
 * Turns the photo pool and the lots into JSON text for storage and reads that text back into
 * records. Encoding builds a JSON value per record and passes the lists through one dump helper;
 * decoding parses the text, checks that it is an array and reads it entry by entry. What cannot be
 * used in an entry is either repaired and logged, or makes the entry unreadable. The EntryReading
 * passed down decides what an unreadable entry costs: under Strict the whole list fails, otherwise
 * that entry is dropped. A separate hash record lets a caller check a stored text before decoding
 * it.
 */
#include "catalog/batch_codec.h"

#include "catalog/content_hash.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace gavelry {
namespace {

using nlohmann::json;

// The field names here are the ones decodePhoto looks up, so a renamed field must change in both
// places or stored photos come back repaired or dropped.
json encodePhoto(const PoolImage &image) {
  json out{{"id", image.id},
           {"name", image.name},
           {"file",
            {{"name", image.file.name},
             {"size", image.file.size},
             {"type", image.file.type},
             {"key", image.file.key}}}};
  // Only the exception is written, so earlier batches read as pictures.
  if (!image.isPicture) out["isPicture"] = false;
  return out;
}

json encodeLot(const Lot &lot) {
  json images = json::array();
  for (const auto &image : lot.images)
    images.push_back(encodePhoto(image));
  json out{{"id", lot.id},
           {"lotNumber", lot.lotNumber},
           {"title", lot.title},
           {"description", lot.description},
           {"sellerCode", lot.sellerCode},
           {"shippingAvailable", lot.shippingAvailable},
           {"images", std::move(images)},
           {"status", lotStatusText(lot.status)}};
  // An estimate that is not set is left out altogether, and estimateField reads a missing member
  // back as not set, without a repair.
  if (lot.presaleEstimateMin) out["presaleEstimateMin"] = *lot.presaleEstimateMin;
  if (lot.presaleEstimateMax) out["presaleEstimateMax"] = *lot.presaleEstimateMax;
  // Always written, null for none: a lot without the member was saved
  // before failures were kept (see decodeLot).
  out["detectionError"] = lot.detectionError ? json(*lot.detectionError) : json(nullptr);
  return out;
}

std::string dump(const json &value) {
  // Names come from the file system and need not be UTF-8; replacing what is
  // not keeps one odd name from failing every save.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The stored list (empty when absent), or nullopt when the text is not one.
std::optional<json> parseList(const std::optional<std::string> &stored) {
  // No stored text counts as an empty list, while text that does not parse gives nullopt, so
  // callers can tell a new batch from a damaged one.
  if (!stored) return json::array();
  // With exceptions off, bad JSON yields a discarded value, which is not an array and so fails the
  // next check.
  json value = json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  return value;
}

// Collects the names of repaired fields of one record for a single log line.
class Repairs {
public:
  void add(const char *field) {
    if (!fields_.empty()) fields_ += ", ";
    fields_ += field;
  }
  // Writes nothing when no field was repaired; otherwise one line such as "Restore: <what>:
  // repaired name, file size".
  void report(Logger &log, const std::string &what) const {
    if (!fields_.empty()) log.write("Restore: " + what + ": repaired " + fields_);
  }

private:
  std::string fields_;
};

// Text as stored; a number stands for its decimal text; anything else is empty.
std::string textField(const json &record, const char *field, Repairs &repairs) {
  const auto found = record.find(field);
  if (found != record.end() && found->is_string()) return found->get<std::string>();
  // Reached for a missing field as well as one of the wrong type, so a number is logged as
  // repaired even though its text is kept: a stored 12.50 becomes "12.5".
  repairs.add(field);
  if (found != record.end() && found->is_number()) return found->dump();
  return {};
}

// Runs before the entry is checked, so it must cope with a record that is not an object. The index
// is the zero-based place in the stored list, and dropped entries do not shift it.
std::string describe(const char *list, std::size_t index, const json &record) {
  std::string text = std::string(list) + " entry " + std::to_string(index);
  const auto id = record.is_object() ? record.find("id") : record.end();
  if (record.is_object() && id != record.end() && id->is_string()) {
    text += " (id " + id->get<std::string>() + ")";
  }
  return text;
}

// What becomes of an entry that cannot be read, as the log says it.
const char *fate(EntryReading reading) {
  return reading == EntryReading::Strict ? "; the list cannot be read" : "; dropped";
}

// Nullopt for an entry that cannot be read: dropped, or (Strict) the list's end.
std::optional<PoolImage> decodePhoto(const json &record, const std::string &where, Logger &log,
                                     EntryReading reading) {
  if (!record.is_object()) {
    log.write("Restore: " + where + " is not a photo record" + fate(reading));
    return std::nullopt;
  }
  const auto file = record.find("file");
  // The order of these tests matters: the record is const, and indexing a const JSON object by a
  // key it lacks is undefined, so contains() has to come first. An empty key is refused like a
  // missing one.
  if (file == record.end() || !file->is_object() || !file->contains("key") ||
      !(*file)["key"].is_string() || (*file)["key"].get<std::string>().empty()) {
    log.write("Restore: " + where + " names no stored file" + fate(reading));
    return std::nullopt;
  }

  Repairs repairs;
  PoolImage image;
  const auto id = record.find("id");
  // A missing id leaves the field at its default without a note; an id that is present but not a
  // string is logged as repaired.
  if (id != record.end() && id->is_string()) {
    image.id = id->get<std::string>();
  } else if (id != record.end()) {
    repairs.add("id");
  }
  image.file.key = (*file)["key"].get<std::string>();

  const auto name = record.find("name");
  const auto fileName = file->find("name");
  const bool hasName = name != record.end() && name->is_string();
  const bool hasFileName = fileName != file->end() && fileName->is_string();
  if (!hasName) repairs.add("name");
  if (!hasFileName) repairs.add("file name");
  // Each name stands in for the other. With no photo name and a file name of "a.jpg", both become
  // "a.jpg" and the log lists "name"; with neither, both are empty.
  image.name = hasName ? name->get<std::string>() : hasFileName ? fileName->get<std::string>() : "";
  image.file.name = hasFileName ? fileName->get<std::string>() : image.name;

  const auto size = file->find("size");
  // A size written with a fraction, such as 12.0, is not an integer to the parser and counts as a
  // repair.
  if (size != file->end() && size->is_number_integer()) {
    image.file.size = size->get<std::int64_t>();
  } else {
    repairs.add("file size");
  }
  const auto type = file->find("type");
  if (type != file->end() && type->is_string()) {
    image.file.type = type->get<std::string>();
  } else {
    repairs.add("file type");
  }
  const auto isPicture = record.find("isPicture");
  // False only for a stored boolean false; a missing member or one of another type reads as a
  // picture, and no repair is logged.
  image.isPicture = isPicture == record.end() || !isPicture->is_boolean() || isPicture->get<bool>();
  repairs.report(log, where);
  return image;
}

std::optional<double> estimateField(const json &record, const char *field, Repairs &repairs) {
  const auto found = record.find(field);
  if (found == record.end() || found->is_null()) return std::nullopt; // absent stays absent
  if (found->is_number()) return found->get<double>();
  repairs.add(field);
  return std::nullopt;
}

// Reads one lot, replacing bad fields by defaults in either reading. Strict differs only over the
// photos: a missing list or one unreadable photo fails the lot, and decodeList then fails the
// whole list.
std::optional<Lot> decodeLot(const json &record, const std::string &where, Logger &log,
                             EntryReading reading) {
  if (!record.is_object()) {
    log.write("Restore: " + where + " is not a lot record" + fate(reading));
    return std::nullopt;
  }
  Repairs repairs;
  Lot lot;
  const auto id = record.find("id");
  if (id != record.end() && id->is_string()) {
    lot.id = id->get<std::string>();
  } else if (id != record.end()) {
    repairs.add("id");
  }
  lot.lotNumber = textField(record, "lotNumber", repairs);
  lot.title = textField(record, "title", repairs);
  lot.description = textField(record, "description", repairs);
  lot.sellerCode = textField(record, "sellerCode", repairs);

  const auto shipping = record.find("shippingAvailable");
  if (shipping != record.end() && shipping->is_boolean()) {
    lot.shippingAvailable = shipping->get<bool>();
  } else {
    repairs.add("shippingAvailable");
  }
  lot.presaleEstimateMin = estimateField(record, "presaleEstimateMin", repairs);
  lot.presaleEstimateMax = estimateField(record, "presaleEstimateMax", repairs);

  const auto status = record.find("status");
  std::optional<LotStatus> known;
  if (status != record.end() && status->is_string()) {
    known = lotStatusFromText(status->get<std::string>());
  }
  if (!known) repairs.add("status");
  // Must be settled before detectionError is read, since the branch for a missing member depends
  // on it. A status that is missing or unknown becomes Draft.
  lot.status = known.value_or(LotStatus::Draft);
  // A stored null matches neither branch, so the lot keeps no failure even when its status is
  // Error.
  const auto failure = record.find("detectionError");
  if (failure != record.end() && failure->is_string()) {
    lot.detectionError = failure->get<std::string>();
  } else if (failure == record.end() && lot.status == LotStatus::Error) {
    // Saved before failures were kept (the description may have been typed
    // over since): failed, for a reason not known.
    lot.detectionError = "";
  }

  const auto images = record.find("images");
  if (images != record.end() && images->is_array()) {
    for (std::size_t i = 0; i < images->size(); ++i) {
      // Outside Strict a photo that cannot be read is left out and the lot keeps the others in
      // their order.
      auto image = decodePhoto((*images)[i], where + " photo " + std::to_string(i), log, reading);
      if (image) {
        lot.images.push_back(std::move(*image));
      } else if (reading == EntryReading::Strict) {
        return std::nullopt;
      }
    }
  } else if (reading == EntryReading::Strict) {
    log.write("Restore: " + where + " holds no list of photos" + fate(reading));
    return std::nullopt;
  } else {
    repairs.add("images");
  }
  repairs.report(log, where);
  return lot;
}

} // namespace

std::string encodePool(const std::vector<PoolImage> &pool) {
  json out = json::array();
  for (const auto &image : pool)
    out.push_back(encodePhoto(image));
  return dump(out);
}

std::string encodeLots(const std::vector<Lot> &lots) {
  json out = json::array();
  for (const auto &lot : lots)
    out.push_back(encodeLot(lot));
  return dump(out);
}

// Gives the same text the photo has as an entry of encodePool, since both go through encodePhoto
// and the same dump.
std::string encodePhotoRecord(const PoolImage &image) {
  return dump(encodePhoto(image));
}

std::string encodeLotRecord(const Lot &lot) {
  return dump(encodeLot(lot));
}

std::string encodeRowKeys(const std::vector<std::string> &keys) {
  return dump(json(keys));
}

// Hashes the two texts exactly as given, so they must be the very strings that are stored:
// listMatchesHash compares bytes, not parsed JSON.
std::string encodeListHashes(const std::string &pool, const std::string &lots) {
  return json{{kPoolKey, contentHash(pool)}, {kLotsKey, contentHash(lots)}}.dump();
}

bool listMatchesHash(const std::optional<std::string> &hashes, const char *key,
                     const std::optional<std::string> &stored) {
  // Without a hash record there is nothing to compare, so the list is accepted.
  if (!hashes) return true;
  const json parsed = json::parse(*hashes, nullptr, /*allow_exceptions=*/false);
  const auto hash = parsed.is_object() ? parsed.find(key) : parsed.end();
  // A hash record that cannot be read is damage as much as a changed list.
  if (!parsed.is_object() || hash == parsed.end() || !hash->is_string()) return false;
  // A hash whose list is absent is a mismatch, even though decodeList would read that absence as
  // an empty list.
  return stored && contentHash(*stored) == hash->get<std::string>();
}

namespace {

// Each entry of the stored list through `decode`; nullopt when the text is
// not a list, or (Strict) an entry cannot be read.
template <typename Record, typename Decode>
std::optional<std::vector<Record>> decodeList(const std::optional<std::string> &stored,
                                              const char *key, EntryReading reading,
                                              Decode decode) {
  const auto parsed = parseList(stored);
  if (!parsed) return std::nullopt;
  const json &list = *parsed;
  std::vector<Record> records;
  records.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The decoder has already logged why an entry failed, so nothing is logged here.
    if (auto record = decode(list[i], describe(key, i, list[i]))) {
      records.push_back(std::move(*record));
    } else if (reading == EntryReading::Strict) {
      return std::nullopt;
    }
  }
  return records;
}

} // namespace

std::optional<std::vector<PoolImage>> decodePool(const std::optional<std::string> &stored,
                                                 Logger &log, EntryReading reading) {
  return decodeList<PoolImage>(stored, kPoolKey, reading,
                               [&](const json &record, const std::string &where) {
                                 return decodePhoto(record, where, log, reading);
                               });
}

std::optional<std::vector<Lot>> decodeLots(const std::optional<std::string> &stored, Logger &log,
                                           EntryReading reading) {
  return decodeList<Lot>(stored, kLotsKey, reading,
                         [&](const json &record, const std::string &where) {
                           return decodeLot(record, where, log, reading);
                         });
}

// Compares with lotStatusText, so both directions share one set of words. A status added to the
// enum must also join this list, or decodeLot would turn it into Draft on reading.
std::optional<LotStatus> lotStatusFromText(std::string_view text) {
  for (LotStatus status :
       {LotStatus::Draft, LotStatus::Generating, LotStatus::Done, LotStatus::Error}) {
    if (text == lotStatusText(status)) return status;
  }
  return std::nullopt;
}

} // namespace gavelry
