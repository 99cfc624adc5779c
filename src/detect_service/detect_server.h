#pragma once

#include "base/event_loop.h"
#include "base/result.h"
#include "base/task_limiter.h"
#include "model_server/model_call.h"
#include "detect_service/connection_closer.h"
#include "model_server/secret_mask.h"
#include "detect_service/service_options.h"
#include "detect_service/service_reply.h"
#include "detection/http_transport.h"

#include <libsoup/soup.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace gavelry {

// The HTTP side of gavelry-detect: POST /api/generate-lot-details on a
// SoupServer, each lot one Chat Completions call through `transport`, at most
// `maxConcurrent` at once. Requests wait paused while their call runs, so
// one thread serves every client. Every answer closes its connection.
//
// Deadlines: a client has `clientTimeout` for a request's headers (from
// connecting) and again for its body, else its connection is closed; a lot
// read whole is answered within `backendTimeout`: 503 with Retry-After if it
// is still waiting its turn then, 504 if its model call is still running.
// Refusals (404, 405, 401, 413) are answered on the headers, without
// reading the body. Main-loop thread only.
class DetectServer {
public:
  // REQUIRES: `transport` and `loop` outlive the server; the transport
  // delivers its answers on `loop`, the GLib main loop's thread.
  DetectServer(const ServiceOptions &options, std::string instructions, HttpTransport &transport,
               EventLoop &loop);
  DetectServer(const DetectServer &) = delete;
  DetectServer &operator=(const DetectServer &) = delete;
  ~DetectServer();

  // Starts listening; the address served, or why not.
  Result<std::string> listen();

private:
  struct Exchange;
  struct Call;

  static gboolean onIncoming(GSocketService *service, GSocketConnection *connection,
                             GObject *source, gpointer self);
  static void onStarted(SoupServer *server, SoupServerMessage *message, gpointer self);
  static void onEarly(SoupServer *server, SoupServerMessage *message, const char *path,
                      GHashTable *query, gpointer self);
  static void onChunk(SoupServerMessage *message, GBytes *chunk, gpointer self);
  static void onRequest(SoupServer *server, SoupServerMessage *message, const char *path,
                        GHashTable *query, gpointer self);
  void checkHeaders(SoupServerMessage *message, std::string_view path, Exchange &exchange);
  void handle(SoupServerMessage *message);
  void start(const std::shared_ptr<Call> &call, TaskLimiter::Done done);
  void tooLate(Call &call);
  void answer(Call &call, const ServiceReply &reply);
  void refuse(SoupServerMessage *message, const ServiceReply &reply);
  void respond(SoupServerMessage *message, const ServiceReply &reply) const;
  bool authorised(SoupServerMessage *message) const;
  std::chrono::seconds untilATurnFrees() const;
  void log(const std::string &line) const;

  ServiceOptions options_;
  ModelServer model_;
  HttpTransport &transport_;
  EventLoop &loop_;
  SecretMask mask_;
  TaskLimiter limiter_;
  std::set<std::shared_ptr<Call>> running_; // lots in their model call
  ConnectionCloser closer_;
  SoupServer *server_ = nullptr;
  GSocketService *listener_ = nullptr; // accepts connections for server_
};

} // namespace gavelry
