#include "export/zip_writer.h"

#include "base/boundary.h"
#include "export/background_writer.h"
#include "export/zip_records.h"

#include <libdeflate.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace gavelry {

namespace {

// An open file, closed with its owner.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

Error systemError(const std::string &doing, int error) {
  return Error{doing + ": " + std::strerror(error)};
}

const Error kCancelled{"Operation cancelled"};

// The archive's file, written through buffers on a thread of its own: an
// entry's bytes are read straight into the buffer being filled, so they are
// copied once on their way, and the system copies the last buffer into the
// file while the next one fills.
class ArchiveOutput {
public:
  explicit ArchiveOutput(int fd) : file_(fd), writer_(fd, kQueuedBytes) {
    buffer_.resize(kBufferSize);
  }
  ArchiveOutput(const ArchiveOutput &) = delete;
  ArchiveOutput &operator=(const ArchiveOutput &) = delete;

  // Where the next byte goes in the file.
  std::uint64_t position() const { return bufferStart_ + used_; }

  // Room for at most `wanted` bytes (> 0) at position(), to be filled and
  // then passed to filled(); empty when a write failed.
  std::span<char> room(std::uint64_t wanted) {
    if (used_ == buffer_.size() && !flush()) return {};
    return {buffer_.data() + used_,
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted, buffer_.size() - used_))};
  }
  void filled(std::size_t length) { used_ += length; }

  // False when a write failed.
  bool append(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::span<char> into = room(bytes.size());
      if (into.empty()) return false;
      std::memcpy(into.data(), bytes.data(), into.size());
      filled(into.size());
      bytes.remove_prefix(into.size());
    }
    return true;
  }

  // Writes `bytes` over what was written at `at`. False when a write failed.
  bool patch(std::uint64_t at, std::string_view bytes) {
    const std::size_t handedOver =
        at < bufferStart_
            ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), bufferStart_ - at))
            : 0;
    if (handedOver > 0 &&
        !writer_.write(std::string(bytes.substr(0, handedOver)), static_cast<std::int64_t>(at))) {
      error_ = writer_.finish();
      return false;
    }
    bytes.remove_prefix(handedOver);
    std::memcpy(buffer_.data() + (at + handedOver - bufferStart_), bytes.data(), bytes.size());
    return true;
  }

  // Writes what is left and closes the file; the errno of the first failure,
  // or 0.
  int finish() {
    if (!flush()) return error_;
    if (const int written = writer_.finish(); written != 0) return written;
    // Some file systems report a full disk only when the file is closed.
    return ::close(std::exchange(file_.fd, -1)) == 0 ? 0 : errno;
  }

  Error writeError() const { return systemError("Write error", error_); }

private:
  // Small enough that the system copies a buffer out of the processor's
  // cache: with 1 MiB buffers the copy into the file took 40% more time.
  static constexpr std::size_t kBufferSize = 128 << 10;
  static constexpr std::size_t kQueuedBytes = 4 * kBufferSize;

  // Hands the filled part of the buffer to the writer thread and takes an
  // empty one; false once a write has failed.
  bool flush() {
    if (error_ != 0) return false;
    if (used_ == 0) return true;
    buffer_.resize(used_);
    const auto start = static_cast<std::int64_t>(bufferStart_);
    bufferStart_ += used_;
    used_ = 0;
    if (!writer_.write(std::exchange(buffer_, writer_.spareBuffer()), start)) {
      error_ = writer_.finish();
      return false;
    }
    buffer_.resize(kBufferSize); // a reused buffer is full size already: nothing to clear
    return true;
  }

  Descriptor file_;         // closed after the writer has stopped
  BackgroundWriter writer_; // while writing
  std::string buffer_;      // the bytes from bufferStart_ on; the first used_ are filled
  std::size_t used_ = 0;
  std::uint64_t bufferStart_ = 0;
  int error_ = 0; // errno of the first failed write
};

// The fraction written, told to `progress` in steps of at least 1/1000 (fine
// enough for whole percentages): every byte and every entry counts.
class WrittenFraction {
public:
  WrittenFraction(const ZipWriter::Progress &progress, std::uint64_t total)
      : progress_(progress), total_(static_cast<double>(std::max<std::uint64_t>(total, 1))) {}

  void add(std::uint64_t units) {
    done_ += units;
    const double fraction = static_cast<double>(done_) / total_;
    if (fraction - told_ >= 0.001 || (fraction >= 1 && told_ < 1)) tell(std::min(fraction, 1.0));
  }
  void finish() {
    if (told_ < 1) tell(1);
  }

private:
  void tell(double fraction) {
    told_ = fraction;
    if (progress_) progress_(fraction);
  }

  const ZipWriter::Progress &progress_;
  double total_;
  std::uint64_t done_ = 0;
  double told_ = 0;
};

