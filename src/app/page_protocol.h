#pragma once

// The page protocol, core side: the page's intents parsed into typed values,
// and the state turned into the JSON the page reads. The wire format is
// documented, and its ops and state keys listed, in protocol/page_protocol.json;
// a unit test holds this file to that list.

#include "app/detection_preferences.h"
#include "base/result.h"
#include "catalog/batch_state.h"
#include "workflow/lot_workflow.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gavelry {

namespace intent {
// The page has (re)loaded and knows nothing yet.
struct Ready {};
// The restored batch is on screen (for the start-up time in the log).
struct BatchShown {};
struct SetSearchText {
  std::string text;
};
struct SetHelpOpen {
  bool open = false;
};
struct SetConfirmingReset {
  bool on = false;
};
// The Start Lot field's raw text; the core reads the number from it.
struct SetStartingLot {
  std::string text;
};
struct SetSellerCode {
  std::string text;
};
struct SetNamingPattern {
  std::string pattern;
};
struct SetOptimizeExport {
  bool on = false;
};
struct BulkUpload {};
struct UploadToLot {
  std::string lotId;
};
struct ClickPoolImage {
  std::string id;
};
struct CreateLotFromSelection {};
struct ClearSelection {};
struct AddSelectedPoolImages {
  std::string lotId;
};
struct UpdateLot {
  std::string id;
  LotChanges changes;
};
struct RemoveImage {
  std::string lotId;
  std::string imageId;
};
struct DeleteLot {
  std::string id;
};
struct ResetBatch {};
// Ctrl+Z and the header's "Undo"; Ctrl+Shift+Z, Ctrl+Y and "Redo".
struct Undo {};
struct Redo {};
// The focus left a lot's field: its run of typing is one step.
struct EndTyping {};
// A pool photo's "Remove from batch", or Delete on the pool's photos.
struct RemovePoolImages {
  std::vector<std::string> ids;
};
struct DismissIntakeNotice {};
struct DismissExportError {};
// "Start a New Batch" or "Restore the Backup" after the stored batch could not be read.
struct RecoverStore {
  bool fromBackup = false;
};
// "Try Again" while another program holds the stored batch.
struct RetryRestore {};
// A notice's "Dismiss".
struct DismissNotice {
  std::string kind;
};
// The header's "Export Images (.zip)".
struct ExportArchive {};
// "Copy for Spreadsheet" ("all") and the panel's column buttons.
struct CopyToClipboard {
  CopyMode mode = CopyMode::All;
};
// "Download Spreadsheet" and "Download .csv".
struct DownloadCsv {};
// The download notice's "Show in Folder" and "Dismiss".
struct ShowInFolder {};
struct DismissDownloadNotice {};
// The lot card's sparkle button.
struct RunDetection {
  std::string id;
};
// The run-all button.
struct RunDetectionOnAll {};
// The check before an export: "Export Anyway" or "Go Back"; with
// `formulasAsText`, the spreadsheet writes the cells it names as formulas as
// text.
struct AnswerExportCheck {
  bool exportAnyway = false;
  bool formulasAsText = false;
};
// The header's gear, and a card's "Set Up Image Detection".
struct OpenDetectionSettings {};
struct CloseDetectionSettings {};
// The settings window's "Save"; `sessionOnly`: the user agreed to keep a key
// for this session only, the keyring not answering.
struct SaveDetectionSettings {
  DetectionForm form;
  bool sessionOnly = false;
};
// The settings window's "Remove" beside a kept token or key.
struct ForgetDetectionSecret {
  SecretKind kind = SecretKind::ApiKey;
};
// The settings window's "Test Connection", with what the window holds.
struct TestDetectionConnection {
  DetectionForm form;
};
// "Group by Lot Stickers", and the scan's window.
struct GroupByStickers {};
struct StartStickerScan {
  bool readPrintedNumbers = false;
};
struct CancelStickerScan {};
struct SetLeaveStickersInPool {
  bool on = false;
};
struct CreateStickerLots {};
} // namespace intent

using Intent =
    std::variant<intent::Ready, intent::BatchShown, intent::SetSearchText, intent::SetHelpOpen,
                 intent::SetConfirmingReset, intent::SetStartingLot, intent::SetSellerCode,
                 intent::SetNamingPattern, intent::SetOptimizeExport, intent::BulkUpload,
                 intent::UploadToLot, intent::ClickPoolImage, intent::CreateLotFromSelection,
                 intent::ClearSelection, intent::AddSelectedPoolImages, intent::UpdateLot,
                 intent::RemoveImage, intent::DeleteLot, intent::ResetBatch,
                 intent::DismissIntakeNotice, intent::DismissExportError, intent::RecoverStore,
                 intent::RetryRestore, intent::DismissNotice, intent::RunDetection, intent::RunDetectionOnAll, intent::ExportArchive,
                 intent::CopyToClipboard, intent::DownloadCsv, intent::ShowInFolder,
                 intent::DismissDownloadNotice, intent::AnswerExportCheck,
                 intent::OpenDetectionSettings, intent::CloseDetectionSettings,
                 intent::SaveDetectionSettings, intent::TestDetectionConnection,
                 intent::ForgetDetectionSecret, intent::GroupByStickers,
                 intent::StartStickerScan, intent::CancelStickerScan,
                 intent::SetLeaveStickersInPool, intent::CreateStickerLots,
                 intent::Undo, intent::Redo, intent::EndTyping, intent::RemovePoolImages>;

// One message from the page ({"op": ..., args}) as its intent. The error says
// what was wrong: not an op, an op we do not know, or its arguments.
Result<Intent> parseIntent(const nlohmann::json &message);

// The ops parseIntent takes.
std::vector<std::string_view> knownOps();

// A card's `changes` object. Strings for the four texts, a boolean for
// shipping; an estimate is a number, or null, "" or text that is not a
// number for absent (numeric text counts as its number). Unknown keys are
// ignored. Throws nlohmann::json::type_error for any other type.
LotChanges lotChangesFromJson(const nlohmann::json &changes);

nlohmann::json photoJson(const PoolImage &image);
// A lot as the page takes it, with the problems its card marks.
nlohmann::json lotJson(const Lot &lot, const std::vector<LotProblem> &problems);

// Adds the wire keys of `field` as the state holds them now. For Lots only
// the facts derived from the lots are added ("runAll"); the lots themselves
// are sent by the presenter, which knows which ones the page already has.
void addStateJson(const BatchState &state, StateField field, nlohmann::json &out);

} // namespace gavelry
