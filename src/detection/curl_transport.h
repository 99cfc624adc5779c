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
  // curl's callbacks for the sockets it opens and closes.
  static int socketOpened(void *self, curl_socket_t socket, curlsocktype purpose);
  static int closeSocket(void *self, curl_socket_t socket);
  bool opened(curl_socket_t socket) const;
  // The open socket bound to this local port; CURL_SOCKET_BAD when none is.
  curl_socket_t socketOnPort(long port) const;

  EventLoop &loop_;
  CURLM *multi_ = nullptr; // used by thread_, and by post() to wake it
  Mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The sockets curl has open for the requests (kept connections too), so
  // that bytes arriving on them count before curl passes any on. Used by
  // thread_, then by the destructor once it has ended.
  std::vector<curl_socket_t> sockets_;
  std::thread thread_; // last: starts once the rest is ready
};

} // namespace gavelry
