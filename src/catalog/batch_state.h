#pragma once

#include "catalog/records.h"

#include <cstddef>
#include <cstdint>
#include <deque>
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

// One bit per field, so listeners learn what changed in a turn.
enum class StateField : std::uint32_t {
  Pool = 1u << 0,
  Lots = 1u << 1,
  Selection = 1u << 2,
  AnchorIndex = 1u << 3,
  SearchText = 1u << 4,
  Settings = 1u << 5,
  CopiedColumn = 1u << 6,
  IsLoaded = 1u << 7,
  IsSaving = 1u << 8,
  ConfirmingReset = 1u << 9,
  IsExporting = 1u << 10,
  ExportError = 1u << 11,
  ExportPhase = 1u << 12,
  ExportPercent = 1u << 13,
  ExportMessage = 1u << 14,
  IntakeBusy = 1u << 15,
  IntakeProgress = 1u << 16,
  HelpOpen = 1u << 17,
  IntakeNotice = 1u << 18,
  StoreNotice = 1u << 19,
};

// The state of the main screen: the batch (pool and lots) and everything the
// screen shows about it. Owned by the UI thread; nothing else touches it.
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
  using Listener = std::function<void(StateField)>;

  BatchState() = default;
  BatchState(const BatchState &) = delete;
  BatchState &operator=(const BatchState &) = delete;

  // Listeners hear of every change, after it is applied. They live as long
  // as the state.
  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

  void updatePool(PoolChange change);
  void updateLots(LotsChange change);

  const std::vector<PoolImage> &pool() const { return pool_; }
  const std::vector<Lot> &lots() const { return lots_; }
  const std::set<std::string> &selection() const { return selection_; }
  std::optional<std::size_t> anchorIndex() const { return anchorIndex_; }
  const std::string &searchText() const { return searchText_; }
  const AppSettings &settings() const { return settings_; }
  std::optional<CopyMode> copiedColumn() const { return copiedColumn_; }
  bool isLoaded() const { return isLoaded_; }
  bool isSaving() const { return isSaving_; }
  bool confirmingReset() const { return confirmingReset_; }
  bool isExporting() const { return isExporting_; }
  const std::optional<std::string> &exportError() const { return exportError_; }
  ExportPhase exportPhase() const { return exportPhase_; }
  int exportPercent() const { return exportPercent_; }
  const std::string &exportMessage() const { return exportMessage_; }
  bool intakeBusy() const { return intakeBusy_; }
  IntakeProgress intakeProgress() const { return intakeProgress_; }
  bool helpOpen() const { return helpOpen_; }
  // Photos of the last intake that could not be read, for the user to see.
  const std::optional<std::string> &intakeNotice() const { return intakeNotice_; }
  // The stored batch could not be loaded (and is therefore not being saved).
  const std::optional<std::string> &storeNotice() const { return storeNotice_; }

  // Plain assignments; each one is announced, even when the value is unchanged
  // (the screen redraws), like an update.
  void setSelection(std::set<std::string> value, std::optional<std::size_t> anchor);
  void setSearchText(std::string value);
  void setSettings(AppSettings value);
  void setCopiedColumn(std::optional<CopyMode> value);
  void setIsLoaded(bool value);
  void setIsSaving(bool value);
  void setConfirmingReset(bool value);
  void setIsExporting(bool value);
  void setExportError(std::optional<std::string> value);
  void setExportProgress(ExportPhase phase, int percent, std::string message);
  void setIntake(bool busy, IntakeProgress progress);
  void setHelpOpen(bool value);
  void setIntakeNotice(std::optional<std::string> value);
  void setStoreNotice(std::optional<std::string> value);

private:
  void announce(StateField field);
  void drain();

  struct Request {
    PoolChange pool;
    LotsChange lots;
  };
  std::deque<Request> queue_;
  bool applying_ = false;

  std::vector<Listener> listeners_;

  std::vector<PoolImage> pool_;
  std::vector<Lot> lots_;
  std::set<std::string> selection_;
  std::optional<std::size_t> anchorIndex_;
  std::string searchText_;
  AppSettings settings_;
  std::optional<CopyMode> copiedColumn_;
  bool isLoaded_ = false;
  bool isSaving_ = false;
  bool confirmingReset_ = false;
  bool isExporting_ = false;
  std::optional<std::string> exportError_;
  ExportPhase exportPhase_ = ExportPhase::None;
  int exportPercent_ = 0;
  std::string exportMessage_;
  bool intakeBusy_ = false;
  IntakeProgress intakeProgress_;
  bool helpOpen_ = false;
  std::optional<std::string> intakeNotice_;
  std::optional<std::string> storeNotice_;
};

// The pool photos whose name contains `searchText`, both lower-cased, in
// pool order; the whole pool when the text is empty.
std::vector<const PoolImage *> filteredPool(const std::vector<PoolImage> &pool,
                                            const std::string &searchText);

} // namespace gavelry
