#pragma once

#include "app/host_services.h"

#include <deque>
#include <string>
#include <vector>

namespace gavelry {

// Records chooser requests (the test answers them with pick()), clipboard
// texts and files shown in their folder.
class FakeHost final : public HostServices {
public:
  void chooseImages(PickedFiles done) override { pending_.push_back(std::move(done)); }
  void copyText(const std::string &text) override { clipboard.push_back(text); }
  std::filesystem::path downloadFolder() override { return downloads; }
  void showInFolder(const std::filesystem::path &file) override { shownInFolder.push_back(file); }

  // What the core asked of the desktop, in order.
  std::vector<std::string> clipboard;
  std::vector<std::filesystem::path> shownInFolder;
  // Where downloads go; set by tests that download.
  std::filesystem::path downloads;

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
