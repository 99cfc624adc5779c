#pragma once

#include "base/event_loop.h"
#include "catalog/batch_state.h"
#include "export/downloads.h"
#include "export/spreadsheet_text.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace gavelry {

// The spreadsheet's two ways out of the program: the CSV file and the
// clipboard columns. UI thread only.
class SpreadsheetExport {
public:
  static constexpr std::chrono::milliseconds kCopiedMarkTime{2000};
  // Puts plain text on the system clipboard; does not wait for it.
  using PutOnClipboard = std::function<void(const std::string &text)>;

  // REQUIRES: the references outlive this object.
  SpreadsheetExport(BatchState &state, EventLoop &loop, Downloads &downloads,
                    PutOnClipboard putOnClipboard);
  SpreadsheetExport(const SpreadsheetExport &) = delete;
  SpreadsheetExport &operator=(const SpreadsheetExport &) = delete;
  ~SpreadsheetExport();

  // The batch's lots as `mode`'s text on the clipboard, and the copy mark on
  // `mode` until a timer of its own runs out 2000 ms later; a later copy
  // neither cancels nor restarts an earlier copy's timer, and whichever
  // runs out clears the mark, whatever mode it shows then.
  void copyToClipboard(CopyMode mode);

  // Saves the lots as "gavelry_export_{UTC date}.csv", the cells a
  // spreadsheet would run as formulas written as `formulas` says; nothing
  // without lots.
  void downloadCsv(FormulaCells formulas = FormulaCells::AsTyped);

private:
  BatchState &state_;
  EventLoop &loop_;
  Downloads &downloads_;
  PutOnClipboard putOnClipboard_;
  std::set<EventLoop::TimerId> markTimers_; // cancelled if this goes first
};

} // namespace gavelry
