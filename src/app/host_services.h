#pragma once

#include <filesystem>
#include <functional>
#include <string>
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

  // Puts `text` on the system clipboard as plain text, to stay there after
  // the program exits where the desktop keeps clipboards. Does not wait; a
  // failure is not reported.
  virtual void copyText(const std::string &text) = 0;

  // The user's download folder. It may not exist yet.
  virtual std::filesystem::path downloadFolder() = 0;

  // Shows `file` selected in the file manager, or else opens its folder.
  virtual void showInFolder(const std::filesystem::path &file) = 0;
};

} // namespace gavelry
