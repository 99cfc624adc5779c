/*
 * Sends the batch's lots out as clipboard text or as a CSV download. Each copy sets a mark in the
 * screen state and keeps its timer's id in markTimers_ until that timer fires or the destructor
 * cancels it.
 */
#include "export/spreadsheet_export.h"

#include "export/download_names.h"

namespace gavelry {

SpreadsheetExport::SpreadsheetExport(BatchState &state, EventLoop &loop, Downloads &downloads,
                                     PutOnClipboard putOnClipboard)
    : state_(state), loop_(loop), downloads_(downloads),
      putOnClipboard_(std::move(putOnClipboard)) {}

SpreadsheetExport::~SpreadsheetExport() {
  for (const auto id : markTimers_)
    loop_.cancelTimer(id);
}

void SpreadsheetExport::copyToClipboard(CopyMode mode) {
  putOnClipboard_(buildClipboardText(state_.lots(), mode));
  changeScreen(state_, [mode](ScreenNotices &screen) { screen.copiedColumn = mode; });
  // The id exists only once startTimer returns, so the callback reads it from a shared slot.
  auto id = std::make_shared<EventLoop::TimerId>();
  *id = loop_.startTimer(kCopiedMarkTime, [this, id] {
    markTimers_.erase(*id);
    changeScreen(state_, [](ScreenNotices &screen) { screen.copiedColumn.reset(); });
  });
  markTimers_.insert(*id);
}

void SpreadsheetExport::downloadCsv(FormulaCells formulas) {
  if (state_.lots().empty()) return;
  downloads_.save(csvFileName(loop_.nowMillis()), csvFileContent(state_.lots(), formulas));
}

} // namespace gavelry
