#pragma once

#include "base/result.h"

#include <cstddef>
#include <functional>

namespace gavelry {

// Completes one item's work: an ok Status, or the failure. Call it
// exactly once, on the UI thread; it may be called before `work` returns.
using TaskDone = std::function<void(Status)>;

// Starts the work on item `index`. Called on the UI thread.
using TaskWork = std::function<void(std::size_t index, TaskDone done)>;

// Works items 0..count-1 with at most `limit` in flight, as min(limit, count)
// workers interleaved on the UI thread (no threads here). Items start in
// index order; each further item starts as soon as a worker has finished its
// previous one. `progress` (may be empty) runs after each item that
// succeeded, in order of completion.
//
// `finished` runs once: ok when every worker has ended, or with the
// first failure as soon as it happens. A worker whose item fails ends there;
// the others go on through the remaining items and their progress is still
// called, but later failures are dropped. The run keeps its own state alive
// until its last worker ends, so callers may let go of everything after
// `finished`.
//
// With count 0 or limit < 1 nothing is worked and `finished` runs ok
// before this returns. It may also run before this returns when the work
// completes synchronously. UI thread only.
void runWithLimit(std::size_t count, int limit, TaskWork work, std::function<void()> progress,
                  std::function<void(Status)> finished);

} // namespace gavelry
