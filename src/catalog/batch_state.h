#pragma once

#include "catalog/detection_window.h"
#include "catalog/lot_problems.h"
#include "catalog/records.h"
#include "catalog/sticker_scan_status.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gavelry {

enum class CopyMode { Lots, Titles, Descriptions, SellerCodes, Shipping, All };
const char *copyModeText(CopyMode mode);

enum class ExportPhase { None, Preparing, Packaging };
const char *exportPhaseText(ExportPhase phase);

struct IntakeProgress {
  int done = 0;
  int total = 0;
  friend bool operator==(const IntakeProgress &, const IntakeProgress &) = default;
};

// The groups of screen status below change as one value each: one field bit,
// one setter. Callers read the whole value, change what they own, set it back.

// A save that did not reach the disk: the store's reason, and what the user
// can do about it.
struct SaveFailure {
  std::string reason;
  std::string advice;
  friend bool operator==(const SaveFailure &, const SaveFailure &) = default;
};

// Written by the batch store: whether the stored batch has been restored (so
// saving is armed), whether a save is pending, and why the last one failed.
// A failed save is never shown as saved: `failure` stays until a save lands.
struct SaveStatus {
  bool isLoaded = false;
  bool isSaving = false;
  std::optional<SaveFailure> failure;
  friend bool operator==(const SaveStatus &, const SaveStatus &) = default;
};

// Written by the intake while photos are being taken in.
struct IntakeStatus {
  bool busy = false;
  IntakeProgress progress;
  friend bool operator==(const IntakeStatus &, const IntakeStatus &) = default;
};

// Written by the archive export alone; failed downloads and the page's
// "Dismiss" reach `error` through it.
struct ExportStatus {
  bool isExporting = false;
  ExportPhase phase = ExportPhase::None;
  int percent = 0;
  std::string message;
  std::optional<std::string> error;
  friend bool operator==(const ExportStatus &, const ExportStatus &) = default;
};

// Why the stored batch was not loaded (so nothing is being saved), and what
// the user can do about it.
struct StoreNotice {
  std::string message;
  // "Start a New Batch": the unreadable file is kept aside and an empty
  // store begins. False when another program holds the store (waiting helps).
  bool canStartNew = false;
  // "Try Again": another program holds the store; it is also tried again
  // by itself now and then.
  bool canRetry = false;
  // "Restore the Backup" is offered when there is a sound one: how old it
  // is ("2 hours ago") and what it holds ("3 lots, 12 photos").
  std::optional<std::string> backupAge;
  std::optional<std::string> backupSize;
  friend bool operator==(const StoreNotice &, const StoreNotice &) = default;
};

// A message the user reads and dismisses: something that happened to their
// batch or settings that asks for no answer but must not pass in silence.
struct Notice {
  std::string kind; // at most one notice of a kind is shown
  std::string title;
  std::string message;
  friend bool operator==(const Notice &, const Notice &) = default;
};

// What the screen shows beside the batch: open windows and confirmations
// (the page's intents), the copy mark (spreadsheet export) and the notices
// (intake, store, download), each cleared by the user.
struct ScreenNotices {
  bool helpOpen = false;
  bool confirmingReset = false;
  std::optional<CopyMode> copiedColumn;
  // Photos of the last intake that could not be read, for the user to see.
  std::optional<std::string> intakeNotice;
  // The stored batch could not be loaded (and is therefore not being saved).
  std::optional<StoreNotice> storeNotice;
  // The file the last download saved, for the notice that names it, and
  // what the notice says it lacks.
  std::optional<std::filesystem::path> savedDownload;
  std::vector<std::string> downloadNotes;
  // An export waiting for the user's answer to its check.
  std::optional<ExportCheck> exportCheck;
  // What happened to the batch or the settings, oldest first.
  std::vector<Notice> notices;
  // The image detection settings window, while it is open.
  std::optional<DetectionWindow> detectionWindow;
  // The names of the steps Undo and Redo would take; none when disabled.
  std::optional<std::string> undoStep;
  std::optional<std::string> redoStep;
  friend bool operator==(const ScreenNotices &, const ScreenNotices &) = default;
};

// One bit per field or group, so listeners learn what changed in a turn.
// kAllStateFields must name every one.
enum class StateField : std::uint32_t {
  Pool = 1u << 0,
  Lots = 1u << 1,
  Selection = 1u << 2, // with its anchor
  SearchText = 1u << 3,
  Settings = 1u << 4,
  Save = 1u << 5,
  Intake = 1u << 6,
  Export = 1u << 7,
  Screen = 1u << 8,
  StickerScan = 1u << 9,
};
inline constexpr StateField kAllStateFields[] = {
    StateField::Pool,       StateField::Lots,     StateField::Selection,
    StateField::SearchText, StateField::Settings, StateField::Save,
    StateField::Intake,     StateField::Export,   StateField::Screen,
    StateField::StickerScan,
};

