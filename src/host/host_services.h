#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace gavelry {

// What the core asks of the desktop, beyond the page. The GTK host
// implements it; tests use fakes. UI thread only.
class HostServices {
public:
  using PickedFiles = std::function<void(std::vector<std::filesystem::path> files)>;

  virtual ~HostServices() = default;

  // Opens the system's chooser for several image files at once. `done` gets
  // the picked files in the chooser's order, or none when it was cancelled.
  virtual void chooseImages(PickedFiles done) = 0;
};

} // namespace gavelry
