/*
 * Keeps one object per connected signal handler, so destroying that object detaches the handler.
 * `connect` appends to a list, and `disconnectAll`, which the destructor also runs, empties it
 * from the end; calling it again does nothing.
 */
#include "host/signal_connections.h"

namespace gavelry {

// One handler, disconnected on destruction unless its instance is gone.
class SignalConnections::Connection {
public:
  Connection(gpointer instance, const char *signal, GCallback handler, gpointer data)
      : id_(g_signal_connect(instance, signal, handler, data)) {
    g_weak_ref_init(&instance_, instance);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() {
    // The weak reference gives null once the instance is finalized. Otherwise it gives a strong
    // reference, which keeps the instance alive through the disconnect and is released after it.
    if (gpointer instance = g_weak_ref_get(&instance_)) {
      g_signal_handler_disconnect(instance, id_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&instance_);
  }

private:
  gulong id_;
  GWeakRef instance_;
};

SignalConnections::SignalConnections() = default;

SignalConnections::~SignalConnections() {
  disconnectAll();
}

void SignalConnections::connect(gpointer instance, const char *signal, GCallback handler,
                                gpointer data) {
  connections_.push_back(std::make_unique<Connection>(instance, signal, handler, data));
}

void SignalConnections::disconnectAll() {
  // Newest first, the reverse of connecting.
  while (!connections_.empty())
    connections_.pop_back();
}

} // namespace gavelry
