#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace gavelry {

// A time as ZIP entries carry it (MS-DOS fields, local time, 2 s steps).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dosTime(std::time_t when);

// One stored (uncompressed) entry as the archive's records describe it.
struct ZipEntryRecord {
  std::string name; // UTF-8; a folder's ends with '/'
  bool folder = false;
  std::uint64_t size = 0;   // of its bytes, the same stored as read
  std::uint32_t crc = 0;    // CRC-32 of its bytes
  std::uint64_t offset = 0; // of its local header in the archive
  DosTime modified;
};

// Where the CRC-32 lies in a local header: written once the bytes are read.
inline constexpr std::size_t kLocalHeaderCrcAt = 14;

// The local header that goes before the entry's bytes (with a ZIP64 extra
// field when its size needs one).
std::string localHeader(const ZipEntryRecord &entry);

// The entry's record in the central directory (with a ZIP64 extra field
// when its size or offset needs one).
std::string centralHeader(const ZipEntryRecord &entry);

// The records after the central directory: the end of central directory,
// preceded by its ZIP64 form and locator when the count, size or offset need
// them.
std::string endRecords(std::uint64_t entries, std::uint64_t directoryOffset,
                       std::uint64_t directorySize);

// The 4 bytes of `value`, little-endian, as the records hold it.
std::string littleEndian32(std::uint32_t value);

} // namespace gavelry
