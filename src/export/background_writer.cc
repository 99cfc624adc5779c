/*
 * Moves file writes off the caller's thread through a bounded queue. write() adds a piece under
 * the mutex and blocks while the pending bytes reach the limit; run() takes the pieces one at a
 * time, writes each with the mutex released, then keeps its buffer for spareBuffer() to hand out
 * again. One condition variable serves both sides, so each waiter rechecks its own condition in a
 * loop.
 */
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
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notifyAll();
  thread_.join();
}

bool BackgroundWriter::write(std::string bytes, std::int64_t offset) {
  MutexLock lock(mutex_);
  // The limit is tested before the piece is added, so a piece larger than maxQueued_ still gets
  // through: with a limit of 100 and 90 queued, 50 more are accepted and the next call waits at
  // 140.
  while (error_ == 0 && queuedBytes_ >= maxQueued_)
    changed_.wait(mutex_);
  if (error_ != 0) return false;
  queuedBytes_ += bytes.size();
  queue_.push_back({std::move(bytes), offset});
  changed_.notifyAll();
  return true;
}

int BackgroundWriter::finish() {
  MutexLock lock(mutex_);
  while (queuedBytes_ != 0 && error_ == 0)
    changed_.wait(mutex_);
  return error_;
}

std::string BackgroundWriter::spareBuffer() {
  MutexLock lock(mutex_);
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void BackgroundWriter::run() noexcept {
  mutex_.lock();
  for (;;) {
    while (!stopping_ && queue_.empty())
      changed_.wait(mutex_);
    if (queue_.empty()) break; // stopping, and nothing left
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    // After an error the remaining pieces are not written but still pass through the accounting
    // below, so queuedBytes_ gets back to zero.
    const bool failed = error_ != 0;
    mutex_.unlock();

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

    mutex_.lock();
    if (error_ == 0) error_ = error;
    // Counted off only after the write, so finish() cannot return 0 while the last piece is still
    // on its way; the size must be read before the buffer is moved out.
    queuedBytes_ -= piece.bytes.size();
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(piece.bytes));
    changed_.notifyAll();
  }
  mutex_.unlock();
}

} // namespace gavelry
