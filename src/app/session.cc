/*
 * Turns each message of the page into one change of the shared BatchState, and wires together the
 * parts that work on it. A message is parsed into an intent, and std::visit picks the `on`
 * overload that calls a workflow function or one of the owned parts. Changes a user can take back
 * go through the undo history, while settings and screen state bypass it. Nothing here answers the
 * page directly: the parts write to the state, and the presenter, listening to it, sends what
 * changed. Constructor and destructor keep an order, because callbacks hold `this` and work runs
 * on other threads.
 */
#include "app/session.h"

#include "base/boundary.h"
#include "base/process_age.h"
#include "catalog/settings.h"
#include "detection/curl_transport.h"
#include "detection/detection_rules.h"
#include "export/export_check.h"
#include "stickers/code_reader_process.h"
#include "stickers/sticker_code_reader.h"
#include "workflow/lot_workflow.h"

#include <nlohmann/json.hpp>

namespace gavelry {

using nlohmann::json;

namespace {

// The scan reads each photo's file from the batch store, on its thread.
FetchPhotoBytes storedPhotoBytes(BatchStore &store) {
  // The returned function keeps only a reference to the store, so the store must outlive it. In
  // Session that holds because batchStore_ is declared before stickers_ and so is destroyed after
  // it.
  return [&store](const PhotoFile &file, std::function<void(Result<std::string>)> done) {
    // The key is copied into the first callback: `file` is the caller's reference and may be gone
    // by the time the database is read.
    store.run([key = file.key](BatchDatabase &database) { return database.getPhoto(key); },
              [done = std::move(done)](Result<std::optional<StoredPhoto>> row) {
                // Two layers are unwrapped: the outer Result fails when the read itself failed,
                // and the inner optional is empty when the read worked but no row has this key.
                // Both reach `done` as errors, so the caller never gets empty bytes in place of a
                // missing photo.
                if (!row) return done(row.error());
                if (!row.value()) return done(Error{"The photo's file is not in the batch"});
                done(std::move(row.value()->bytes));
              });
  };
}

// gavelry-sticker-reader processes, beside the program or installed with
// it; null in a build without the helper (tests).
std::shared_ptr<CodeReaderProcesses> stickerHelpers() {
  const auto helper = stickerReaderExecutable();
  return helper ? std::make_shared<CodeReaderProcesses>(*helper) : nullptr;
}

// Codes are read in the helpers, or without them in the program.
ReadSticker stickerReader(const std::shared_ptr<CodeReaderProcesses> &helpers) {
  if (helpers) {
    // The finder is made once and kept in the returned function, so all photos share the same
    // helpers. It is handed the shared pointer, as the session keeps its own to stop them at the
    // end.
    return [find = processCodeFinder(helpers)](const std::string &bytes) {
      return readStickerCode(bytes, find);
    };
  }
  return [](const std::string &bytes) { return readStickerCode(bytes); };
}

} // namespace

// Members are built in the order the header declares them, not the order written here. workers_
// comes last there, so intake_, detection_ and stickers_ receive a reference to a pool that does
// not exist yet and may only keep it while they are constructed. `database` is copied for
// batchStore_ and previews_ and moved only into archive_, which is built after both.
Session::Session(EventLoop &loop, Logger &log, PreferenceStore &preferences, HostServices &host,
                 std::filesystem::path database, StatePresenter::Sender sendToPage,
                 DetectionSetup detection)
    : loop_(loop), log_(log),
      preferences_(preferences), host_(host), presenter_(state_, loop, std::move(sendToPage)),
      batchStore_(database, loop), previews_(database, loop),
      persistence_(state_, loop, batchStore_, ids_, log),
      intake_(state_, loop, workers_, batchStore_, ids_),
      transport_(detection.transport ? std::move(detection.transport)
                                     : std::make_unique<CurlTransport>(loop)),
      detector_(*transport_),
      detectionSettings_(state_, loop, log, *transport_, detector_, std::move(detection.sources)),
      detection_(state_, loop, workers_, batchStore_, detector_),
      stickerHelpers_(stickerHelpers()),
      stickers_(state_, loop, workers_, storedPhotoBytes(batchStore_),
                stickerReader(stickerHelpers_), ids_, preferences,
                [this] { return detector_.service(); }),
      downloads_(state_, loop, workers_, log, [&host] { return host.downloadFolder(); }),
      spreadsheet_(state_, loop, downloads_,
                   [&host](const std::string &text) { host.copyText(text); }),
      archive_(state_, loop, log, downloads_, std::move(database)) {
  state_.setSettings(loadSettings(preferences_));
  // Writes end on another thread; their outcome comes back through the loop.
  preferences_.setOnWriteFailureChanged([this] { noteSettingsWritten(); });
  // The failure callback is set before this first write, so that a settings file that cannot be
  // written is reported from the start and not only after the user's first change.
  saveSettings(preferences_, state_.settings());
  // A photo that a step took out is in no lot and not in the pool, yet Undo can bring it back.
  // Naming the history's keys here keeps its row from being cleared as unused.
  persistence_.keepPhotosAlso([this] { return history_.photoKeys(); });
  intake_.recordStepsWith(
      [this](const std::string &name, const std::function<void()> &change) { step(name, change); });
  // An answer of detection becomes an undo step of its lot. The name is made when the answer is
  // written, so it fits the lots as they are then, not as they were when the run began.
  detection_.recordAnswersWith([this](const std::string &lotId, const std::function<void()> &write) {
    history_.recordLotEdit(lotId, lotStepName("Detect", state_.lots(), lotId), write);
  });
  history_.onChange([this] { showHistory(); });
  // Undo and Redo are hidden while an intake is busy, which the history itself does not know
  // about. Without this listener they would not go away when an intake starts, nor come back when
  // it ends.
  state_.addListener([this](StateField field) {
    if (field == StateField::Intake) showHistory();
  });
  // Comes after the hooks above, so that nothing it sets going can find them missing.
  persistence_.start();
  downloads_.removeLeftovers();
}

Session::~Session() {
  // The preference store outlives the session and its callback holds `this`, so a write ending
  // later would call into a destroyed object.
  preferences_.setOnWriteFailureChanged(nullptr);
  // A photo whose helper neither takes it nor answers would hold its worker,
  // and with it the joining of the pool below, for up to its limit.
  if (stickerHelpers_) stickerHelpers_->stop();
}

void Session::noteSettingsWritten() {
  const std::optional<std::string> &failure = preferences_.writeFailure();
  // Compares with what was last told, so a run of equal failures shows one notice, even if the
  // user has dismissed it. A failure with another text is shown again, and a success after a
  // failure takes the notice away. While all goes well both are empty and this returns.
  if (failure == settingsFailureShown_) return;
  settingsFailureShown_ = failure;
  if (!failure) {
    dismissNotice(state_, kSettingsNotice);
    return;
  }
  showNotice(state_, {kSettingsNotice, "Settings not saved",
                      "Your settings could not be saved: " + *failure +
                          ". They stay in effect until Gavelry closes."});
}

void Session::step(const std::string &name, const std::function<void()> &change) {
  history_.record(name, change);
}

void Session::makeLot(const std::function<void()> &change) {
  // The count tells whether `change` made a lot, since a click in the pool may only select a
  // photo. Going from 3 lots to 4 renames the step after the last lot, which relies on new lots
  // being added at the end. With the count unchanged the general name stays.
  const std::size_t lots = state_.lots().size();
  step("Make Lot", change);
  // Named after the lot once it has its number.
  if (state_.lots().size() > lots)
    history_.renameLast(lotStepName("Make", state_.lots(), state_.lots().back().id));
}

void Session::showHistory() {
  const bool busy = state_.intakeStatus().busy;
  std::optional<std::string> undo = busy ? std::nullopt : history_.undoName();
  std::optional<std::string> redo = busy ? std::nullopt : history_.redoName();
  const ScreenNotices &now = state_.screen();
  // History changes often, with typing for one, while the names mostly stay the same. Returning
  // here spares the page a screen update that would show nothing new.
  if (now.undoStep == undo && now.redoStep == redo) return;
  changeScreen(state_, [&](ScreenNotices &screen) {
    screen.undoStep = std::move(undo);
    screen.redoStep = std::move(redo);
  });
}

void Session::takeStep(StepDirection direction) {
  if (state_.intakeStatus().busy) return; // the buttons are disabled meanwhile
  // Photos a step brings back may be named by no saved list (the step that
  // took them out was saved); only this run's history keeps their rows, so
  // after a crash the next start would remove them.
  const bool bringsBack = history_.bringsBackPhotos(direction);
  const bool taken = direction == StepDirection::Undo ? history_.undo() : history_.redo();
  if (taken && bringsBack) persistence_.saveAtOnce();
}

void Session::on(const intent::Undo &) {
  takeStep(StepDirection::Undo);
}

void Session::on(const intent::Redo &) {
  takeStep(StepDirection::Redo);
}

void Session::on(const intent::EndTyping &) {
  // Keys typed after this start a new undo step, even in the same field of the same lot.
  history_.closeRun();
}

void Session::on(const intent::RemovePoolImages &intent) {
  // The set drops repeated ids, so a message naming one photo twice counts as one and gets the
  // singular name.
  const std::set<std::string> ids(intent.ids.begin(), intent.ids.end());
  step(ids.size() == 1 ? "Remove Photo from Batch" : "Remove Photos from Batch",
       [&] { removePoolImages(state_, ids); });
}

namespace {

// The field a card's change is about, as a step names it.
std::string changedFieldName(const LotChanges &changes) {
  // The first match wins, so a change that sets both title and description is named "Title". The
  // result is also part of the key that joins typed keys into one step, so renaming a field here
  // affects both.
  if (changes.lotNumber) return "Lot Number";
  if (changes.title) return "Title";
  if (changes.description) return "Description";
  if (changes.sellerCode) return "Seller Code";
  if (changes.shippingAvailable) return "Shipping";
  if (changes.presaleEstimateMin) return "Low Estimate";
  if (changes.presaleEstimateMax) return "High Estimate";
  return "Fields";
}

} // namespace

LotContext Session::lotContext() {
  return {state_, ids_, loop_.nowMillis()};
}

void Session::changeSettings(const std::function<void(AppSettings &)> &change) {
  AppSettings settings = state_.settings();
  change(settings);
  // Announced even when unchanged, so a field showing a stale value (the
  // Start Lot field after typing 0) is set right again.
  const bool changed = !(settings == state_.settings());
  state_.setSettings(settings);
  if (changed) {
    saveSettings(preferences_, settings);
  }
}

void Session::handleMessage(std::string_view text) {
  // The core's door from the page: what goes wrong in handling a message is
  // logged, and the core goes on.
  atBoundary(&log_, "handling a message of the page", [&] {
    // With exceptions off, malformed text yields a discarded JSON value instead of a throw, so it
    // takes the same path as an unknown message: parseIntent's error is logged and nothing is
    // handled.
    auto intent = parseIntent(json::parse(text, nullptr, /*allow_exceptions=*/false));
    if (!intent) {
      log_.write("Ignored page message: " + intent.error().message);
      return;
    }
    handle(intent.value());
  });
}

void Session::handle(const Intent &intent) {
  std::visit([this](const auto &value) { on(value); }, intent);
}

void Session::on(const intent::Ready &) {
  // A reloaded page asks again and has lost all it was sent, so the presenter forgets what it sent
  // before and starts over with the full state.
  presenter_.sendAll();
}

void Session::on(const intent::BatchShown &) {
  // Releases the lots the presenter held back. Of a restored batch of 40 lots the page first got
  // 16; the other 24 follow in the next posted message.
  presenter_.batchShown();
  // How long a user waits for their batch at start, for slow-start reports.
  if (const auto age = processAgeMillis()) {
    log_.write("Restored batch on screen " + std::to_string(*age) + " ms after start");
  }
}

void Session::on(const intent::SetSearchText &intent) {
  state_.setSearchText(intent.text);
}

void Session::on(const intent::SetHelpOpen &intent) {
  changeScreen(state_, [&](ScreenNotices &screen) { screen.helpOpen = intent.open; });
}

void Session::on(const intent::SetConfirmingReset &intent) {
  changeScreen(state_, [&](ScreenNotices &screen) { screen.confirmingReset = intent.on; });
}

void Session::on(const intent::SetStartingLot &intent) {
  const double lot = startingLotFromField(intent.text);
  changeSettings([lot](AppSettings &settings) { settings.startingLot = lot; });
}

void Session::on(const intent::SetSellerCode &intent) {
  changeSettings([&](AppSettings &settings) { settings.sellerCode = intent.text; });
}

void Session::on(const intent::SetNamingPattern &intent) {
  changeSettings([&](AppSettings &settings) { settings.namingPattern = intent.pattern; });
}

void Session::on(const intent::SetOptimizeExport &intent) {
  changeSettings([&](AppSettings &settings) { settings.optimizeExport = intent.on; });
}

void Session::on(const intent::BulkUpload &) {
  if (state_.intakeStatus().busy) return; // the chooser is disabled meanwhile
  host_.chooseImages([this](const std::vector<std::filesystem::path> &files) {
    intake_.bulkUpload(describePickedFiles(files));
  });
}

void Session::on(const intent::UploadToLot &intent) {
  // The lot id is copied because the user may take any time to choose, and `intent` lives only as
  // long as this message is handled.
  host_.chooseImages([this, lotId = intent.lotId](const std::vector<std::filesystem::path> &files) {
    intake_.uploadToLot(lotId, describePickedFiles(files));
  });
}

void Session::on(const intent::ClickPoolImage &intent) {
  makeLot([&] { clickPoolImage(lotContext(), intent.id); });
}

void Session::on(const intent::CreateLotFromSelection &) {
  makeLot([&] { createLotFromSelection(lotContext()); });
}

void Session::on(const intent::ClearSelection &) {
  clearSelection(state_);
}

void Session::on(const intent::AddSelectedPoolImages &intent) {
  step(lotStepName("Pull Photo into", state_.lots(), intent.lotId),
       [&] { addSelectedPoolImages(state_, intent.lotId); });
}

void Session::on(const intent::UpdateLot &intent) {
  const std::string field = changedFieldName(intent.changes);
  // Keys typed into one field run together; a click on a toggle is a step of its own.
  const std::string runKey = intent.changes.shippingAvailable ? "" : intent.id + "/" + field;
  // The run key joins lot and field: typing in the title of lot "a7" gives "a7/Title" for every
  // key, while moving to another field or lot gives another key and so a new step.
  history_.recordLotEdit(
      intent.id, lotStepName("Edit " + field + " of", state_.lots(), intent.id),
      [&] { updateLot(state_, intent.id, intent.changes); }, runKey, loop_.nowMillis());
}

void Session::on(const intent::RemoveImage &intent) {
  step(lotStepName("Return Photo from", state_.lots(), intent.lotId),
       [&] { removeImage(state_, intent.lotId, intent.imageId); });
}

void Session::on(const intent::DeleteLot &intent) {
  // The name is built before step() runs, while the lot is still there to be named.
  step(lotStepName("Delete", state_.lots(), intent.id), [&] { deleteLot(state_, intent.id); });
  detection_.dropLot(intent.id);
}

void Session::on(const intent::ResetBatch &) {
  // Runs are dropped first, so that no answer arrives for a lot the reset removes. The store is
  // reset last, once the batch is empty and the history holds the step that can bring it back.
  detection_.dropRuns();
  step("Start New Batch", [&] { resetBatch(state_); });
  persistence_.resetStore();
}

void Session::on(const intent::DismissIntakeNotice &) {
  changeScreen(state_, [](ScreenNotices &screen) { screen.intakeNotice.reset(); });
}

void Session::on(const intent::DismissExportError &) {
  archive_.dismissError();
}

void Session::on(const intent::RunDetection &intent) {
  detection_.runDetection(intent.id);
}

void Session::on(const intent::RunDetectionOnAll &) {
  // As the button: offered only while a lot needs it and none is generating.
  const RunAllButton button = runAllButton(state_.lots());
  if (button.shown && !button.disabled) detection_.runDetectionOnAll();
}

void Session::on(const intent::ExportArchive &) {
  if (state_.exportStatus().isExporting) return; // the button is disabled meanwhile
  checkBeforeExport(ExportKind::Archive);
}

void Session::on(const intent::CopyToClipboard &intent) {
  spreadsheet_.copyToClipboard(intent.mode);
}

void Session::on(const intent::DownloadCsv &) {
  checkBeforeExport(ExportKind::Spreadsheet);
}

void Session::checkBeforeExport(ExportKind kind) {
  // One question at a time: a second request would replace the pending check, and the user's
  // answer would then go to the other export.
  if (state_.screen().exportCheck) return; // its window covers the buttons
  auto check = exportCheck(state_.lots(), state_.settings().namingPattern, kind);
  if (!check) {
    runExport(kind);
    return;
  }
  // The check stays in the screen state until the user answers. It carries its export kind, so the
  // answer need not say which export it is for.
  changeScreen(state_, [&check](ScreenNotices &screen) { screen.exportCheck = std::move(check); });
}

void Session::runExport(ExportKind kind, FormulaCells formulas) {
  // `formulas` matters to the spreadsheet only; the archive export takes no such choice.
  switch (kind) {
  case ExportKind::Spreadsheet:
    spreadsheet_.downloadCsv(formulas);
    return;
  case ExportKind::Archive:
    archive_.exportArchive();
    return;
  }
}

void Session::on(const intent::AnswerExportCheck &intent) {
  // A copy, because the next change clears the original and its kind is still needed below. A
  // second answer to the same window finds no check and does nothing.
  const std::optional<ExportCheck> check = state_.screen().exportCheck;
  if (!check) return;
  changeScreen(state_, [](ScreenNotices &screen) { screen.exportCheck.reset(); });
  // The lots as they are now: only a detection ending can have changed them.
  if (intent.exportAnyway) {
    // Goes straight to the export: through checkBeforeExport the same problems would bring up the
    // same question again.
    runExport(check->kind, intent.formulasAsText ? FormulaCells::AsText : FormulaCells::AsTyped);
  }
}

void Session::on(const intent::OpenDetectionSettings &) {
  detectionSettings_.open();
}

void Session::on(const intent::CloseDetectionSettings &) {
  detectionSettings_.close();
}

void Session::on(const intent::SaveDetectionSettings &intent) {
  detectionSettings_.save(intent.form, intent.sessionOnly);
}

void Session::on(const intent::TestDetectionConnection &intent) {
  detectionSettings_.test(intent.form);
}

void Session::on(const intent::ForgetDetectionSecret &intent) {
  detectionSettings_.forget(intent.kind);
}

void Session::on(const intent::ShowInFolder &) {
  // The intent carries no path; the folder shown is that of the download the state remembers, and
  // without one nothing happens.
  if (const auto &saved = state_.screen().savedDownload) host_.showInFolder(*saved);
}

void Session::on(const intent::DismissDownloadNotice &) {
  downloads_.dismissNotice();
}

void Session::on(const intent::GroupByStickers &) {
  stickers_.open();
}

void Session::on(const intent::StartStickerScan &intent) {
  stickers_.start(intent.readPrintedNumbers);
}

void Session::on(const intent::CancelStickerScan &) {
  stickers_.cancel();
}

void Session::on(const intent::SetLeaveStickersInPool &intent) {
  stickers_.setLeaveStickersInPool(intent.on);
}

void Session::on(const intent::CreateStickerLots &) {
  // All lots made from one scan form a single step, so one Undo takes the whole grouping back.
  step("Group by Lot Stickers", [this] { stickers_.createLots(); });
}

void Session::on(const intent::RecoverStore &intent) {
  persistence_.recoverStore(intent.fromBackup);
}

void Session::on(const intent::RetryRestore &) {
  persistence_.retryRestore();
}

void Session::on(const intent::DismissNotice &intent) {
  dismissNotice(state_, intent.kind);
}

void Session::preview(std::string_view id, PreviewReader::Done done) {
  const std::string *key = nullptr;
  forEachPhoto(state_.pool(), state_.lots(), [&](const PoolImage &image) {
    // Keeps the first match; the walk goes on over the remaining photos but changes nothing more.
    // The pointer leads into the state, so it must be used before anything alters the batch.
    if (!key && image.id == id) key = &image.file.key;
  });
  // For an unknown id `done` runs before this call returns, so callers must be ready for an answer
  // at once as well as a later one.
  if (!key) {
    done(nullptr);
    return;
  }
  previews_.read(*key, std::move(done));
}

} // namespace gavelry