// The batch (pool, lots, the open pair of pool clicks, the search text) and
// the screen's status about it. Owned by the UI thread; nothing else touches it.
//
// The lists change only through updatePool / updateLots. Updates are applied
// strictly in request order, each to the result of the one before; an update
// requested while another is being applied (from a listener or from inside a
// change) waits its turn instead of nesting. Every applied update counts as a
// change, even when the list comes out the same.
class BatchState {
public:
  using PoolChange = std::function<void(std::vector<PoolImage> &)>;
  using LotsChange = std::function<void(std::vector<Lot> &)>;
  using BatchChange = std::function<void(std::vector<PoolImage> &, std::vector<Lot> &)>;
  using Listener = std::function<void(StateField)>;

  BatchState() = default;
  BatchState(const BatchState &) = delete;
  BatchState &operator=(const BatchState &) = delete;

  // Listeners hear of every change, after it is applied. They live as long
  // as the state.
  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

  void updatePool(PoolChange change);
  void updateLots(LotsChange change);
  // Changes both lists in one update, announced as Pool and then Lots once
  // both are changed: photos moving between the pool and the lots are never
  // seen by a listener (the store's saves) in neither list or in both.
  void updateBatch(BatchChange change);
  // Changes the lot with `id` alone, in place (nothing when there is none):
  // announced as Lots like updateLots, and remembered as touching that lot
  // only, so a listener keeping its own copy (the store's saves) compares it
  // alone instead of every lot.
  void updateLot(std::string id, std::function<void(Lot &)> change);

  // Counters of the changes of each list, for lotsTouchedSince.
  std::uint64_t poolRevision() const { return poolRevision_; }
  std::uint64_t lotsRevision() const { return lotsRevisionBase_ + lotJournal_.size(); }
  // The ids of the lots changed since `revision` (a lotsRevision()), when
  // every change since was an updateLot; nullopt when one was not, or it is
  // too long ago to tell.
  std::optional<std::vector<std::string>> lotsTouchedSince(std::uint64_t revision) const;

  const std::vector<PoolImage> &pool() const { return pool_; }
  const std::vector<Lot> &lots() const { return lots_; }
  const std::set<std::string> &selection() const { return selection_; }
  std::optional<std::size_t> anchorIndex() const { return anchorIndex_; }
  const std::string &searchText() const { return searchText_; }
  const AppSettings &settings() const { return settings_; }
  const SaveStatus &saveStatus() const { return save_; }
  const IntakeStatus &intakeStatus() const { return intake_; }
  const ExportStatus &exportStatus() const { return export_; }
  const ScreenNotices &screen() const { return screen_; }
  const StickerScanStatus &stickerScan() const { return stickerScan_; }

  // Plain assignments; each one is announced, even when the value is unchanged
  // (the screen redraws), like an update.
  void setSelection(std::set<std::string> value, std::optional<std::size_t> anchor);
  void setSearchText(std::string value);
  void setSettings(AppSettings value);
  void setSaveStatus(SaveStatus value);
  void setIntakeStatus(IntakeStatus value);
  void setExportStatus(ExportStatus value);
  void setScreen(ScreenNotices value);
  void setStickerScan(StickerScanStatus value);

private:
  void announce(StateField field);
  void drain();

  struct Request {
    PoolChange pool;
    LotsChange lots;
    std::optional<std::string> lotId; // an updateLot's
    BatchChange batch = nullptr;
  };
  void noteLotsChanged(std::optional<std::string> lotId);
  std::deque<Request> queue_;
  bool applying_ = false;

  std::vector<Listener> listeners_;

  std::vector<PoolImage> pool_;
  std::vector<Lot> lots_;
  std::uint64_t poolRevision_ = 0;
  // The last lots changes: the lot an updateLot changed, nullopt for any
  // other change. The oldest go past kLotJournal entries.
  static constexpr std::size_t kLotJournal = 1024;
  std::deque<std::optional<std::string>> lotJournal_;
  std::uint64_t lotsRevisionBase_ = 0;
  std::set<std::string> selection_;
  std::optional<std::size_t> anchorIndex_;
  std::string searchText_;
  AppSettings settings_;
  SaveStatus save_;
  IntakeStatus intake_;
  ExportStatus export_;
  ScreenNotices screen_;
  StickerScanStatus stickerScan_;
};

// Reads the screen flags, lets `change` alter them, sets them back.
template <typename Change> void changeScreen(BatchState &state, Change change) {
  ScreenNotices screen = state.screen();
  change(screen);
  state.setScreen(std::move(screen));
}

// Shows `notice` in place of any shown notice of its kind.
void showNotice(BatchState &state, Notice notice);
// Takes away the notice of `kind`, if one is shown.
void dismissNotice(BatchState &state, const std::string &kind);

// The pool photos whose name contains `searchText`, both lower-cased, in
// pool order; the whole pool when the text is empty.
std::vector<const PoolImage *> filteredPool(const std::vector<PoolImage> &pool,
                                            const std::string &searchText);

} // namespace gavelry
