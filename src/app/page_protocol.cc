/*
 * Works in two directions that share no state of their own. Inward, parseIntent checks a message's
 * shape, looks its op up in the kParsers table and runs that entry's parser, whose small readers
 * throw on bad arguments; parseIntent turns those exceptions into an Error. Outward, addStateJson
 * takes one StateField at a time and writes that field's keys into an object the caller owns,
 * using the helpers above it for nested parts. lotJson and photoJson build the records for single
 * lots and photos. An absent optional goes out as null rather than as a missing key, so the page
 * can tell that something was cleared.
 */
#include "app/page_protocol.h"

#include "catalog/text.h"
#include "detection/detection_rules.h"
#include "detection/lot_detector.h"

#include <algorithm>
#include <array>

namespace gavelry {
namespace {

using nlohmann::json;

// Strict on purpose: at() throws when the key is missing and get() throws when the value is not a
// string. Both exceptions derive from json::exception, which parseIntent catches, so the parsers
// need no checks of their own. An empty string passes.
std::string text(const json &message, const char *key) {
  return message.at(key).get<std::string>();
}

// Takes only a JSON boolean; 1, "true" and null throw a type error instead of being converted.
bool flag(const json &message, const char *key) {
  return message.at(key).get<bool>();
}

// The result nullopt means "no estimate". The number 40 gives 40.0, null gives nullopt, and a
// string is left to numberFromText, so a half-typed field does not fail the whole message.
std::optional<double> estimateFromJson(const json &value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_null()) return std::nullopt;
  // The field's text: what is not a number counts as empty.
  if (value.is_string()) return numberFromText(value.get_ref<const std::string &>());
  // Booleans, arrays and objects end here. The exception is of the library's own type so that it
  // takes the same path as the ones at() and get() throw.
  throw json::type_error::create(
      302, std::string("estimate must be a number, text or null, not ") + value.type_name(),
      &value);
}

// Compares the text with copyModeText of each mode, so reading and writing share one set of names.
// A new CopyMode must be added to the list in the loop as well, or its name is refused as unknown.
CopyMode copyMode(const json &message) {
  const std::string mode = text(message, "mode");
  for (const CopyMode candidate : {CopyMode::Lots, CopyMode::Titles, CopyMode::Descriptions,
                                   CopyMode::SellerCodes, CopyMode::Shipping, CopyMode::All}) {
    if (mode == copyModeText(candidate)) return candidate;
  }
  throw json::other_error::create(501, "unknown copy mode " + mode, &message);
}

// Reads the nested "settings" object, in which all six members must be present as strings, though
// they may be empty. The values are passed by position and nearly all are strings, so swapping two
// of them would still compile and put an address or a secret in the wrong field.
DetectionForm detectionForm(const json &message) {
  const json &form = message.at("settings");
  const auto mode = detectionModeFromText(text(form, "mode"));
  if (!mode) throw json::other_error::create(501, "unknown detection mode", &form);
  return {DetectionChoice{*mode, text(form, "serviceUrl"), text(form, "modelServerUrl"),
                          text(form, "model")},
          text(form, "serviceToken"), text(form, "apiKey")};
}

// The names are matched exactly, and an unknown one throws rather than falling back to a default,
// so a mistyped message cannot remove the other secret.
SecretKind secretKind(const json &message) {
  const std::string kind = text(message, "secret");
  if (kind == "serviceToken") return SecretKind::ServiceToken;
  if (kind == "apiKey") return SecretKind::ApiKey;
  throw json::other_error::create(501, "unknown secret " + kind, &message);
}

// One row of the table below. The parser is a plain function pointer, so its lambda must capture
// nothing; that also lets the table be constexpr. The op is a view, which is sound because the
// rows use string literals.
struct OpParser {
  std::string_view op;
  Intent (*parse)(const json &message);
};

// Every op the page may send, with how its arguments are read. The parsers
// throw nlohmann's exceptions on missing or mistyped arguments.
constexpr std::array kParsers{
    OpParser{"ready", [](const json &) -> Intent { return intent::Ready{}; }},
    OpParser{"batchShown", [](const json &) -> Intent { return intent::BatchShown{}; }},
    OpParser{"setSearchText",
             [](const json &m) -> Intent { return intent::SetSearchText{text(m, "text")}; }},
    OpParser{"setHelpOpen",
             [](const json &m) -> Intent { return intent::SetHelpOpen{flag(m, "open")}; }},
    OpParser{"setConfirmingReset",
             [](const json &m) -> Intent { return intent::SetConfirmingReset{flag(m, "on")}; }},
    OpParser{"setStartingLot",
             [](const json &m) -> Intent { return intent::SetStartingLot{text(m, "text")}; }},
    OpParser{"setSellerCode",
             [](const json &m) -> Intent { return intent::SetSellerCode{text(m, "text")}; }},
    OpParser{"setNamingPattern",
             [](const json &m) -> Intent { return intent::SetNamingPattern{text(m, "pattern")}; }},
    OpParser{"setOptimizeExport",
             [](const json &m) -> Intent { return intent::SetOptimizeExport{flag(m, "on")}; }},
    OpParser{"bulkUpload", [](const json &) -> Intent { return intent::BulkUpload{}; }},
    OpParser{"uploadToLot",
             [](const json &m) -> Intent { return intent::UploadToLot{text(m, "lotId")}; }},
    OpParser{"clickPoolImage",
             [](const json &m) -> Intent { return intent::ClickPoolImage{text(m, "id")}; }},
    OpParser{"createLotFromSelection",
             [](const json &) -> Intent { return intent::CreateLotFromSelection{}; }},
    OpParser{"clearSelection", [](const json &) -> Intent { return intent::ClearSelection{}; }},
    OpParser{
        "addSelectedPoolImages",
        [](const json &m) -> Intent { return intent::AddSelectedPoolImages{text(m, "lotId")}; }},
    OpParser{"updateLot",
             [](const json &m) -> Intent {
               // The changes are checked by lotChangesFromJson, which throws if one member has the
               // wrong type, so a lot is never given part of a bad message.
               return intent::UpdateLot{text(m, "id"), lotChangesFromJson(m.at("changes"))};
             }},
    OpParser{"removeImage",
             [](const json &m) -> Intent {
               return intent::RemoveImage{text(m, "lotId"), text(m, "imageId")};
             }},
    OpParser{"deleteLot", [](const json &m) -> Intent { return intent::DeleteLot{text(m, "id")}; }},
    OpParser{"resetBatch", [](const json &) -> Intent { return intent::ResetBatch{}; }},
    OpParser{"undo", [](const json &) -> Intent { return intent::Undo{}; }},
    OpParser{"redo", [](const json &) -> Intent { return intent::Redo{}; }},
    OpParser{"endTyping", [](const json &) -> Intent { return intent::EndTyping{}; }},
    OpParser{"removePoolImages",
             [](const json &m) -> Intent {
               // Throws if "ids" is not an array or if one element is not a string. An empty array
               // is accepted and gives an empty list.
               return intent::RemovePoolImages{m.at("ids").get<std::vector<std::string>>()};
             }},
    OpParser{"dismissIntakeNotice",
             [](const json &) -> Intent { return intent::DismissIntakeNotice{}; }},
    OpParser{"dismissExportError",
             [](const json &) -> Intent { return intent::DismissExportError{}; }},
    OpParser{"recoverStore",
             [](const json &m) -> Intent { return intent::RecoverStore{flag(m, "fromBackup")}; }},
    OpParser{"retryRestore", [](const json &) -> Intent { return intent::RetryRestore{}; }},
    OpParser{"dismissNotice",
             [](const json &m) -> Intent { return intent::DismissNotice{text(m, "kind")}; }},
    OpParser{"runDetection",
             [](const json &m) -> Intent { return intent::RunDetection{text(m, "id")}; }},
    OpParser{"runDetectionOnAll",
             [](const json &) -> Intent { return intent::RunDetectionOnAll{}; }},
    OpParser{"exportArchive", [](const json &) -> Intent { return intent::ExportArchive{}; }},
    OpParser{"copyToClipboard",
             [](const json &m) -> Intent { return intent::CopyToClipboard{copyMode(m)}; }},
    OpParser{"downloadCsv", [](const json &) -> Intent { return intent::DownloadCsv{}; }},
    OpParser{"showInFolder", [](const json &) -> Intent { return intent::ShowInFolder{}; }},
    OpParser{"dismissDownloadNotice",
             [](const json &) -> Intent { return intent::DismissDownloadNotice{}; }},
    OpParser{"answerExportCheck",
             [](const json &m) -> Intent {
               // Only "formulasAsText" may be left out, and then counts as false. If it is present
               // with another type, value() still throws, as flag() does for "exportAnyway".
               return intent::AnswerExportCheck{flag(m, "exportAnyway"),
                                                m.value("formulasAsText", false)};
             }},
    OpParser{"openDetectionSettings",
             [](const json &) -> Intent { return intent::OpenDetectionSettings{}; }},
    OpParser{"closeDetectionSettings",
             [](const json &) -> Intent { return intent::CloseDetectionSettings{}; }},
    OpParser{"saveDetectionSettings",
             [](const json &m) -> Intent {
               // "sessionOnly" sits beside "settings" in the message, not inside it, so it is read
               // from the outer object.
               return intent::SaveDetectionSettings{detectionForm(m), flag(m, "sessionOnly")};
             }},
    OpParser{"forgetDetectionSecret",
             [](const json &m) -> Intent { return intent::ForgetDetectionSecret{secretKind(m)}; }},
    OpParser{"testDetectionConnection",
             [](const json &m) -> Intent {
               return intent::TestDetectionConnection{detectionForm(m)};
             }},
    OpParser{"groupByStickers", [](const json &) -> Intent { return intent::GroupByStickers{}; }},
    OpParser{"startStickerScan",
             [](const json &m) -> Intent {
               return intent::StartStickerScan{flag(m, "readPrintedNumbers")};
             }},
    OpParser{"cancelStickerScan",
             [](const json &) -> Intent { return intent::CancelStickerScan{}; }},
    OpParser{"setLeaveStickersInPool",
             [](const json &m) -> Intent { return intent::SetLeaveStickersInPool{flag(m, "on")}; }},
    OpParser{"createStickerLots",
             [](const json &) -> Intent { return intent::CreateStickerLots{}; }},
};

// Both branches are spelled out as json because the conditional operator needs one common type. An
// empty string stays "" and is not the same as null.
template <typename T> json optionalJson(const std::optional<T> &value) {
  return value ? json(*value) : json(nullptr);
}

// The library reads a braced list as an object only if each element is a pair that starts with a
// string; an element of another shape would turn the whole value into an array.
json settingsJson(const AppSettings &settings) {
  return {{"namingPattern", settings.namingPattern},
          {"startingLot", settings.startingLot},
          {"sellerCode", settings.sellerCode},
          {"optimizeExport", settings.optimizeExport}};
}

// Starts from json::array() because a default json is null: a lot without problems must give [] so
// that the page can loop over it.
json problemsJson(const std::vector<LotProblem> &problems) {
  json out = json::array();
  for (const auto &problem : problems)
    out.push_back({{"kind", lotProblemKindText(problem.kind)}, {"reason", problem.reason}});
  return out;
}

// Null means there is no check to show, which differs from a check whose list of lots is empty.
json exportCheckJson(const std::optional<ExportCheck> &check) {
  if (!check) return nullptr;
  json lots = json::array();
  for (const auto &lot : check->lots) {
    lots.push_back({{"id", lot.lotId},
                    {"lotNumber", lot.lotNumber},
                    {"position", lot.position},
                    {"problems", problemsJson(lot.problems)}});
  }
  return {{"kind", exportKindText(check->kind)},
          {"lots", std::move(lots)},
          {"formulaCells", check->formulaCells}};
}

// Null while the window is closed. For the two secrets only the flags saying whether one is kept
// are sent, not the values; keep it so when adding members.
json detectionWindowJson(const std::optional<DetectionWindow> &window) {
  if (!window) return nullptr;
  return {{"mode", window->mode},
          {"serviceUrl", window->serviceUrl},
          {"modelServerUrl", window->modelServerUrl},
          {"model", window->model},
          {"hasServiceToken", window->hasServiceToken},
          {"hasApiKey", window->hasApiKey},
          {"setBy", window->setBy},
          {"errors", window->errors},
          {"keyringProblem", window->keyringProblem},
          {"askSessionOnly", window->askSessionOnly},
          {"saving", window->saving},
          {"keyringWait", window->keyringWait},
          {"testing", window->testing},
          {"test", window->test ? json{{"connected", window->test->connected},
                                       {"message", window->test->message}}
                                : json(nullptr)}};
}

// The phase, the counts and the two settings are sent in each phase, but the proposal only in
// Review; in the others "review" is null, so a proposal still held in the state does not reach the
// page.
json stickerScanJson(const StickerScanStatus &scan) {
  json review = nullptr;
  if (scan.phase == StickerScanPhase::Review) {
    const StickerProposal &proposal = scan.proposal;
    json lots = json::array();
    for (const auto &lot : proposal.lots) {
      // Photos are named by id and count only; the page looks their details up among the photos it
      // was sent.
      lots.push_back({{"lotNumber", optionalJson(lot.lotNumber)},
                      {"photoCount", lot.photoIds.size()},
                      {"firstPhotoId", lot.firstPhotoId},
                      {"stickerPhotoId", lot.stickerPhotoId},
                      {"problems", lot.problems}});
    }
    review = {{"lots", std::move(lots)},
              {"photosScanned", proposal.photosScanned},
              {"trailingPhotos", proposal.trailingPhotos},
              {"unreadablePhotos", proposal.unreadablePhotos},
              {"serviceProblem", optionalJson(proposal.serviceProblem)}};
  }
  return {{"phase", stickerScanPhaseText(scan.phase)},
          {"done", scan.done},
          {"total", scan.total},
          {"serviceAvailable", scan.serviceAvailable},
          {"leaveStickersInPool", scan.leaveStickersInPool},
          {"review", std::move(review)}};
}

// Sends ids alone, in the order filteredPool gives them, since the photos themselves go out under
// "pool". The result depends on both the pool and the search text, so addStateJson writes it for
// either field.
json filteredPoolJson(const BatchState &state) {
  json shown = json::array();
  for (const PoolImage *image : filteredPool(state.pool(), state.searchText()))
    shown.push_back(image->id);
  return shown;
}

} // namespace

