#include "catalog/store_files.h"

#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

namespace gavelry {
namespace {

constexpr const char *kSideSuffixes[] = {"-wal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path &file, const char *suffix) {
  return std::filesystem::path(file.string() + suffix);
}

Error fileError(const std::string &doing, const std::error_code &ec) {
  return Error{doing + ": " + ec.message()};
}

std::string plural(long long count, const char *unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " ago";
}

} // namespace

std::filesystem::path backupFileFor(const std::filesystem::path &batchFile) {
  return batchFile.parent_path() / "batch-backup.sqlite3";
}

std::string utcDate(std::int64_t nowMillis) {
  const std::time_t seconds = static_cast<std::time_t>(nowMillis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

Result<std::filesystem::path> setBatchFileAside(const std::filesystem::path &batchFile,
                                                std::int64_t nowMillis) {
  const std::string stem = "batch-damaged-" + utcDate(nowMillis);
  std::filesystem::path aside;
  for (int n = 1;; ++n) {
    aside = batchFile.parent_path() /
            (stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".sqlite3");
    std::error_code ec;
    if (!std::filesystem::exists(aside, ec)) break;
  }
  // The side files belong to the damaged file: a new store must never read
  // them, so either all that exist move or none does.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
  for (const char *suffix : {"", kSideSuffixes[0], kSideSuffixes[1]}) {
    const auto from = withSuffix(batchFile, suffix);
    const auto to = withSuffix(aside, suffix);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) {
      moved.emplace_back(from, to);
    } else if (ec != std::errc::no_such_file_or_directory) {
      for (const auto &[back, from2] : moved) {
        std::error_code ignored;
        std::filesystem::rename(from2, back, ignored);
      }
      return fileError("Cannot move " + from.string() + " aside", ec);
    }
  }
  return aside;
}

Status restoreBatchBackup(const std::filesystem::path &batchFile, std::int64_t nowMillis) {
  const auto aside = setBatchFileAside(batchFile, nowMillis);
  if (!aside.ok()) return aside.error();
  std::error_code ec;
  const std::filesystem::path copy = withSuffix(batchFile, ".restoring");
  std::filesystem::copy_file(backupFileFor(batchFile), copy,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(copy, batchFile, ec);
  if (ec) {
    std::error_code ignored; // the first error is the one to tell
    std::filesystem::remove(copy, ignored);
    return fileError("Cannot restore the backup " + backupFileFor(batchFile).string(), ec);
  }
  return {};
}

std::optional<std::string> backupAge(const std::filesystem::path &batchFile,
                                     std::filesystem::file_time_type now) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(backupFileFor(batchFile), ec);
  if (ec) return std::nullopt;
  using namespace std::chrono;
  const auto minutes = duration_cast<std::chrono::minutes>(now - written).count();
  if (minutes < 1) return "just now";
  if (minutes < 60) return plural(minutes, "minute");
  constexpr long long kHour = 60;
  constexpr long long kDay = 24 * kHour;
  if (minutes < 2 * kDay) return plural(minutes / kHour, "hour");
  return plural(minutes / kDay, "day");
}

} // namespace gavelry
