#pragma once

#include "base/event_loop.h"
#include "base/result.h"
#include "base/task_limiter.h"
#include "detect_service/chat_request.h"
#include "detect_service/service_options.h"
#include "detection/http_transport.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace gavelry {

// The HTTP side of gavelry-detect: POST /api/generate-lot-details on a
// SoupServer, each lot one Chat Completions call through `transport`, at most
// `maxConcurrent` at once. Requests wait paused while their call runs, so
// one thread serves every client. Main-loop thread only.
class DetectServer {
public:
  // REQUIRES: `loop` and `transport` outlive the server; the transport
  // delivers its answers on `loop`, the GLib main loop's thread.
  DetectServer(const ServiceOptions &options, std::string instructions, HttpTransport &transport);
  DetectServer(const DetectServer &) = delete;
  DetectServer &operator=(const DetectServer &) = delete;
  ~DetectServer();

  // Starts listening; the address served, or why not.
  Result<std::string> listen();

private:
  struct Call;

  static void onEarly(SoupServer *server, SoupServerMessage *message, const char *path,
                      GHashTable *query, gpointer self);
  static void onRequest(SoupServer *server, SoupServerMessage *message, const char *path,
                        GHashTable *query, gpointer self);
  void handle(SoupServerMessage *message);
  void start(const std::shared_ptr<Call> &call, TaskLimiter::Done done);
  bool authorised(SoupServerMessage *message) const;

  ServiceOptions options_;
  ChatRequestSettings chat_;
  std::string chatUrl_;
  HttpTransport &transport_;
  HttpLimits limits_;
  TaskLimiter limiter_;
  SoupServer *server_ = nullptr;
};

} // namespace gavelry
