#pragma once

#include "base/mutex.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace gavelry {

// Writes pieces of an open file on a thread of its own, in the order they
// were queued, each at its own offset: the caller goes on filling the next
// piece while the system copies the last one. Holds at most `maxQueued`
// bytes of queued pieces; write() waits while more are queued. One thread
// uses it.
class BackgroundWriter {
public:
  // REQUIRES: `fd` stays open until finish() has returned.
  BackgroundWriter(int fd, std::size_t maxQueued);
  BackgroundWriter(const BackgroundWriter &) = delete;
  BackgroundWriter &operator=(const BackgroundWriter &) = delete;
  // Finishes the queued writes.
  ~BackgroundWriter();

  // Queues `bytes` for `offset`. False once a write has failed (then
  // nothing more is written).
  bool write(std::string bytes, std::int64_t offset) EXCLUDES(mutex_);

  // Waits until every queued piece is written; the errno of the first
  // failed write, or 0.
  int finish() EXCLUDES(mutex_);

  // A buffer to fill, reusing one already written when there is one: its
  // size and bytes are as they were written (resize it; nothing is cleared).
  std::string spareBuffer() EXCLUDES(mutex_);

private:
  struct Piece {
    std::string bytes;
    std::int64_t offset = 0;
  };
  // The thread: nothing in it allocates or throws, so no failure is lost.
  void run() noexcept EXCLUDES(mutex_);
  static std::vector<std::string> initialSpare();

  const int fd_;
  const std::size_t maxQueued_;
  Mutex mutex_;
  CondVar changed_;
  std::deque<Piece> queue_ GUARDED_BY(mutex_);
  std::size_t queuedBytes_ GUARDED_BY(mutex_) = 0; // includes the piece being written
  std::vector<std::string> spare_ GUARDED_BY(mutex_);
  int error_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_; // last: started once the rest is set up
};

} // namespace gavelry
