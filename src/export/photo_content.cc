#include "export/photo_content.h"

#include "catalog/content_hash.h"

#include <memory>
#include <set>

namespace gavelry {

namespace {

// `read`, checking the bytes it gives against `hash` as they pass: the last
// piece of a photo whose bytes were damaged on disk fails, naming it.
ReadPiece checkedPieces(ReadPiece read, std::uint64_t size, std::string hash, std::string name) {
  if (hash.empty()) return read; // stored before photos had hashes
  return [read = std::move(read), hasher = std::make_shared<ContentHasher>(), left = size,
          hash = std::move(hash), name = std::move(name)](char *out, std::size_t length) mutable {
    if (Status got = read(out, length); !got.ok()) return got;
    hasher->update(out, length);
    left -= length;
    if (left == 0 && hasher->digest() != hash) return Status(damagedPhotoError(name));
    return Status();
  };
}

} // namespace

std::optional<PhotoContent> PhotoContents::storedContent(const PoolImage &image, std::uint64_t size,
                                                         const std::string &hash) {
  auto open = [this, key = image.file.key, name = image.file.name, size,
               hash]() -> Result<ReadPiece> {
    auto pieces = openStored(key, name, size);
    if (!pieces) return pieces;
    return checkedPieces(std::move(pieces).value(), size, hash, name);
  };
  return PhotoContent{{size, std::move(open)}, image.file.type, false};
}

Result<ReadPiece> PhotoContents::openStored(const std::string &key, const std::string &name,
                                            std::uint64_t size) {
  auto opened = database_.openPhotoBytes(key);
  if (!opened) return opened.error();
  std::shared_ptr<PhotoBytesReader> reader = std::move(opened).value();
  if (!reader || reader->size() != size) {
    return Error{"The batch store no longer holds " + name + " as it was"};
  }
  return ReadPiece([reader, offset = std::uint64_t{0}](char *out, std::size_t length) mutable {
    Status read = reader->read(out, length, offset);
    offset += length;
    return read;
  });
}

Status PhotoContents::find(const std::vector<Lot> &lots) {
  std::set<std::string> keys;
  for (const auto &lot : lots) {
    for (const auto &image : lot.images)
      keys.insert(image.file.key);
  }
  auto rows = database_.getPhotoHeaders(keys, /*withPreviews=*/false);
  if (!rows) return rows.error();
  rows_ = std::move(rows).value();
  return {};
}

std::optional<PhotoContent> PhotoContents::photoContent(const PoolImage &image) {
  const auto row = rows_.find(image.file.key);
  // A row without bytes for a file that had some has lost them.
  if (row != rows_.end() && (row->second.storedBytes > 0 || image.file.size == 0)) {
    return storedContent(image, static_cast<std::uint64_t>(row->second.storedBytes),
                         row->second.hash);
  }
  if (row == rows_.end()) return std::nullopt;
  // The row kept its preview: read only now, for this photo alone.
  auto preview = database_.getPreview(image.file.key);
  if (!preview || !preview.value() || preview.value()->bytes.empty()) return std::nullopt;
  auto bytes = std::make_shared<const std::string>(std::move(preview.value()->bytes));
  return PhotoContent{bytesContent(bytes), preview.value()->mediaType, true};
}

} // namespace gavelry