Result<Intent> parseIntent(const json &message) {
  // The order of the tests matters: contains() is false for anything but an object, and operator[]
  // on a const json must not be used with a key that is absent.
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    return Error{"not an operation"};
  }
  const auto &op = message["op"].get_ref<const std::string &>();
  // A linear search with an exact, case-sensitive match; if two rows had the same op, the first
  // would win.
  const auto parser = std::find_if(kParsers.begin(), kParsers.end(),
                                   [&op](const OpParser &entry) { return entry.op == op; });
  if (parser == kParsers.end()) return Error{"unknown operation " + op};
  // Only the library's exceptions become an Error; others, such as a failed allocation, pass on to
  // the caller.
  try {
    return parser->parse(message);
  } catch (const json::exception &error) {
    // The op goes in front to show which message failed: {"op":"setHelpOpen"} without "open" gives
    // "setHelpOpen: " and then the library's text about the missing key.
    return Error{op + ": " + error.what()};
  }
}

// In table order. The views point into string literals, so they stay valid after the returned
// vector is gone.
std::vector<std::string_view> knownOps() {
  std::vector<std::string_view> ops;
  ops.reserve(kParsers.size());
  for (const auto &entry : kParsers)
    ops.push_back(entry.op);
  return ops;
}

// A key that is absent leaves its member of LotChanges untouched, while one that is present sets
// it: {"title":""} asks for an empty title and says nothing of the description.
LotChanges lotChangesFromJson(const json &changes) {
  if (!changes.is_object()) {
    throw json::type_error::create(
        302, std::string("lot changes must be an object, not ") + changes.type_name(), &changes);
  }
  LotChanges parsed;
  // Null is not a string and throws here, so a text is cleared with "" and not with null.
  const auto textField = [&](const char *key, std::optional<std::string> &field) {
    if (changes.contains(key)) field = changes.at(key).get<std::string>();
  };
  textField("lotNumber", parsed.lotNumber);
  textField("title", parsed.title);
  textField("description", parsed.description);
  textField("sellerCode", parsed.sellerCode);
  if (changes.contains("shippingAvailable"))
    parsed.shippingAvailable = changes.at("shippingAvailable").get<bool>();
  // The contains() test keeps two cases apart: without the key the estimate is not mentioned,
  // while with null or "" estimateFromJson is asked and its answer assigned.
  if (changes.contains("presaleEstimateMin"))
    parsed.presaleEstimateMin = estimateFromJson(changes.at("presaleEstimateMin"));
  if (changes.contains("presaleEstimateMax"))
    parsed.presaleEstimateMax = estimateFromJson(changes.at("presaleEstimateMax"));
  return parsed;
}

