#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace gavelry {

// Signal handlers whose data is their owner (`this`), disconnected together
// when the owner is destroyed, so none runs on a dead object. An instance
// that is finalized first is simply skipped. UI thread only.
class SignalConnections {
public:
  SignalConnections();
  SignalConnections(const SignalConnections &) = delete;
  SignalConnections &operator=(const SignalConnections &) = delete;
  ~SignalConnections();

  void connect(gpointer instance, const char *signal, GCallback handler, gpointer data);
  void disconnectAll();

private:
  class Connection;
  // A GWeakRef stays where it was initialised, hence one allocation each.
  std::vector<std::unique_ptr<Connection>> connections_;
};

} // namespace gavelry
