/*
 * Works out which lots would export badly and puts the reasons into words. Findings are kept in
 * one list per lot, by position in `lots`: sharedProblems fills in what concerns both exports or
 * the spreadsheet, then archiveProblems adds what comes from naming the photos. LotProblemFinder
 * joins the two by lot id and keeps the archive half between calls, while exportCheck works both
 * out afresh and keeps what matters to one kind of export. All steps of a call index by the same
 * positions, so the lots must not change during it.
 */
#include "export/export_check.h"

#include "catalog/settings.h"
#include "catalog/text.h"
#include "export/archive_entry_name.h"
#include "export/archive_names.h"
#include "export/spreadsheet_formula.h"

#include <set>

namespace gavelry {
namespace {

// A value as the reasons quote it: long ones cut, so one lot cannot fill the
// window.
std::string inQuotes(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string cut = cutToUtf16Units(text, kShown);
  // The dots show that something was cut; a text that fits is quoted whole.
  if (cut.size() < text.size()) cut += "...";
  return "\"" + cut + "\"";
}

bool blank(std::string_view text) {
  // An empty text counts as blank too: nothing is found in it. Only these four characters count as
  // space.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string lotName(const Lot &lot) {
  return blank(lot.lotNumber) ? "a lot without a number" : "lot " + inQuotes(lot.lotNumber);
}

// A problem, and which exports it spoils.
struct Found {
  LotProblem problem;
  // Both default to true, so a finding built from a problem alone concerns both exports; those of
  // one export set the two flags explicitly.
  bool spreadsheet = true;
  bool archive = true;
};

using Findings = std::vector<std::vector<Found>>; // by lot position

// Counts first and reports second, so the first holder of a number is marked as well as the later
// ones. Numbers are compared exactly: "12" and "12 " are different. The map's keys are views into
// the lots' own strings.
void numberProblems(const std::vector<Lot> &lots, Findings &found) {
  std::unordered_map<std::string_view, std::size_t> holders;
  for (const auto &lot : lots)
    ++holders[lot.lotNumber];
  for (std::size_t i = 0; i < lots.size(); ++i) {
    const std::string &number = lots[i].lotNumber;
    if (blank(number)) {
      found[i].push_back({{LotProblemKind::EmptyNumber, "No lot number"}});
      continue;
    }
    // The first pass counted this lot too, so the count is at least 1 and the subtraction cannot
    // wrap. Three lots numbered "7" give 2 others for each.
    const std::size_t others = holders[number] - 1;
    if (others == 0) continue;
    found[i].push_back({{LotProblemKind::SharedNumber,
                         others == 1 ? "Another lot has the number " + inQuotes(number)
                                     : std::to_string(others) + " other lots have the number " +
                                           inQuotes(number)}});
  }
}

void textProblems(const Lot &lot, std::vector<Found> &found) {
  if (lot.title == kDraftLotTitle) {
    found.push_back({{LotProblemKind::DraftTitle, "The title is still \"Draft Lot\""}});
  } else if (blank(lot.title)) {
    found.push_back({{LotProblemKind::DraftTitle, "No title"}});
  }
  if (const auto message = failedDetectionMessage(lot)) {
    found.push_back(
        {{LotProblemKind::DetectionFailed, "Image detection failed: " + inQuotes(*message)}});
  }
  // Needs both estimates; equal ones are fine, so 100 to 100 passes and 200 to 100 is reported.
  if (lot.presaleEstimateMin && lot.presaleEstimateMax &&
      *lot.presaleEstimateMin > *lot.presaleEstimateMax) {
    found.push_back({{LotProblemKind::EstimatesReversed,
                      "The minimum estimate (" + numberText(*lot.presaleEstimateMin) +
                          ") is above the maximum (" + numberText(*lot.presaleEstimateMax) +
                          ")"}});
  }
  // A spreadsheet program opening the file would show a result instead.
  const std::pair<const char *, const std::string *> cells[] = {{"lot number", &lot.lotNumber},
                                                                {"title", &lot.title},
                                                                {"description", &lot.description},
                                                                {"seller code", &lot.sellerCode}};
  // One finding for each cell, so a lot may get up to four; exportCheck counts them one by one.
  for (const auto &[field, text] : cells) {
    if (!runsAsFormula(*text)) continue;
    found.push_back({{LotProblemKind::FormulaStart,
                      std::string("The ") + field + " " + inQuotes(*text) +
                          " is a formula to spreadsheet programs: they show its result, not "
                          "the text"},
                     true,
                     false});
  }
}

// The archive's own: no photos, names that clash between lots of different
// numbers, names cut to fit. Each lot's list depends only on the lot numbers,
// the photos' names and the pattern.
void archiveProblems(const std::vector<Lot> &lots, std::string_view namingPattern,
                     Findings &found) {
  // One namer takes the photos of all lots in list order, so a clash can point to another lot by
  // its position.
  ArchiveNames names{std::string(namingPattern)};
  // Sets, so a lot whose photos clash many times is named once, and the others are listed in list
  // order.
  std::vector<std::set<std::size_t>> clashes(lots.size());
  std::vector<bool> shortened(lots.size(), false);
  for (std::size_t i = 0; i < lots.size(); ++i) {
    for (const auto &image : lots[i].images) {
      const ArchiveNames::Named named = names.next(i, lots[i].lotNumber, archivePhotoName(image));
      if (named.shortened) shortened[i] = true;
      // Lots sharing a number are named as such already.
      if (named.clashedWith && lots[*named.clashedWith].lotNumber != lots[i].lotNumber) {
        clashes[i].insert(*named.clashedWith);
        // A clash turns up only at one of the two lots; noting it on both sides lets each name the
        // other.
        clashes[*named.clashedWith].insert(i);
      }
    }
  }
  for (std::size_t i = 0; i < lots.size(); ++i) {
    if (lots[i].images.empty()) {
      found[i].push_back({{LotProblemKind::NoPhotos, "No photos to export"}, false, true});
    }
    if (!clashes[i].empty()) {
      std::string others;
      constexpr std::size_t kNamed = 3;
      std::size_t named = 0;
      for (const std::size_t other : clashes[i]) {
        // With five clashing lots, three are named and the fourth turn adds " and 2 more"; with
        // exactly three the loop ends before this.
        if (named == kNamed) {
          others += " and " + std::to_string(clashes[i].size() - kNamed) + " more";
          break;
        }
        others += (named++ > 0 ? ", " : "") + lotName(lots[other]);
      }
      found[i].push_back({{LotProblemKind::NameClash,
                           "Its photos' file names clash with those of " + others +
                               ": the later photos are numbered on"},
                          false,
                          true});
    }
    if (shortened[i]) {
      found[i].push_back(
          {{LotProblemKind::LongName, "The lot number is too long for photo file names: they "
                                      "are cut to " +
                                          std::to_string(kMaxNameBytes) + " bytes a name and " +
                                          std::to_string(kMaxPathBytes) + " bytes a path"},
           false,
           true});
    }
  }
}

// The problems of both exports but the archive's own.
Findings sharedProblems(const std::vector<Lot> &lots) {
  Findings found(lots.size());
  numberProblems(lots, found);
  for (std::size_t i = 0; i < lots.size(); ++i)
    textProblems(lots[i], found[i]);
  return found;
}

Findings findProblems(const std::vector<Lot> &lots, std::string_view namingPattern) {
  Findings found = sharedProblems(lots);
  archiveProblems(lots, namingPattern, found);
  return found;
}

} // namespace

std::optional<std::string> failedDetectionMessage(const Lot &lot) {
  // A failed lot with an empty description still gives a message, an empty one, so the failure is
  // reported all the same.
  if (lot.status != LotStatus::Error) return std::nullopt;
  return lot.description;
}

ProblemsByLot lotProblems(const std::vector<Lot> &lots, std::string_view namingPattern) {
  // A new finder has nothing kept, so the names are worked out on each call.
  return LotProblemFinder().find(lots, namingPattern);
}

// Compares by position, so reordering the lots counts as a change: archive_ is by position.
// Whatever the archive's reasons depend on must be compared here, or find() would give outdated
// ones.
bool LotProblemFinder::namedAlready(const std::vector<Lot> &lots,
                                    std::string_view namingPattern) const {
  // The equal sizes keep named_[i] in range below. A new finder matches only an empty list with an
  // empty pattern, for which its empty archive_ is right.
  if (namingPattern != pattern_ || lots.size() != named_.size()) return false;
  for (std::size_t i = 0; i < lots.size(); ++i) {
    const NamingInput &before = named_[i];
    const Lot &lot = lots[i];
    if (lot.lotNumber != before.lotNumber || lot.images.size() != before.photos.size()) return false;
    for (std::size_t p = 0; p < lot.images.size(); ++p) {
      if (archivePhotoName(lot.images[p]) != before.photos[p]) return false;
    }
  }
  return true;
}

ProblemsByLot LotProblemFinder::find(const std::vector<Lot> &lots,
                                     std::string_view namingPattern) {
  if (!namedAlready(lots, namingPattern)) {
    Findings archive(lots.size());
    archiveProblems(lots, namingPattern, archive);
    // pattern_, named_ and archive_ are replaced together, since the last holds the answers for
    // the first two.
    pattern_ = namingPattern;
    named_.clear();
    archive_.clear();
    for (std::size_t i = 0; i < lots.size(); ++i) {
      NamingInput input{lots[i].lotNumber, {}};
      for (const auto &image : lots[i].images)
        input.photos.emplace_back(archivePhotoName(image));
      named_.push_back(std::move(input));
      std::vector<LotProblem> problems;
      for (auto &each : archive[i])
        problems.push_back(std::move(each.problem));
      archive_.push_back(std::move(problems));
    }
  }
  ProblemsByLot byLot;
  Findings found = sharedProblems(lots);
  for (std::size_t i = 0; i < lots.size(); ++i) {
    // Checked before byLot is indexed, which would add an entry for a lot without problems.
    if (found[i].empty() && archive_[i].empty()) continue;
    auto &problems = byLot[lots[i].id];
    for (auto &each : found[i])
      problems.push_back(std::move(each.problem));
    // Copied, not moved: archive_ must still hold them for the next call.
    problems.insert(problems.end(), archive_[i].begin(), archive_[i].end());
  }
  return byLot;
}

std::optional<ExportCheck> exportCheck(const std::vector<Lot> &lots,
                                       std::string_view namingPattern, ExportKind kind) {
  ExportCheck check{kind, {}, 0};
  Findings found = findProblems(lots, namingPattern);
  for (std::size_t i = 0; i < lots.size(); ++i) {
    std::vector<LotProblem> problems;
    for (auto &each : found[i]) {
      // A lot without photos, for one, is dropped here for the spreadsheet and kept for the
      // archive.
      if (!(kind == ExportKind::Spreadsheet ? each.spreadsheet : each.archive)) continue;
      // Counted after the filter, so it stays 0 for the archive.
      if (each.problem.kind == LotProblemKind::FormulaStart) ++check.formulaCells;
      problems.push_back(std::move(each.problem));
    }
    if (!problems.empty())
      check.lots.push_back({lots[i].id, lots[i].lotNumber, i + 1, std::move(problems)});
  }
  if (check.lots.empty()) return std::nullopt;
  return check;
}

} // namespace gavelry
