#include "export/archive_names.h"

#include "catalog/text.h"
#include "export/archive_entry_name.h"

#include <algorithm>

namespace gavelry {
namespace {

// `entry` with "~copy" before the extension of its file's name, the name
// cut to fit where needed: within a name's bound and the whole path's. A
// copy whose folders leave no room for its mark goes to the top.
std::string numberedCopy(const std::string &entry, std::size_t copy) {
  const auto slash = entry.rfind('/');
  const std::string_view file =
      std::string_view(entry).substr(slash == std::string::npos ? 0 : slash + 1);
  const auto dot = file.rfind('.');
  const std::string_view stem = file.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : file.substr(dot);
  const std::string mark = "~" + std::to_string(copy);
  std::string_view folders = std::string_view(entry).substr(0, entry.size() - file.size());
  if (kMaxPathBytes - folders.size() <= mark.size()) folders = {};
  const std::size_t room = std::min(kMaxNameBytes, kMaxPathBytes - folders.size()) - mark.size();
  const std::string kept = cutToBytes(extension, room);
  return std::string(folders) + cutToBytes(stem, room - kept.size()) + mark + kept;
}

} // namespace

ArchiveNames::Named ArchiveNames::next(std::size_t lot, std::string_view lotNumber,
                                       std::string_view photoName) {
  auto counted = lastPosition_.find(lotNumber);
  if (counted == lastPosition_.end()) counted = lastPosition_.emplace(lotNumber, 0).first;
  std::size_t &position = counted->second;
  Named named;
  // A free name turns up within one try per name given, unless the pattern's
  // names do not change with the position.
  const std::size_t tries = owners_.size() + folders_.size() + 1;
  for (std::size_t i = 0; i < tries; ++i) {
    EntryName name = fittedEntryName(pattern_, lotNumber, ++position, photoName);
    if (i == 0) {
      const auto owner = owners_.find(name.path);
      if (owner != owners_.end() && owner->second != lot) named.clashedWith = owner->second;
    }
    if (claim(name.path, lot)) {
      named.entry = std::move(name.path);
      named.shortened = name.shortened;
      return named;
    }
  }
  const EntryName name = fittedEntryName(pattern_, lotNumber, position, photoName);
  named.shortened = name.shortened;
  // A folder of it that is another photo's name stays so: the copy goes to
  // the top of the archive.
  std::string base = name.path;
  for (const auto &folder : entryFolders(base)) {
    if (owners_.contains(folder.substr(0, folder.size() - 1))) {
      base = base.substr(base.rfind('/') + 1);
      break;
    }
  }
  for (std::size_t copy = 2;; ++copy) {
    std::string candidate = numberedCopy(base, copy);
    if (claim(candidate, lot)) {
      named.entry = std::move(candidate);
      return named;
    }
  }
}

bool ArchiveNames::claim(const std::string &entry, std::size_t lot) {
  if (owners_.contains(entry)) return false;
  if (entry.find('/') == std::string::npos) {
    if (folders_.contains(entry)) return false;
    owners_.emplace(entry, lot);
    return true;
  }
  if (folders_.contains(entry)) return false;
  const std::vector<std::string> folders = entryFolders(entry);
  for (const auto &folder : folders) {
    if (owners_.contains(folder.substr(0, folder.size() - 1))) return false;
  }
  owners_.emplace(entry, lot);
  for (const auto &folder : folders)
    folders_.insert(folder.substr(0, folder.size() - 1));
  return true;
}

} // namespace gavelry
