#include "export/background_writer.h"

#include <cerrno>
#include <unistd.h>

namespace gavelry {
namespace {

// Written buffers kept for reuse: as many as may be queued, so filling one
// never waits for fresh memory from the system.
constexpr std::size_t kSpareBuffers = 8;

} // namespace

BackgroundWriter::BackgroundWriter(int fd, std::size_t maxQueued)
    : fd_(fd), maxQueued_(maxQueued), spare_(initialSpare()), thread_([this] { run(); }) {}

std::vector<std::string> BackgroundWriter::initialSpare() {
  std::vector<std::string> spare;
  spare.reserve(kSpareBuffers); // so keeping one never allocates on the thread
  return spare;
}

BackgroundWriter::~BackgroundWriter() {
  finish();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool BackgroundWriter::write(std::string bytes, std::int64_t offset) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return error_ != 0 || queuedBytes_ < maxQueued_; });
  if (error_ != 0) return false;
  queuedBytes_ += bytes.size();
  queue_.push_back({std::move(bytes), offset});
  changed_.notify_all();
  return true;
}

int BackgroundWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queuedBytes_ == 0 || error_ != 0; });
  return error_;
}

std::string BackgroundWriter::spareBuffer() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.clear();
  return buffer;
}

void BackgroundWriter::run() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return; // stopping, and nothing left
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    const bool failed = error_ != 0;
    lock.unlock();

    int error = 0;
    const char *data = piece.bytes.data();
    std::size_t left = piece.bytes.size();
    std::int64_t offset = piece.offset;
    while (!failed && left > 0) {
      const ssize_t written = ::pwrite(fd_, data, left, offset);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        error = errno;
        break;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
      offset += written;
    }

    lock.lock();
    if (error_ == 0) error_ = error;
    queuedBytes_ -= piece.bytes.size();
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(piece.bytes));
    changed_.notify_all();
  }
}

} // namespace gavelry
