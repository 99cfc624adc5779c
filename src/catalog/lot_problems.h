#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gavelry {

// What may be wrong with a lot before it leaves the program. Which lots have
// which is decided by the export's rules; these are the records the screen
// shows (a marker on the card, the check before an export).
enum class LotProblemKind {
  SharedNumber,      // another lot has the same number
  EmptyNumber,       // no lot number
  NoPhotos,          // nothing for the archive
  DraftTitle,        // the title is still "Draft Lot", or empty
  DetectionFailed,   // its detection ended in an error
  EstimatesReversed, // the minimum estimate is above the maximum
  FormulaStart,      // a spreadsheet would run a text as a formula
  NameClash,         // its photos' names in the archive clash with another lot's
  LongName,          // its photos' names are too long for a file system
};
const char *lotProblemKindText(LotProblemKind kind);

struct LotProblem {
  LotProblemKind kind = LotProblemKind::SharedNumber;
  std::string reason; // for the user, naming what is wrong
  friend bool operator==(const LotProblem &, const LotProblem &) = default;
};

enum class ExportKind { Spreadsheet, Archive };
const char *exportKindText(ExportKind kind);

// A lot the check before an export names.
struct CheckedLot {
  std::string lotId;
  std::string lotNumber;
  std::size_t position = 0; // 1-based, in the lot list
  std::vector<LotProblem> problems;
  friend bool operator==(const CheckedLot &, const CheckedLot &) = default;
};

// The check shown before an export that would go out with problems: the
// export waits for the user's answer.
struct ExportCheck {
  ExportKind kind = ExportKind::Spreadsheet;
  std::vector<CheckedLot> lots; // in list order
  // Cells a spreadsheet program would run as formulas, which the spreadsheet
  // can write as text instead; 0 for the archive.
  std::size_t formulaCells = 0;
  friend bool operator==(const ExportCheck &, const ExportCheck &) = default;
};

} // namespace gavelry
