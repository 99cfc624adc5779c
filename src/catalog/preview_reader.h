#pragma once

#include "base/encoded_image.h"
#include "base/event_loop.h"
#include "base/lifetime.h"
#include "base/worker_pool.h"
#include "catalog/batch_store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace gavelry {

// Reads photos' previews from the batch file as the page first draws them,
// so neither the start nor memory grows with every preview of the batch. A
// thread and connection of its own: SQLite's WAL lets it read beside the
// store's writes, so a tile never waits behind a save or a photo being
// stored. A batch file put in place of the one open (a rescue, a restored
// backup) is opened afresh.
class PreviewReader {
public:
  // The preview, or null when the batch has no such photo row or it cannot
  // be read.
  using Done = std::function<void(std::shared_ptr<const EncodedImage>)>;

  // REQUIRES: `loop` outlives the reader.
  PreviewReader(std::filesystem::path file, EventLoop &loop);
  PreviewReader(const PreviewReader &) = delete;
  PreviewReader &operator=(const PreviewReader &) = delete;
  ~PreviewReader();

  // UI thread; `done` runs there, and never after this object is gone (it is
  // then dropped uncalled).
  void read(std::string key, Done done);

private:
  EventLoop &loop_;
  Lifetime lifetime_;
  BatchDatabase database_; // used on thread_ only
  WorkerPool thread_{1};   // last member: stopped before the database closes
};

} // namespace gavelry