// What the page shows of a photo; its file's size and type stay in the core.
json photoJson(const PoolImage &image) {
  return {{"id", image.id}, {"name", image.name}, {"isPicture", image.isPicture}};
}

// Mixes stored members with facts worked out on the spot. "needsDetectionSetup" is true only when
// the lot's error equals kNotConfiguredMessage; a lot without an error compares unequal, so it
// gives false. Changing how that message is stored would therefore hide the setup hint.
json lotJson(const Lot &lot, const std::vector<LotProblem> &problems) {
  json images = json::array();
  for (const auto &image : lot.images)
    images.push_back(photoJson(image));
  return {{"id", lot.id},
          {"lotNumber", lot.lotNumber},
          {"title", lot.title},
          {"description", lot.description},
          {"sellerCode", lot.sellerCode},
          {"shippingAvailable", lot.shippingAvailable},
          {"presaleEstimateMin", optionalJson(lot.presaleEstimateMin)},
          {"presaleEstimateMax", optionalJson(lot.presaleEstimateMax)},
          {"images", std::move(images)},
          {"status", lotStatusText(lot.status)},
          {"detectionError", optionalJson(lot.detectionError)},
          {"needsDetection", needsDetection(lot)},
          {"needsDetectionSetup", lot.detectionError == kNotConfiguredMessage},
          {"problems", problemsJson(problems)}};
}

