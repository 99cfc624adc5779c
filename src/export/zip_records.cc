#include "export/zip_records.h"

#include <algorithm>

namespace gavelry {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::uint32_t kMax32 = 0xffffffff; // also "see the ZIP64 field"
constexpr std::uint16_t kMax16 = 0xffff;

constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63; // Unix, version 6.3 of the format
constexpr std::uint16_t kNeedsStored = 10;
constexpr std::uint16_t kNeedsFolder = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kUtf8Names = 1 << 11;
// rw-rw-rw- and rwxrwxrwx, less the unpacker's umask; 0x10 is MS-DOS's folder bit.
constexpr std::uint32_t kFileAttributes = 0100666u << 16;
constexpr std::uint32_t kFolderAttributes = (040777u << 16) | 0x10;

void put16(std::string &out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

void put32(std::string &out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out += static_cast<char>((value >> shift) & 0xff);
}

void put64(std::string &out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t capped32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMax32));
}

bool needsZip64(std::uint64_t value) {
  return value >= kMax32;
}

// The flag readers need to take the name as UTF-8; plain ASCII names go
// without it, as most archivers write them.
std::uint16_t nameFlags(const std::string &name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
             ? kUtf8Names
             : 0;
}

std::uint16_t versionNeeded(const ZipEntryRecord &entry, bool zip64) {
  if (zip64) return kNeedsZip64;
  return entry.folder ? kNeedsFolder : kNeedsStored;
}

// The ZIP64 extra field holding `values` (the sizes and offset whose 32-bit
// fields say "see ZIP64"), or nothing when there are none.
std::string zip64Extra(std::initializer_list<std::uint64_t> values) {
  std::string extra;
  if (values.size() == 0) return extra;
  put16(extra, kZip64ExtraId);
  put16(extra, static_cast<std::uint16_t>(8 * values.size()));
  for (const std::uint64_t value : values)
    put64(extra, value);
  return extra;
}

// The fields both headers share, from the version needed to the length of
// the extra field.
void putEntryFields(std::string &out, const ZipEntryRecord &entry, const std::string &extra) {
  put16(out, versionNeeded(entry, !extra.empty()));
  put16(out, nameFlags(entry.name));
  put16(out, 0); // stored
  put16(out, entry.modified.time);
  put16(out, entry.modified.date);
  put32(out, entry.crc);
  put32(out, capped32(entry.size));
  put32(out, capped32(entry.size));
  put16(out, static_cast<std::uint16_t>(entry.name.size()));
  put16(out, static_cast<std::uint16_t>(extra.size()));
}

} // namespace

DosTime dosTime(std::time_t when) {
  std::tm local{};
  if (!::localtime_r(&when, &local) || local.tm_year < 80) return {0, (1 << 5) | 1}; // 1980-01-01
  return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                     (std::min(local.tm_sec, 59) / 2)),
          static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                     local.tm_mday)};
}

std::string localHeader(const ZipEntryRecord &entry) {
  const bool zip64 = needsZip64(entry.size);
  const std::string extra = zip64 ? zip64Extra({entry.size, entry.size}) : std::string();
  std::string out;
  out.reserve(30 + entry.name.size() + extra.size());
  put32(out, kLocalHeaderSignature);
  putEntryFields(out, entry, extra);
  out += entry.name;
  out += extra;
  return out;
}

std::string centralHeader(const ZipEntryRecord &entry) {
  const bool bigSize = needsZip64(entry.size);
  const bool farOffset = needsZip64(entry.offset);
  std::string extra;
  if (bigSize && farOffset) {
    extra = zip64Extra({entry.size, entry.size, entry.offset});
  } else if (bigSize) {
    extra = zip64Extra({entry.size, entry.size});
  } else if (farOffset) {
    extra = zip64Extra({entry.offset});
  }
  std::string out;
  out.reserve(46 + entry.name.size() + extra.size());
  put32(out, kCentralHeaderSignature);
  put16(out, kMadeByUnix);
  putEntryFields(out, entry, extra);
  put16(out, 0); // comment
  put16(out, 0); // disk
  put16(out, 0); // internal attributes
  put32(out, entry.folder ? kFolderAttributes : kFileAttributes);
  put32(out, capped32(entry.offset));
  out += entry.name;
  out += extra;
  return out;
}

std::string endRecords(std::uint64_t entries, std::uint64_t directoryOffset,
                       std::uint64_t directorySize) {
  std::string out;
  if (entries >= kMax16 || needsZip64(directoryOffset) || needsZip64(directorySize)) {
    const std::uint64_t zip64End = directoryOffset + directorySize;
    put32(out, kZip64EndSignature);
    put64(out, 44); // the size of the rest of this record
    put16(out, kMadeByUnix);
    put16(out, kNeedsZip64);
    put32(out, 0); // this disk
    put32(out, 0); // the directory's disk
    put64(out, entries);
    put64(out, entries);
    put64(out, directorySize);
    put64(out, directoryOffset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0); // the disk of the ZIP64 end record
    put64(out, zip64End);
    put32(out, 1); // disks
  }
  put32(out, kEndSignature);
  put16(out, 0); // this disk
  put16(out, 0); // the directory's disk
  put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, kMax16)));
  put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, kMax16)));
  put32(out, capped32(directorySize));
  put32(out, capped32(directoryOffset));
  put16(out, 0); // comment
  return out;
}

std::string littleEndian32(std::uint32_t value) {
  std::string out;
  put32(out, value);
  return out;
}

} // namespace gavelry
