#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gavelry {

// How long a request may wait, and how much of an answer is read.
struct HttpLimits {
  // Connecting, TLS included.
  std::chrono::seconds connect{30};
  // A connected request that has sent and received nothing for this long
  // is given up; one that keeps receiving, however slowly, is not.
  std::chrono::seconds idle{120};
  // A larger answer body fails the request instead of filling memory.
  std::size_t maxAnswerBytes = std::size_t{4} * 1024 * 1024;
  // The whole request, however lively: a peer that drips bytes, or sends
  // interim answers ("102 Processing"), for ever is given up here.
  std::chrono::milliseconds total{300'000};

  friend bool operator==(const HttpLimits &, const HttpLimits &) = default;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Writes the body; called once, on the thread the transport sends from, so
  // a large body (a lot's photos) is not written on the UI thread.
  std::function<std::string()> body;
};

// An answer whose headers are larger than this is refused
// (ErrorKind::kHeadersTooLarge).
inline constexpr std::size_t kMaxAnswerHeaderBytes = std::size_t{64} * 1024;

// An answer of any status, with its whole body.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

// The core's only way onto the network. The host gives it the libcurl
// transport; tests give it a fake.
class HttpTransport {
public:
  // Runs once on the UI thread: the answer, or the failure in the
  // transport's own words (no connection, no answer, answer too large).
  using Done = std::function<void(Result<HttpAnswer>)>;

  virtual ~HttpTransport() = default;

  // Sends a POST and returns at once; the network work happens elsewhere.
  // UI thread only. A transport destroyed with requests in flight drops them
  // without calling their `done`.
  virtual void post(HttpRequest request, const HttpLimits &limits, Done done) = 0;
};

} // namespace gavelry
