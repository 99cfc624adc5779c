#include "export/zip_writer.h"

#include "base/boundary.h"
#include "export/background_writer.h"
#include "export/download_folder.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace gavelry {

// The state of one entry's source while libzip writes it.
struct EntrySource {
  EntryContent content;
  std::shared_ptr<std::optional<Error>> readError;
  ReadPiece read;                     // set while open
  std::function<void()> prefetchNext; // the next entry's, set by close()
  std::uint64_t offset = 0;
  zip_error_t error;

  zip_int64_t fail(const Error &failure) {
    if (!*readError) *readError = failure;
    zip_error_set(&error, ZIP_ER_READ, EIO);
    return -1;
  }
};

namespace {

// An open file, closed with its owner.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { ::close(fd); }
  int fd;
};

zip_int64_t entrySourceCommand(EntrySource *source, void *out, zip_uint64_t length,
                               zip_source_cmd_t cmd) {
  switch (cmd) {
  case ZIP_SOURCE_OPEN: {
    auto opened = source->content.open();
    if (!opened) return source->fail(opened.error());
    source->read = std::move(opened).value();
    source->offset = 0;
    if (source->prefetchNext) source->prefetchNext();
    return 0;
  }
  case ZIP_SOURCE_READ: {
    const std::uint64_t n = std::min<std::uint64_t>(length, source->content.size - source->offset);
    if (n == 0) return 0;
    if (Status read = source->read(static_cast<char *>(out), n); !read.ok()) {
      return source->fail(read.error());
    }
    source->offset += n;
    return static_cast<zip_int64_t>(n);
  }
  case ZIP_SOURCE_CLOSE:
    source->read = nullptr;
    return 0;
  case ZIP_SOURCE_STAT: {
    auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, out, length, &source->error);
    if (!stat) return -1;
    zip_stat_init(stat);
    stat->valid = ZIP_STAT_SIZE;
    stat->size = source->content.size;
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&source->error, out, length);
  case ZIP_SOURCE_FREE: {
    // Made by put(); libzip owns the source from then on.
    const std::unique_ptr<EntrySource> owned(source);
    zip_error_fini(&owned->error);
    return 0;
  }
  case ZIP_SOURCE_SUPPORTS:
    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                          ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
  default:
    zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

// libzip calls in from C: what throws ends the reading with its message.
zip_int64_t entrySourceCallback(void *data, void *out, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto *source = static_cast<EntrySource *>(data);
  try {
    return entrySourceCommand(source, out, length, cmd);
  } catch (...) {
    return source->fail(Error{uncaughtText("reading a photo", std::current_exception())});
  }
}

// The archive's file, written through large buffers on a thread of its own:
// libzip hands over its output in pieces of a few KiB (and seeks back to
// complete each entry's header), and a system call per piece would cost more
// than the copying, while the thread lets the reading and the checksums go on
// as the system copies the last buffer.
class FileSink {
public:
  explicit FileSink(std::filesystem::path file) : file_(std::move(file)) {
    zip_error_init(&error_);
  }
  FileSink(const FileSink &) = delete;
  FileSink &operator=(const FileSink &) = delete;
  ~FileSink() {
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
  }

  zip_int64_t command(void *data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
    case ZIP_SOURCE_STAT: // a new archive: nothing to read
      return fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE:
      fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) return fail(ZIP_ER_OPEN, errno);
      writer_ = std::make_unique<BackgroundWriter>(fd_, kQueuedBytes);
      position_ = bufferStart_ = 0;
      buffer_.clear();
      buffer_.reserve(kBufferSize);
      return 0;
    case ZIP_SOURCE_WRITE:
      if (buffer_.size() + length > kBufferSize && !flush()) return -1;
      buffer_.append(static_cast<const char *>(data), length);
      position_ += static_cast<zip_int64_t>(length);
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto *seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
      if (!seek) return -1;
      const zip_int64_t target = seek->whence == SEEK_SET   ? seek->offset
                                 : seek->whence == SEEK_CUR ? position_ + seek->offset
                                                            : -1;
      if (target < 0) return fail(ZIP_ER_INVAL, 0);
      if (!flush()) return -1;
      position_ = bufferStart_ = target;
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return position_;
    case ZIP_SOURCE_COMMIT_WRITE: {
      const bool flushed = flush();
      const int written = writer_->finish();
      writer_.reset();
      const int closed = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
      if (!flushed) return -1;
      if (written != 0) return fail(ZIP_ER_WRITE, written);
      // Some file systems report a full disk only when the file is closed.
      if (closed != 0) return fail(ZIP_ER_WRITE, closed);
      return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
      writer_.reset();
      if (fd_ >= 0) ::close(std::exchange(fd_, -1));
      ::unlink(file_.c_str());
      return 0;
    case ZIP_SOURCE_REMOVE:
      ::unlink(file_.c_str());
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t failWith(int zipError, int systemError) { return fail(zipError, systemError); }

private:
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr std::size_t kQueuedBytes = 4 * kBufferSize;

  zip_int64_t fail(int zipError, int systemError) {
    zip_error_set(&error_, zipError, systemError);
    return -1;
  }

  // Hands the buffer to the writer thread; false once a write has failed.
  bool flush() {
    if (buffer_.empty()) return true;
    const zip_int64_t start = bufferStart_;
    bufferStart_ += static_cast<zip_int64_t>(buffer_.size());
    if (!writer_->write(std::exchange(buffer_, writer_->spareBuffer()), start)) {
      fail(ZIP_ER_WRITE, writer_->finish());
      return false;
    }
    buffer_.reserve(kBufferSize);
    return true;
  }

  std::filesystem::path file_;
  int fd_ = -1;
  std::unique_ptr<BackgroundWriter> writer_; // while writing
  std::string buffer_;                       // bytes from bufferStart_ on, not yet handed over
  zip_int64_t bufferStart_ = 0;              // file offset of buffer_
  zip_int64_t position_ = 0;                 // where libzip writes next
  zip_error_t error_;
};

zip_int64_t fileSinkCallback(void *data, void *out, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto *sink = static_cast<FileSink *>(data);
  if (cmd == ZIP_SOURCE_FREE) {
    const std::unique_ptr<FileSink> owned(sink); // made by create()
    return 0;
  }
  try {
    return sink->command(out, length, cmd);
  } catch (const std::bad_alloc &) {
    return sink->failWith(ZIP_ER_MEMORY, ENOMEM); // libzip calls in from C
  } catch (...) {
    return sink->failWith(ZIP_ER_INTERNAL, 0);
  }
}

struct CloseCallbacks {
  ZipWriter::Progress progress;
  ZipWriter::Cancelled cancelled;
};

void onProgress(zip_t *, double fraction, void *data) {
  auto *callbacks = static_cast<CloseCallbacks *>(data);
  if (callbacks->progress) callbacks->progress(fraction);
}

int onCancel(zip_t *, void *data) {
  auto *callbacks = static_cast<CloseCallbacks *>(data);
  return callbacks->cancelled && callbacks->cancelled() ? 1 : 0;
}

// The end record of an archive without entries, which libzip declines to write.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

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
  zip_error_t error;
  zip_error_init(&error);
  auto sink = std::make_unique<FileSink>(file);
  zip_source_t *source = zip_source_function_create(fileSinkCallback, sink.get(), &error);
  if (source) {
    static_cast<void>(sink.release()); // freed by the source's ZIP_SOURCE_FREE
    if (zip_t *archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error)) {
      zip_error_fini(&error);
      return std::unique_ptr<ZipWriter>(new ZipWriter(archive, file));
    }
    zip_source_free(source);
  }
  Error failure{std::string("Could not start the archive: ") + zip_error_strerror(&error)};
  zip_error_fini(&error);
  return failure;
}

