#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "base/worker_pool.h"
#include "catalog/batch_persistence.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "catalog/preference_store.h"
#include "catalog/preview_reader.h"
#include "catalog/record_id.h"
#include "detection/detection_switch.h"
#include "detection/detection_runner.h"
#include "detection/http_transport.h"
#include "export/archive_export.h"
#include "export/downloads.h"
#include "export/spreadsheet_export.h"
#include "app/detection_preferences.h"
#include "app/host_services.h"
#include "app/page_protocol.h"
#include "app/state_presenter.h"
#include "stickers/code_reader_process.h"
#include "stickers/sticker_scan.h"
#include "workflow/intake.h"
#include "workflow/lot_workflow.h"
#include "workflow/undo_history.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gavelry {

// How the session reaches detection. Without a transport the session makes
// a libcurl one; with nothing set up every run ends in "not set up".
struct DetectionSetup {
  std::unique_ptr<HttpTransport> transport;
  DetectionSources sources;
};

// The core behind one main screen: owns the BatchState, takes the page's
// intents ({"op": ..., args}) and pushes state changes back through the
// presenter. UI thread only. Knows no GTK and no WebKit.
class Session {
public:
  // The notice of settings that could not be saved (Notice::kind).
  static constexpr const char *kSettingsNotice = "settings-not-saved";

  // Reads the preferences and writes them straight back, so every key exists
  // after the first start. Removes what interrupted downloads left.
  // `database` is the batch's SQLite file, opened on first use.
  // REQUIRES: `loop`, `log`, `preferences` and `host` outlive the session.
  Session(EventLoop &loop, Logger &log, PreferenceStore &preferences, HostServices &host,
          std::filesystem::path database, StatePresenter::Sender sendToPage,
          DetectionSetup detection = {});
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // One message from the page, as JSON text. Malformed or unknown messages
  // are logged and ignored: the page cannot make the core fail.
  void handleMessage(std::string_view text);
  void handle(const Intent &intent);

  // When the window is asked to close: writes what is unsaved and says
  // whether it reached the disk; saving goes on if the window stays.
  Status saveBeforeClose(std::chrono::milliseconds limit) {
    return persistence_.saveBeforeClose(limit);
  }

  // Writes a pending save before the window goes; false if it gave up.
  bool flushBatch(std::chrono::milliseconds limit) { return persistence_.flush(limit); }

  BatchState &state() { return state_; }
  Intake &intake() { return intake_; }

  // The thumbnail of the photo with `id`, wherever it is in the batch, read
  // from the store; null when no photo has that id or its row has none.
  // `done` runs on the UI thread, and not after the session is gone.
  void preview(std::string_view id, PreviewReader::Done done);

private:
  // One per intent; a missing one does not compile.
  void on(const intent::Ready &);
  void on(const intent::BatchShown &);
  void on(const intent::SetSearchText &intent);
  void on(const intent::SetHelpOpen &intent);
  void on(const intent::SetConfirmingReset &intent);
  void on(const intent::SetStartingLot &intent);
  void on(const intent::SetSellerCode &intent);
  void on(const intent::SetNamingPattern &intent);
  void on(const intent::SetOptimizeExport &intent);
  void on(const intent::BulkUpload &);
  void on(const intent::UploadToLot &intent);
  void on(const intent::ClickPoolImage &intent);
  void on(const intent::CreateLotFromSelection &);
  void on(const intent::ClearSelection &);
  void on(const intent::AddSelectedPoolImages &intent);
  void on(const intent::UpdateLot &intent);
  void on(const intent::RemoveImage &intent);
  void on(const intent::DeleteLot &intent);
  void on(const intent::ResetBatch &);
  void on(const intent::DismissIntakeNotice &);
  void on(const intent::DismissExportError &);
  void on(const intent::RecoverStore &intent);
  void on(const intent::RetryRestore &);
  void on(const intent::DismissNotice &intent);
  void on(const intent::RunDetection &intent);
  void on(const intent::RunDetectionOnAll &);
  void on(const intent::ExportArchive &);
  void on(const intent::CopyToClipboard &intent);
  void on(const intent::DownloadCsv &);
  void on(const intent::ShowInFolder &);
  void on(const intent::DismissDownloadNotice &);
  void on(const intent::AnswerExportCheck &intent);
  void on(const intent::OpenDetectionSettings &);
  void on(const intent::CloseDetectionSettings &);
  void on(const intent::SaveDetectionSettings &intent);
  void on(const intent::TestDetectionConnection &intent);
  void on(const intent::ForgetDetectionSecret &intent);
  void on(const intent::GroupByStickers &);
  void on(const intent::StartStickerScan &intent);
  void on(const intent::CancelStickerScan &);
  void on(const intent::SetLeaveStickersInPool &intent);
  void on(const intent::CreateStickerLots &);
  void on(const intent::Undo &);
  void on(const intent::Redo &);
  void on(const intent::EndTyping &);
  void on(const intent::RemovePoolImages &intent);

  // Runs `change` as one undo step named `name`.
  void step(const std::string &name, const std::function<void()> &change);
  // A step that may make a lot (a pool click, "Create Lot").
  void makeLot(const std::function<void()> &change);
  // Undo or Redo; one that brings photos back into the batch is saved at
  // once, like the reset that took them out.
  void takeStep(StepDirection direction);
  // Shows the names of the steps Undo and Redo would take, or disables them
  // while an intake runs (its photos land on the batch as it is then).
  void showHistory();

  LotContext lotContext();
  // Runs the export, or first shows the lots it would get wrong and waits
  // for the user's answer.
  void checkBeforeExport(ExportKind kind);
  void runExport(ExportKind kind, FormulaCells formulas = FormulaCells::AsTyped);
  void changeSettings(const std::function<void(AppSettings &)> &change);
  // After writing settings: shows once that they could not be saved.
  void noteSettingsWritten();

  EventLoop &loop_;
  Logger &log_;
  PreferenceStore &preferences_;
  HostServices &host_;
  BatchState state_;
  UndoHistory history_{state_};
  StatePresenter presenter_;
  RecordIdSource ids_;
  BatchStore batchStore_;
  PreviewReader previews_;
  BatchPersistence persistence_;
  Intake intake_;
  std::unique_ptr<HttpTransport> transport_;
  DetectionSwitch detector_;
  DetectionPreferences detectionSettings_;
  DetectionRunner detection_;
  std::shared_ptr<CodeReaderProcesses> stickerHelpers_; // null without the helper
  StickerScan stickers_;
  Downloads downloads_;
  SpreadsheetExport spreadsheet_;
  ArchiveExport archive_;
  // The settings failure the screen was told of, so it is told once.
  std::optional<std::string> settingsFailureShown_;
  WorkerPool workers_; // last: its threads stop before anything they report to goes
};

} // namespace gavelry
