/*
 * Renames a batch database and its side files to a free, dated name in the same folder, and
 * renames them back if one of the moves fails.
 */
#include "catalog/store_files.h"

#include "base/utc_date.h"

#include <system_error>
#include <utility>
#include <vector>

namespace gavelry {
namespace {

constexpr const char *kSideSuffixes[] = {"-wal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path &file, const char *suffix) {
  // Appends to the whole name, extension included, as SQLite does: "batch.sqlite3" gives
  // "batch.sqlite3-wal".
  return std::filesystem::path(file.string() + suffix);
}

Error fileError(const std::string &doing, const std::error_code &ec) {
  return Error{doing + ": " + ec.message()};
}

} // namespace

Result<std::filesystem::path> setBatchFileAside(const std::filesystem::path &batchFile,
                                                std::int64_t nowMillis, AsideReason reason) {
  const std::string stem =
      (reason == AsideReason::Damaged ? "batch-damaged-" : "batch-replaced-") + utcDate(nowMillis);
  std::filesystem::path aside;
  // The first try has no number; if that name is taken, n = 2 tries the same stem with "-2".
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
    // A file that does not exist is passed over, since a database may have no side files at the
    // time.
    if (!ec) {
      moved.emplace_back(from, to);
    } else if (ec != std::errc::no_such_file_or_directory) {
      // Each pair is (original, aside), so this renames from2 to back. The error returned is the
      // one that stopped the move, not one from undoing it.
      for (const auto &[back, from2] : moved) {
        std::error_code ignored;
        std::filesystem::rename(from2, back, ignored);
      }
      return fileError("Cannot move " + from.string() + " aside", ec);
    }
  }
  return aside;
}

} // namespace gavelry