ZipWriter::ZipWriter(zip_t *archive, std::filesystem::path file)
    : archive_(archive), file_(std::move(file)) {}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_);
}

Error ZipWriter::archiveError(const std::string &doing) const {
  return Error{doing + ": " + zip_strerror(archive_)};
}

Status ZipWriter::addFolder(const std::string &name) {
  if (contains(name)) return {};
  const zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0 ||
      zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
    return archiveError("Could not add the folder " + name);
  }
  indexes_.emplace(name, static_cast<std::uint64_t>(index));
  return {};
}

Status ZipWriter::put(const std::string &name, EntryContent content) {
  auto state = std::make_unique<EntrySource>(
      EntrySource{std::move(content), readError_, nullptr, nullptr, 0, {}});
  zip_error_init(&state->error);
  zip_source_t *source = zip_source_function(archive_, entrySourceCallback, state.get());
  if (!source) {
    zip_error_fini(&state->error);
    return archiveError("Could not add " + name);
  }
  EntrySource *unowned = state.release(); // freed by the source's ZIP_SOURCE_FREE
  const auto found = indexes_.find(name);
  zip_int64_t index;
  if (found != indexes_.end()) {
    index = static_cast<zip_int64_t>(found->second);
    if (zip_file_replace(archive_, found->second, source, ZIP_FL_ENC_UTF_8) < 0) index = -1;
  } else {
    index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  if (index < 0) {
    zip_source_free(source);
    return archiveError("Could not add " + name);
  }
  indexes_.emplace(name, static_cast<std::uint64_t>(index));
  if (sources_.size() <= static_cast<std::size_t>(index)) sources_.resize(index + 1, nullptr);
  sources_[index] = unowned;
  if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
    return archiveError("Could not add " + name);
  }
  return {};
}

Status ZipWriter::close(Progress progress, Cancelled cancelled) {
  if (indexes_.empty()) {
    zip_discard(archive_);
    archive_ = nullptr;
    return writeWholeFile(file_, std::string_view(kEmptyArchive, sizeof kEmptyArchive));
  }
  // Each entry, once opened, gets the next one's bytes ready.
  EntrySource *later = nullptr;
  for (std::size_t i = sources_.size(); i-- > 0;) {
    EntrySource *entry = sources_[i];
    if (!entry) continue;
    if (later) entry->prefetchNext = later->content.prefetch;
    later = entry;
  }
  CloseCallbacks callbacks{std::move(progress), std::move(cancelled)};
  // 1/1000: fine enough for whole percentages.
  zip_register_progress_callback_with_state(archive_, 0.001, onProgress, nullptr, &callbacks);
  zip_register_cancel_callback_with_state(archive_, onCancel, nullptr, &callbacks);
  if (zip_close(archive_) == 0) {
    archive_ = nullptr;
    return {};
  }
  Error error = *readError_ ? **readError_ : Error{zip_strerror(archive_)};
  // A failed close leaves the archive open; the destructor discards it.
  zip_register_progress_callback_with_state(archive_, 0, nullptr, nullptr, nullptr);
  zip_register_cancel_callback_with_state(archive_, nullptr, nullptr, nullptr);
  return error;
}

} // namespace gavelry
