#pragma once

#include "base/mutex.h"
#include "base/result.h"
#include "stickers/code_finder.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace gavelry {

// gavelry-sticker-reader, as the program finds it: beside its own
// executable (the build folder), else in ../libexec/gavelry from it (an
// installation). nullopt when it is in neither place.
std::optional<std::filesystem::path> stickerReaderExecutable();

// Finds codes in gavelry-sticker-reader processes, one per caller at a
// time, so a photo that makes ZXing-C++ fail an assertion (Debian keeps
// them) ends a helper, not the program: that photo counts as not read and
// the next one starts a fresh helper. A helper silent for `limit` is killed
// the same way, and so is one that stops taking the photo in. Thread-safe;
// helpers are kept between photos and ended when the pool goes.
class CodeReaderProcesses {
public:
  static constexpr std::string_view kStoppedMessage = "The sticker reader was stopped";

  explicit CodeReaderProcesses(std::filesystem::path executable,
                               std::chrono::milliseconds limit = std::chrono::seconds(30));
  CodeReaderProcesses(const CodeReaderProcesses &) = delete;
  CodeReaderProcesses &operator=(const CodeReaderProcesses &) = delete;
  ~CodeReaderProcesses();

  // The codes in `image`; an Error when the helper could not be started,
  // died, or did not take the photo and answer within the limit.
  Result<std::vector<FoundCode>> find(const GreyImage &image);

  // Ends every helper now, also those a find is waiting for (it fails at
  // once), and fails every later find: so that threads waiting on helpers
  // are free when the program closes.
  void stop();

private:
  class Helper;

  Result<std::unique_ptr<Helper>> take();

  std::filesystem::path executable_;
  std::chrono::milliseconds limit_;
  Mutex mutex_;
  std::vector<std::unique_ptr<Helper>> idle_ GUARDED_BY(mutex_);
  std::vector<Helper *> busy_ GUARDED_BY(mutex_); // owned by their finds
  bool stopped_ GUARDED_BY(mutex_) = false;
};

// A code finder over `processes`, for readStickerCode; the pool lives as
// long as the finder.
std::function<std::optional<std::vector<FoundCode>>(const GreyImage &)>
processCodeFinder(std::shared_ptr<CodeReaderProcesses> processes);

} // namespace gavelry