// Each case assigns its own keys, replacing what `out` already held under them and leaving the
// rest, so several fields can be gathered into one object by repeated calls. There is no default
// case, which lets a compiler that checks switches point out a StateField not handled here.
void addStateJson(const BatchState &state, StateField field, json &out) {
  switch (field) {
  case StateField::Pool: {
    json pool = json::array();
    for (const auto &image : state.pool())
      pool.push_back(photoJson(image));
    out["pool"] = std::move(pool);
    // A change of the pool can change which photos match the search, so the filtered list is sent
    // again along with it.
    out["filteredPool"] = filteredPoolJson(state);
    return;
  }
  case StateField::Lots: {
    const RunAllButton button = runAllButton(state.lots());
    out["runAll"] = {
        {"shown", button.shown}, {"disabled", button.disabled}, {"label", button.label}};
    return;
  }
  case StateField::Selection:
    out["selection"] = state.selection();
    out["anchorIndex"] = optionalJson(state.anchorIndex());
    return;
  case StateField::SearchText:
    out["searchText"] = state.searchText();
    // The pool itself is not sent again while the user types; the new list of ids is enough.
    out["filteredPool"] = filteredPoolJson(state);
    return;
  case StateField::Settings:
    out["settings"] = settingsJson(state.settings());
    return;
  case StateField::Save:
    out["isLoaded"] = state.saveStatus().isLoaded;
    out["isSaving"] = state.saveStatus().isSaving;
    // Null once there is no failure, so an earlier message on the page is cleared by the next
    // send.
    out["saveFailure"] = state.saveStatus().failure
                             ? json{{"reason", state.saveStatus().failure->reason},
                                    {"advice", state.saveStatus().failure->advice}}
                             : json(nullptr);
    return;
  case StateField::Intake: {
    const IntakeStatus &intake = state.intakeStatus();
    out["intakeBusy"] = intake.busy;
    out["intakeProgress"] = {{"done", intake.progress.done}, {"total", intake.progress.total}};
    return;
  }
  case StateField::Export: {
    const ExportStatus &status = state.exportStatus();
    out["isExporting"] = status.isExporting;
    out["exportPhase"] = exportPhaseText(status.phase);
    out["exportPercent"] = status.percent;
    out["exportMessage"] = status.message;
    out["exportError"] = optionalJson(status.error);
    return;
  }
  case StateField::Screen: {
    const ScreenNotices &screen = state.screen();
    out["helpOpen"] = screen.helpOpen;
    out["confirmingReset"] = screen.confirmingReset;
    // The mode goes out under the same name copyMode accepts, from copyModeText.
    out["copiedColumn"] =
        screen.copiedColumn ? json(copyModeText(*screen.copiedColumn)) : json(nullptr);
    out["intakeNotice"] = optionalJson(screen.intakeNotice);
    out["storeNotice"] = screen.storeNotice
                             ? json{{"message", screen.storeNotice->message},
                                    {"canStartNew", screen.storeNotice->canStartNew},
                                    {"canRetry", screen.storeNotice->canRetry},
                                    {"backupAge", optionalJson(screen.storeNotice->backupAge)},
                                    {"backupSize", optionalJson(screen.storeNotice->backupSize)}}
                             : json(nullptr);
    json notices = json::array();
    for (const Notice &notice : screen.notices) {
      notices.push_back(
          {{"kind", notice.kind}, {"title", notice.title}, {"message", notice.message}});
    }
    out["notices"] = std::move(notices);
    // Splits the saved path for display: /home/me/Downloads/lots.csv gives the file name
    // "lots.csv" and the folder "/home/me/Downloads". The notes travel inside this object, so they
    // are not sent when there is no saved download.
    out["downloadNotice"] = screen.savedDownload
                                ? json{{"fileName", screen.savedDownload->filename().string()},
                                       {"folder", screen.savedDownload->parent_path().string()},
                                       {"notes", screen.downloadNotes}}
                                : json(nullptr);
    out["exportCheck"] = exportCheckJson(screen.exportCheck);
    out["detectionSettings"] = detectionWindowJson(screen.detectionWindow);
    out["undoStep"] = optionalJson(screen.undoStep);
    out["redoStep"] = optionalJson(screen.redoStep);
    return;
  }
  case StateField::StickerScan:
    out["stickerScan"] = stickerScanJson(state.stickerScan());
    return;
  }
}

} // namespace gavelry
