#include "export/download_folder.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <system_error>

namespace gavelry {
namespace {

constexpr int kMostNumberedNames = 10'000;

std::string systemReason(int error) {
  return std::generic_category().message(error);
}

// Removes the temporary file unless it was given its final name.
class TemporaryFile {
public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::filesystem::path &path() const { return path_; }
  void keep() { kept_ = true; }

private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// A new empty file, hidden, named after the download (g_mkstemp_full fills
// in the six X). Made with the mode of any new file of the user's (unlike
// mkstemp's private one), since the finished download keeps it.
Result<std::filesystem::path> makeTemporaryFile(const std::filesystem::path &folder,
                                                const std::string &name) {
  std::string path = (folder / ("." + name + ".XXXXXX.part")).string();
  const int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return Error{systemReason(errno)};
  ::close(fd);
  return std::filesystem::path(path);
}

enum class Publish { Done, Taken, Failed };

// Gives `temp` the name `target` unless a file has it. renameat2 checks and
// renames in one step; where the file system lacks it, a hard link does the
// same; where that is missing too, a check then a rename.
Publish publishAs(const std::filesystem::path &temp, const std::filesystem::path &target,
                  int &error) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return Publish::Done;
  }
  if (errno == EEXIST) return Publish::Taken;
  if (errno != EINVAL && errno != ENOSYS) {
    error = errno;
    return Publish::Failed;
  }
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return Publish::Done;
  }
  if (errno == EEXIST) return Publish::Taken;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
    error = errno;
    return Publish::Failed;
  }
  std::error_code ec;
  if (std::filesystem::exists(target, ec) || ec) return Publish::Taken;
  if (::rename(temp.c_str(), target.c_str()) == 0) return Publish::Done;
  error = errno;
  return Publish::Failed;
}

} // namespace

std::filesystem::path userDownloadFolder(const std::optional<std::filesystem::path> &desktopFolder,
                                         const std::filesystem::path &home) {
  // "/home/u/" and "/home/u" are one folder.
  if (desktopFolder && !desktopFolder->empty() &&
      (*desktopFolder / "").lexically_normal() != (home / "").lexically_normal()) {
    return *desktopFolder;
  }
  return home / "Downloads";
}

bool isLeftoverDownload(std::string_view name) {
  // As makeTemporaryFile names them, for the names download_names gives.
  // Earlier ones had eight lower-case letters and digits where GLib puts six.
  static const std::regex kLeftover(
      R"(\.(gavelry_export_\d{4}-\d{2}-\d{2}\.csv|renamed_lot_images_\d{4}-\d{2}-\d{2}\.zip))"
      R"(\.([A-Za-z0-9]{6}|[a-z0-9]{8})\.part)");
  return std::regex_match(name.begin(), name.end(), kLeftover);
}

std::vector<std::filesystem::path> removeLeftoverDownloads(const std::filesystem::path &folder) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!isLeftoverDownload(entry.path().filename().string())) continue;
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && std::filesystem::remove(entry.path(), ignored))
      removed.push_back(entry.path());
  }
  return removed;
}

std::string numberedName(const std::string &name, int number) {
  if (number == 0) return name;
  const std::string suffix = " (" + std::to_string(number) + ")";
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

Status writeWholeFile(const std::filesystem::path &file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{systemReason(errno)};
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Error{systemReason(error)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0) return Error{systemReason(errno)};
  return {};
}

Result<std::filesystem::path> saveDownload(const std::filesystem::path &folder,
                                           const std::string &suggestedName,
                                           const WriteContent &write) {
  const std::string where = " in " + folder.string() + ": ";
  const std::string failure = "Could not save " + suggestedName + where;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return Error{"Could not create the download folder " + folder.string() + ": " + ec.message()};

  auto made = makeTemporaryFile(folder, suggestedName);
  if (!made) return Error{failure + made.error().message};
  TemporaryFile temp(std::move(made).value());

  if (const Status written = write(temp.path()); !written.ok()) {
    return Error{failure + written.error().message};
  }

  for (int number = 0; number <= kMostNumberedNames; ++number) {
    const std::filesystem::path target = folder / numberedName(suggestedName, number);
    int error = 0;
    switch (publishAs(temp.path(), target, error)) {
    case Publish::Done:
      temp.keep();
      return target;
    case Publish::Taken:
      continue;
    case Publish::Failed:
      return Error{failure + systemReason(error)};
    }
  }
  return Error{failure + "every numbered name is taken"};
}

} // namespace gavelry
