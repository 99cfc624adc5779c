#pragma once

#include "base/event_loop.h"
#include "base/mutex.h"
#include "detection/http_transport.h"

#include <curl/curl.h>

#include <memory>
#include <thread>
#include <vector>

namespace gavelry {

// HTTP over libcurl on a thread of its own (one multi handle, so requests run
// side by side and reuse connections); answers come back through the loop.
//
// Only http:// and https:// are spoken, redirects are not followed, and TLS
// certificates are always verified against the system's trust store.
// Loopback addresses never go through a proxy.
class CurlTransport final : public HttpTransport {
public:
  // REQUIRES: `loop` outlives the transport.
  explicit CurlTransport(EventLoop &loop);
  CurlTransport(const CurlTransport &) = delete;
  CurlTransport &operator=(const CurlTransport &) = delete;
  // Aborts the requests in flight; their `done` never runs.
  ~CurlTransport() override;

  void post(HttpRequest request, const HttpLimits &limits, Done done) override;

private:
  struct Transfer;
  void run();

  EventLoop &loop_;
  CURLM *multi_ = nullptr; // used by thread_, and by post() to wake it
  Mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_; // last: starts once the rest is ready
};

} // namespace gavelry
