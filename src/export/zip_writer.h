#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gavelry {

// Fills `out` with the next `length` bytes of an entry.
using ReadPiece = std::function<Status(char *out, std::size_t length)>;

// An entry's bytes, opened only when the writer reaches the entry and read
// a piece at a time, so the writer never holds a whole photo.
struct EntryContent {
  std::uint64_t size = 0;
  // Opens the bytes (exactly `size` of them) for reading from the start.
  // Runs on the thread that calls ZipWriter::close; the reader is dropped
  // when the entry is written.
  std::function<Result<ReadPiece>()> open;
};

// Content held in memory (small: a preview, a test's bytes).
EntryContent bytesContent(const std::shared_ptr<const std::string> &bytes);
// Content of a file, read when the entry is written.
EntryContent fileContent(const std::filesystem::path &file, std::uint64_t size);
// All of `content` at once (to scale it).
Result<std::string> readWhole(const EntryContent &content);

// A ZIP archive of stored (uncompressed) entries, in the order their names
// were first added, with ZIP64 records where sizes, offsets or the number of
// entries need them. Nothing is written before close(), which writes `file`
// itself: callers give it a temporary name and publish the file once it is
// complete. One thread uses a writer from creation to close; it may block.
class ZipWriter {
public:
  using Progress = std::function<void(double fraction)>;
  using Cancelled = std::function<bool()>;

  // `file` may exist: close() truncates it and writes the archive over it.
  static Result<std::unique_ptr<ZipWriter>> create(const std::filesystem::path &file);
  ZipWriter(const ZipWriter &) = delete;
  ZipWriter &operator=(const ZipWriter &) = delete;
  // Without a close(), leaves `file` as it was.
  ~ZipWriter() = default;

  bool contains(const std::string &name) const { return indexes_.contains(name); }

  // Adds the folder entry `name` ("a/b/"); nothing when it is there already.
  Status addFolder(const std::string &name);

  // Adds a file entry, or gives an entry of that name the new content, which
  // keeps the entry's place.
  Status put(const std::string &name, EntryContent content);

  // Writes the archive, reading each entry's content in order. `progress`
  // (may be empty) hears the fraction written as it grows; `cancelled` (may
  // be empty) is asked as it goes and ends the writing when it says so. On
  // failure (cancelling included) `file` is removed, whatever it held before.
  Status close(const Progress &progress, const Cancelled &cancelled);

private:
  struct Entry {
    std::string name;
    std::optional<EntryContent> content; // none for a folder
  };

  explicit ZipWriter(std::filesystem::path file) : file_(std::move(file)) {}
  Status add(const std::string &name, std::optional<EntryContent> content);

  std::filesystem::path file_;
  std::vector<Entry> entries_; // in archive order
  std::unordered_map<std::string, std::size_t> indexes_;
  bool closed_ = false;
};

} // namespace gavelry
