#pragma once

#include "catalog/lot_problems.h"
#include "catalog/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gavelry {

// The rules of the check before an export: which lots would go out wrong,
// and why. Both exports: two lots with one number, no number, a title still
// "Draft Lot" or empty, a failed detection, a minimum estimate above the
// maximum. The spreadsheet alone: a lot number, title, description or seller
// code that a spreadsheet program would run as a formula (runsAsFormula; the
// other columns are numbers and "Yes" or "No"). The archive alone: no photos,
// photo names that clash with another lot's or had to be cut.

using ProblemsByLot = std::unordered_map<std::string, std::vector<LotProblem>>;

// Every lot's problems for either export, by lot id; lots without any are
// left out. For the markers on the cards.
ProblemsByLot lotProblems(const std::vector<Lot> &lots, std::string_view namingPattern);

// lotProblems() at every change of the batch: the archive's names are worked
// out again only when a lot number, a photo or the pattern changed, so typing
// a title costs a look at each lot, not naming every photo.
class LotProblemFinder {
public:
  ProblemsByLot find(const std::vector<Lot> &lots, std::string_view namingPattern);

private:
  // What the archive's names are made of, for one lot.
  struct NamingInput {
    std::string lotNumber;
    std::vector<std::string> photos;
    friend bool operator==(const NamingInput &, const NamingInput &) = default;
  };
  bool namedAlready(const std::vector<Lot> &lots, std::string_view namingPattern) const;

  std::string pattern_;
  std::vector<NamingInput> named_;
  std::vector<std::vector<LotProblem>> archive_; // by lot position, for named_
};

// The lots with problems that matter to `kind`'s export, in list order; none
// when it can go ahead without asking.
std::optional<ExportCheck> exportCheck(const std::vector<Lot> &lots,
                                       std::string_view namingPattern, ExportKind kind);

// The message of the lot's failed detection; none when its last detection
// did not fail. Today a failed lot has status "error" and its description
// holds the message.
std::optional<std::string> failedDetectionMessage(const Lot &lot);

} // namespace gavelry