// Copies an entry's bytes into the archive; their CRC-32.
Result<std::uint32_t> copyBytes(ArchiveOutput &out, const EntryContent &content,
                                WrittenFraction &written, const ZipWriter::Cancelled &cancelled) {
  auto opened = content.open();
  if (!opened) return opened.error();
  const ReadPiece read = std::move(opened).value(); // dropped when the entry is written
  std::uint32_t crc = 0;
  for (std::uint64_t left = content.size; left > 0;) {
    if (cancelled && cancelled()) return kCancelled;
    const std::span<char> into = out.room(left);
    if (into.empty()) return out.writeError();
    if (Status got = read(into.data(), into.size()); !got.ok()) return got.error();
    crc = libdeflate_crc32(crc, into.data(), into.size());
    out.filled(into.size());
    left -= into.size();
    written.add(into.size());
  }
  return crc;
}

// As copyBytes; what throws while reading fails the archive with its message.
Result<std::uint32_t> copyEntry(ArchiveOutput &out, const EntryContent &content,
                                WrittenFraction &written, const ZipWriter::Cancelled &cancelled) {
  try {
    return copyBytes(out, content, written, cancelled);
  } catch (...) {
    return Error{uncaughtText("reading a photo", std::current_exception())};
  }
}

} // namespace

EntryContent bytesContent(const std::shared_ptr<const std::string> &bytes) {
  const std::uint64_t size = bytes->size();
  return {size, [bytes]() -> Result<ReadPiece> {
            return ReadPiece(
                [bytes, offset = std::size_t{0}](char *out, std::size_t length) mutable {
                  std::memcpy(out, bytes->data() + offset, length);
                  offset += length;
                  return Status();
                });
          }};
}

EntryContent fileContent(const std::filesystem::path &file, std::uint64_t size) {
  return {size, [file]() -> Result<ReadPiece> {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return Error{"Cannot read " + file.string() + ": " + std::strerror(errno)};
            // Closed with the last copy of the reader.
            const auto owned = std::make_shared<Descriptor>(fd);
            return ReadPiece([owned, file](char *out, std::size_t length) -> Status {
              while (length > 0) {
                const ssize_t got = ::read(owned->fd, out, length);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                  return Error{"Cannot read " + file.string() + ": " +
                               (got < 0 ? std::strerror(errno) : "it is shorter than it was")};
                }
                out += got;
                length -= static_cast<std::size_t>(got);
              }
              return Status();
            });
          }};
}

Result<std::string> readWhole(const EntryContent &content) {
  auto read = content.open();
  if (!read) return read.error();
  std::string bytes(content.size, '\0');
  if (Status status = read.value()(bytes.data(), bytes.size()); !status.ok()) return status.error();
  return bytes;
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::filesystem::path &file) {
  return std::unique_ptr<ZipWriter>(new ZipWriter(file));
}

Status ZipWriter::add(const std::string &name, std::optional<EntryContent> content) {
  if (closed_) return Error{"Could not add " + name + ": the archive is written"};
  // The records keep a name's length in 16 bits.
  if (name.empty() || name.size() > 0xffff) return Error{"Could not add " + name + ": bad name"};
  if (const auto found = indexes_.find(name); found != indexes_.end()) {
    entries_[found->second].content = std::move(content);
    return {};
  }
  indexes_.emplace(name, entries_.size());
  entries_.push_back({name, std::move(content)});
  return {};
}

Status ZipWriter::addFolder(const std::string &name) {
  if (contains(name)) return {};
  return add(name, std::nullopt);
}

Status ZipWriter::put(const std::string &name, EntryContent content) {
  return add(name, std::move(content));
}

Status ZipWriter::close(const Progress &progress, const Cancelled &cancelled) {
  closed_ = true;
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const Error failure = systemError("Can't open file", errno);
    ::unlink(file_.c_str());
    return failure;
  }
  // Removed unless the archive is complete, whatever ends the writing.
  struct RemovedUnlessKept {
    const std::filesystem::path &file;
    bool kept = false;
    ~RemovedUnlessKept() {
      if (!kept) ::unlink(file.c_str());
    }
  } result{file_};

  std::uint64_t units = entries_.size();
  for (const Entry &entry : entries_)
    units += entry.content ? entry.content->size : 0;
  WrittenFraction written(progress, units);

  ArchiveOutput out(fd);
  const DosTime now = dosTime(std::time(nullptr));
  std::vector<ZipEntryRecord> records;
  records.reserve(entries_.size());
  for (const Entry &entry : entries_) {
    if (cancelled && cancelled()) return kCancelled;
    ZipEntryRecord record{entry.name, !entry.content, entry.content ? entry.content->size : 0,
                          0,          out.position(), now};
    if (!out.append(localHeader(record))) return out.writeError();
    if (entry.content) {
      auto crc = copyEntry(out, *entry.content, written, cancelled);
      if (!crc) return crc.error();
      record.crc = crc.value();
      if (!out.patch(record.offset + kLocalHeaderCrcAt, littleEndian32(record.crc))) {
        return out.writeError();
      }
    }
    written.add(1);
    records.push_back(std::move(record));
  }
  const std::uint64_t directory = out.position();
  for (const ZipEntryRecord &record : records) {
    if (!out.append(centralHeader(record))) return out.writeError();
  }
  if (!out.append(endRecords(records.size(), directory, out.position() - directory))) {
    return out.writeError();
  }
  if (const int error = out.finish(); error != 0) return systemError("Write error", error);
  result.kept = true;
  written.finish();
  return {};
}

} // namespace gavelry
