#pragma once

#include "host/host_services.h"

#include <deque>

namespace gavelry {

// Records chooser requests; the test answers them with pick().
class FakeHost final : public HostServices {
public:
  void chooseImages(PickedFiles done) override { pending_.push_back(std::move(done)); }

  std::size_t openChoosers() const { return pending_.size(); }

  // Answers the oldest open chooser. REQUIRES: openChoosers() > 0.
  void pick(std::vector<std::filesystem::path> files) {
    auto done = std::move(pending_.front());
    pending_.pop_front();
    done(std::move(files));
  }

private:
  std::deque<PickedFiles> pending_;
};

} // namespace gavelry
