/*
 * Loads a preview on a worker thread and hands it back through the loop: the job checks its
 * connection against the file in place, reads, and posts the outcome. A failed read and a missing
 * row both arrive as null.
 */
#include "catalog/preview_reader.h"

#include <utility>

namespace gavelry {

PreviewReader::PreviewReader(std::filesystem::path file, EventLoop &loop)
    : loop_(loop), database_(std::move(file)) {}

PreviewReader::~PreviewReader() {
  // An outcome already posted to the loop then finds life ended and skips done.
  lifetime_.end();
}

void PreviewReader::read(std::string key, Done done) {
  thread_.submit(
      [this, key = std::move(key), done = std::move(done), life = lifetime_.watch()]() mutable {
        // The file in place may no longer be the one this connection has open.
        if (auto moved = database_.hasMoved(); !moved || moved.value()) database_.close();
        std::shared_ptr<const EncodedImage> preview;
        if (auto read = database_.getPreview(key); read && read.value())
          preview = std::make_shared<const EncodedImage>(std::move(*read.value()));
        loop_.post([preview = std::move(preview), done = std::move(done), life = std::move(life)] {
          if (life.alive()) done(preview);
        });
      });
}

} // namespace gavelry
