/*
 * Maps each kind of lot problem and export to a fixed string literal, which callers need not free.
 */
#include "catalog/lot_problems.h"

namespace gavelry {

const char *lotProblemKindText(LotProblemKind kind) {
  switch (kind) {
  case LotProblemKind::SharedNumber:
    return "sharedNumber";
  case LotProblemKind::EmptyNumber:
    return "emptyNumber";
  case LotProblemKind::NoPhotos:
    return "noPhotos";
  case LotProblemKind::DraftTitle:
    return "draftTitle";
  case LotProblemKind::DetectionFailed:
    return "detectionFailed";
  case LotProblemKind::EstimatesReversed:
    return "estimatesReversed";
  case LotProblemKind::FormulaStart:
    return "formulaStart";
  case LotProblemKind::NameClash:
    return "nameClash";
  case LotProblemKind::LongName:
    return "longName";
  }
  // Reached only by a value that is no enumerator; without a default case, compilers can warn when
  // a new kind is not handled.
  return "";
}

const char *exportKindText(ExportKind kind) {
  switch (kind) {
  case ExportKind::Spreadsheet:
    return "spreadsheet";
  case ExportKind::Archive:
    return "archive";
  }
  // Empty rather than null, so building a std::string from it stays valid.
  return "";
}

} // namespace gavelry
