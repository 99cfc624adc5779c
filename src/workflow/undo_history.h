#pragma once

#include "catalog/batch_state.h"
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

// One lot as a step found it and left it; absent before a lot was made,
// absent after it was deleted. The index is its place in the list.
struct LotDelta {
  std::string id;
  std::optional<Lot> before;
  std::size_t beforeIndex = 0;
  std::optional<Lot> after;
  std::size_t afterIndex = 0;
  friend bool operator==(const LotDelta &, const LotDelta &) = default;
};

// A photo that entered or left the pool in a step, with its place there.
struct PoolDelta {
  PoolImage image;
  std::optional<std::size_t> beforeIndex;
  std::optional<std::size_t> afterIndex;
  friend bool operator==(const PoolDelta &, const PoolDelta &) = default;
};

// One change to the batch, named as the Undo button says it ("Delete Lot
// 12"), holding only the lots and pool photos it touched.
struct BatchStep {
  std::string name;
  std::vector<LotDelta> lots;
  std::vector<PoolDelta> pool;
  bool empty() const { return lots.empty() && pool.empty(); }
  friend bool operator==(const BatchStep &, const BatchStep &) = default;
};

// The batch's lists at one moment.
struct BatchLists {
  std::vector<PoolImage> pool;
  std::vector<Lot> lots;
  friend bool operator==(const BatchLists &, const BatchLists &) = default;
};

// What changed from `before` to `after`.
BatchStep diffBatch(std::string name, const BatchLists &before, const BatchLists &after);

enum class StepDirection { Undo, Redo };

// Takes the step back (Undo) or again (Redo) on the batch as it is now,
// which may have changed since: a lot the step edited that is gone stays
// gone, photos and lots added since stay, and no photo is ever dropped
// except the ones the step itself added or removed.
void applyStep(const BatchStep &step, StepDirection direction, BatchLists &batch);

// The batch's undo and redo steps for the program's run. UI thread only.
class UndoHistory {
public:
  static constexpr std::size_t kMaxSteps = 200;
  // A run of typing in one field is one step while the keys come closer
  // together than this.
  static constexpr std::int64_t kTypingPauseMillis = 1000;

  explicit UndoHistory(BatchState &state) : state_(state) {}
  UndoHistory(const UndoHistory &) = delete;
  UndoHistory &operator=(const UndoHistory &) = delete;

  // Runs `change`, which must complete in this turn, and keeps what it did
  // to the lists as one step named `name`; nothing is kept if it changed
  // nothing. A new step ends the redo steps.
  void record(const std::string &name, const std::function<void()> &change);

  // As record, for a change to the fields of one lot only: only that lot is
  // compared, however big the batch. A change with a `runKey` (the lot's
  // field) joins the last step when that step is its key's own (made or
  // joined by a change with that key: one that changed nothing makes none),
  // came less than a typing pause ago and no other step or undo came between.
  void recordLotEdit(const std::string &lotId, const std::string &name,
                     const std::function<void()> &change, const std::string &runKey = {},
                     std::int64_t nowMillis = 0);

  // Renames the last step, for a name known only once it is done.
  void renameLast(std::string name);

  // Closes the open run of typing, so the next change is a step of its own.
  void closeRun() { runOpen_ = false; }

  // Take the last step back, or the last undone step again; false when there
  // is none. Each is a change of the lists like any other (and so saved).
  bool undo();
  bool redo();

  // Whether the step undo() (or redo()) would take puts photos back into the
  // batch that the step took out of it (a reset, photos removed from the
  // batch): the saved lists may name them no more.
  bool bringsBackPhotos(StepDirection direction) const;

  std::optional<std::string> undoName() const;
  std::optional<std::string> redoName() const;

  // The photo store keys every step refers to, before or after, so that
  // bytes an undo or redo may bring back are kept.
  std::set<std::string> photoKeys() const;

  // Listeners hear when the names above may have changed.
  void onChange(std::function<void()> listener) { listener_ = std::move(listener); }

private:
  BatchLists lists() const { return {state_.pool(), state_.lots()}; }
  void apply(const BatchStep &step, StepDirection direction);
  void keep(BatchStep step, const std::string &runKey, std::int64_t nowMillis);
  BatchLists lotOnly(const std::string &lotId) const;
  void changed();

  BatchState &state_;
  std::deque<BatchStep> done_;
  std::vector<BatchStep> undone_;
  std::string runKey_;
  std::int64_t runMillis_ = 0;
  bool runOpen_ = false;
  std::function<void()> listener_;
};

// How a step is named after a lot: "Delete Lot 12".
std::string lotStepName(const std::string &action, const std::vector<Lot> &lots,
                        const std::string &lotId);

} // namespace gavelry
