#pragma once

#include "base/result.h"
#include "catalog/batch_store.h"
#include "catalog/records.h"
#include "export/zip_writer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// A photo's bytes for the archive, found but not read yet.
struct PhotoContent {
  EntryContent content;
  std::string mediaType;
  bool fromPreview = false; // the store has lost the photo's own bytes
};

// The photos' bytes as the archive takes them: the file the batch store keeps
// for the photo, or, when the store has lost it, the photo's preview. Has its
// own connection to the batch's database, so reading never waits for the
// store's thread, and reads stored photos in pieces where they lie, straight
// into the archive's buffer. One thread uses it, reads included.
class PhotoContents {
public:
  explicit PhotoContents(const std::filesystem::path &database)
      : database_(database, BatchDatabase::Reads::InBlocks) {}

  // Looks up the stored files of every photo of `lots` at once (their
  // sizes, not their bytes).
  Status find(const std::vector<Lot> &lots);

  // The photo's content, or nullopt when it has no bytes to give.
  // REQUIRES: find() succeeded for lots holding `image`; this outlives the
  // content's reads.
  std::optional<PhotoContent> photoContent(const PoolImage &image);

private:
  // The stored bytes, checked against `hash` (when known) as they are read.
  std::optional<PhotoContent> storedContent(const PoolImage &image, std::uint64_t size,
                                            const std::string &hash);
  Result<ReadPiece> openStored(const std::string &key, const std::string &name, std::uint64_t size);

  BatchDatabase database_;
  std::map<std::string, PhotoHeader> rows_;
};

} // namespace gavelry
