/*
 * Checks that SignalConnections ends GObject signal handlers together with itself, using
 * GCancellable because a test can fire its "cancelled" signal at will.
 */
#include "host/signal_connections.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace gavelry {
namespace {

void count(GCancellable *, gpointer calls) {
  ++*static_cast<int *>(calls);
}

TEST(SignalConnections, HandlersStopWithTheirOwner) {
  GCancellable *first = g_cancellable_new();
  GCancellable *second = g_cancellable_new();
  int calls = 0;
  {
    SignalConnections signals;
    signals.connect(first, "cancelled", G_CALLBACK(count), &calls);
    signals.connect(second, "cancelled", G_CALLBACK(count), &calls);
    g_cancellable_cancel(first);
    EXPECT_EQ(calls, 1);
  }
  // Fired after the block has destroyed the owner, so the count must stay at the 1 that came from
  // the first object.
  g_cancellable_cancel(second);
  EXPECT_EQ(calls, 1) << "the handler ran after its owner was gone";
  g_object_unref(first);
  g_object_unref(second);
}

TEST(SignalConnections, AnInstanceFinalizedFirstIsSkipped) {
  int calls = 0;
  SignalConnections signals;
  GCancellable *gone = g_cancellable_new();
  signals.connect(gone, "cancelled", G_CALLBACK(count), &calls);
  // Drops the last reference, so the object is finalized while signals still lists it.
  // disconnectAll() must pass over it without touching freed memory and still disconnect the one
  // that lives.
  g_object_unref(gone);
  GCancellable *kept = g_cancellable_new();
  signals.connect(kept, "cancelled", G_CALLBACK(count), &calls);
  signals.disconnectAll();
  g_cancellable_cancel(kept);
  EXPECT_EQ(calls, 0);
  g_object_unref(kept);
}

} // namespace
} // namespace gavelry
