/*
 * Sends HTTP POST requests through libcurl on one worker thread and hands the results back on an
 * event loop. post() queues a Transfer under the mutex and wakes run(), which prepares it, drives
 * it with curl's multi interface and posts its outcome to loop_. Meanwhile curl calls back into
 * the Transfer to collect the answer and enforce the size and time limits; a callback that stops
 * the transfer sets a flag first, and outcome() turns that flag into the error. sockets_ records
 * the open sockets so that progress() can ask the kernel about bytes curl has not yet reported.
 */
#include "detection/curl_transport.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace gavelry {
namespace {

constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// libcurl's global setup must come before its other calls and is shared by every transport in the
// process. If it throws, the once_flag stays unset, so the next constructor tries again.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

// Uses the largest unit that divides the size exactly, so no rounding creeps into a message:
// 8388608 gives "8 MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string secondsText(std::chrono::seconds time) {
  return std::to_string(time.count()) + (time.count() == 1 ? " second" : " seconds");
}

// "300 seconds", or "7.5 seconds" for a limit that is not whole.
std::string secondsText(std::chrono::milliseconds time) {
  // The cast cuts off any fraction, so the two are equal only for whole seconds: 7500 ms becomes 7
  // s, which differs, and is printed as "7.5 seconds".
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(time);
  if (whole == time) return secondsText(whole);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(time.count()) / 1000.0);
  return text;
}

std::string noConnectionMessage(const HttpLimits &limits) {
  return "The image-detection service did not answer: no connection within " +
         secondsText(limits.connect);
}

std::string silentMessage(const HttpLimits &limits) {
  return "The image-detection service did not answer: nothing was received for " +
         secondsText(limits.idle);
}

std::string overdueMessage(const HttpLimits &limits) {
  return "The image-detection service did not answer: no complete answer within " +
         secondsText(limits.total);
}

std::string tooLargeMessage(const HttpLimits &limits) {
  return "The image-detection service's answer is larger than " + sizeText(limits.maxAnswerBytes) +
         ", so it was not read";
}

std::string headersTooLargeMessage() {
  return "The image-detection service's answer has headers larger than " +
         sizeText(kMaxAnswerHeaderBytes) + ", so it was not read";
}

// The bytes that have arrived on a TCP socket, all of them: header bytes
// count before curl reports a whole header line. Nullopt where the kernel
// does not say.
std::optional<std::uint64_t> bytesArrived(curl_socket_t socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // A kernel with a shorter tcp_info fills in less and lowers `length`. The count is used only if
  // the filled part reaches to the end of that field; otherwise its zero would pass for a real
  // count.
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return info.tcpi_bytes_received;
}

// The port in host byte order, as curl reports it. 0 stands for failure or another address family
// and matches no search, because bytesArrivedNow() looks only for ports above 0.
long localPort(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
  }
  return 0;
}

} // namespace

// One request from queue to outcome. curl keeps raw pointers to this object, its body and its
// error buffer, so it must neither move nor die while its easy handle is in use; hence the deleted
// copies and the unique_ptr that holds it. post() constructs it on the caller's thread, and the
// worker does the rest.
struct CurlTransport::Transfer {
  HttpRequest request;
  HttpLimits limits;
  Done done;
  std::string body;
  CURL *easy = nullptr;
  curl_slist *headers = nullptr;
  std::string answer;
  bool tooLarge = false;
  char error[CURL_ERROR_SIZE] = {};
  // When the request started, for the overall limit, and when bytes last
  // moved either way, for the idle limit.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Initialised from `started`, so it must stay declared after it.
  std::chrono::steady_clock::time_point lastMoved = started;
  curl_off_t sent = 0;
  curl_off_t received = 0;
  bool silent = false;
  bool overdue = false;
  // Bytes of the header block being read (each interim answer has its own),
  // and whether the final one has ended.
  std::size_t headerBytes = 0;
  bool interim = false;
  bool headersDone = false;
  bool headersTooLarge = false;

  // The socket the request's connection reads from (found by its local
  // port: the connection may be one kept from an earlier request), and the
  // bytes that had arrived on it when last looked.
  CurlTransport &transport;
  long socketPort = 0;
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::uint64_t arrived = 0;

  Transfer(CurlTransport &owner, HttpRequest sending, const HttpLimits &limitsFor, Done whenDone)
      : request(std::move(sending)), limits(limitsFor), done(std::move(whenDone)),
        transport(owner) {}
  Transfer(const Transfer &) = delete;
  Transfer &operator=(const Transfer &) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  // Appends a piece of the answer. The test comes before the append, so `answer` never grows past
  // the limit, and an answer of exactly maxAnswerBytes still passes.
  static std::size_t write(char *data, std::size_t size, std::size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    const std::size_t bytes = size * count;
    if (transfer.answer.size() + bytes > transfer.limits.maxAnswerBytes) {
      transfer.tooLarge = true;
      return 0; // stops the transfer with CURLE_WRITE_ERROR
    }
    transfer.answer.append(data, bytes);
    return bytes;
  }

  // curl's own low-speed limit averages over a window of several seconds,
  // so it would give up well after the limit; this counts from the last byte.
  static int progress(void *self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto &transfer = *static_cast<Transfer *>(self);
    const auto now = std::chrono::steady_clock::now();
    // Checked before any movement, so an answer that keeps trickling in is still stopped at the
    // overall limit.
    if (now - transfer.started >= transfer.limits.total) {
      transfer.overdue = true;
      return 1; // stops the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    const std::uint64_t arrived = transfer.bytesArrivedNow();
    // Compared for change, not growth: a kept connection's count includes bytes of earlier
    // requests, and another socket may start lower. A first look at such a connection merely
    // restarts the idle clock.
    if (received != transfer.received || sent != transfer.sent || arrived != transfer.arrived) {
      transfer.received = received;
      transfer.sent = sent;
      transfer.arrived = arrived;
      transfer.lastMoved = now;
      return 0;
    }
    // With an idle limit of 60 s and the last movement at 10 s, calls before 70 s let the transfer
    // go on, and the first one from 70 s on ends it.
    if (now - transfer.lastMoved < transfer.limits.idle) return 0;
    transfer.silent = true;
    return 1; // stops the transfer with CURLE_ABORTED_BY_CALLBACK
  }

  // Bytes arrived on the connection so far; the last count while it is not
  // known.
  std::uint64_t bytesArrivedNow() {
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0)
      return arrived;
    // The socket found last time is kept while the port is the same and the socket is still open.
    // Otherwise it is searched for again, since asking about a closed descriptor could reach
    // whatever has since been given its number.
    if (port != socketPort || !transport.opened(socket)) {
      socketPort = port;
      socket = transport.socketOnPort(port);
    }
    if (socket == CURL_SOCKET_BAD) return arrived;
    return bytesArrived(socket).value_or(arrived);
  }

  // Each header line. An interim answer ("102 Processing") shows the
  // service is at work.
  static std::size_t header(char *data, std::size_t size, std::size_t count, void *self) {
    auto &transfer = *static_cast<Transfer *>(self);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    transfer.lastMoved = std::chrono::steady_clock::now();
    // A status line starts a new block, so the count restarts and each block has the whole
    // allowance to itself. The first digit of the status decides: "HTTP/1.1 102 Processing" is
    // interim, "HTTP/1.1 200 OK" is not.
    if (line.starts_with("HTTP/")) {
      transfer.headerBytes = 0;
      const auto space = line.find(' ');
      transfer.interim = space != std::string_view::npos && line.substr(space + 1, 1) == "1";
    }
    transfer.headerBytes += bytes;
    if (transfer.headerBytes > kMaxAnswerHeaderBytes) {
      transfer.headersTooLarge = true;
      return 0; // stops the transfer with CURLE_WRITE_ERROR
    }
    // A blank line ends a block. Only the final answer's block counts as done, which outcome()
    // needs to interpret CURLE_OUT_OF_MEMORY.
    if ((line == "\r\n" || line == "\n") && !transfer.interim) transfer.headersDone = true;
    return bytes;
  }

  // Sets up the easy handle; false (with `error` set) when curl refuses.
  bool prepare() {
    // The body is built here, on the worker thread, so post() does not wait for it. The clocks are
    // reset afterwards, which keeps time spent queued or building the body out of the limits.
    if (request.body) body = request.body();
    started = lastMoved = std::chrono::steady_clock::now();
    easy = curl_easy_init();
    if (!easy) {
      std::snprintf(error, sizeof error, "libcurl could not start a request");
      return false;
    }
    for (const auto &[name, value] : request.headers) {
      std::string line = name;
      line += ": ";
      line += value;
      // curl copies the text into the list, so `line` may go out of scope; the list itself must
      // last as long as the transfer.
      headers = curl_slist_append(headers, line.c_str());
    }
    // curl would otherwise wait up to a second for "100 Continue" before
    // sending a body of photos.
    headers = curl_slist_append(headers, "Expect:");

    const auto connectMs = std::chrono::milliseconds(limits.connect).count();
    // The chain stops at the first setting curl refuses. POSTFIELDS does not copy, so `body` must
    // stay unchanged until the transfer ends. Redirects are not followed: a 3xx comes back as the
    // answer. NOSIGNAL keeps curl from using signals, which do not suit a worker thread. The
    // socket callbacks get the transport and not this Transfer, because a kept connection outlives
    // its request.
    const bool ok =
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Gavelry") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs)) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progress) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.maxAnswerBytes)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlTransport::socketOpened) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &transport) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransport::closeSocket) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &transport) == CURLE_OK;
    // A refused setting need not fill the error buffer, and run() reports what is in it.
    if (!ok && error[0] == '\0') {
      std::snprintf(error, sizeof error, "libcurl refused the request's settings");
    }
    return ok;
  }

  // Turns curl's result into an answer or an error. The flags are tested before the general codes,
  // because a callback's stop reaches here only as a write error or an abort, which does not tell
  // which limit was hit. Moves `answer` out, so call it once.
  Result<HttpAnswer> outcome(CURLcode code) {
    // libcurl 7.88 reports a single header line over its own cap (100 KiB)
    // as running out of memory.
    if (headersTooLarge || (code == CURLE_OUT_OF_MEMORY && !headersDone)) {
      return Error{headersTooLargeMessage(), ErrorKind::kHeadersTooLarge};
    }
    // An answer that declares its length is refused by curl up front through MAXFILESIZE; one that
    // does not is caught by write() as it grows.
    if (tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      return Error{tooLargeMessage(limits), ErrorKind::kAnswerTooLarge};
    }
    if (overdue) return Error{overdueMessage(limits), ErrorKind::kTimedOut};
    if (silent) return Error{silentMessage(limits), ErrorKind::kTimedOut};
    // The connect timeout is the only one set on the handle, the other limits being kept by
    // progress(), so this code means that no connection was made in time.
    if (code == CURLE_OPERATION_TIMEDOUT)
      return Error{noConnectionMessage(limits), ErrorKind::kTimedOut};
    if (code != CURLE_OK) {
      std::string message = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
      if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
        return Error{std::move(message), ErrorKind::kNoServer};
      }
      if (code == CURLE_PEER_FAILED_VERIFICATION) {
        return Error{std::move(message), ErrorKind::kUntrustedCertificate};
      }
      return Error{std::move(message)};
    }
    // Any HTTP status counts as an answer, 404 and 500 included; judging it is left to the caller.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return HttpAnswer{static_cast<int>(status), std::move(answer)};
  }
};

CurlTransport::CurlTransport(EventLoop &loop) : loop_(loop) {
  initCurl();
  multi_ = curl_multi_init();
  if (!multi_) throw std::runtime_error("libcurl could not start");
  // Started last, because run() uses multi_ at once.
  thread_ = std::thread([this] { run(); });
}

// The flag is set before the wakeup, so the worker sees it as soon as its poll returns. The multi
// handle may be freed only after the join, since run() uses it to the end. Requests still queued
// or running are dropped without their `done` being called.
CurlTransport::~CurlTransport() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  // Requests still waiting in incoming_ never reached the multi handle.
  curl_multi_cleanup(multi_);
}

void CurlTransport::post(HttpRequest request, const HttpLimits &limits, Done done) {
  {
    MutexLock lock(mutex_);
    incoming_.push_back(
        std::make_unique<Transfer>(*this, std::move(request), limits, std::move(done)));
  }
  // curl_multi_wakeup may be called from another thread. If the worker is not polling yet, its
  // next poll returns at once, so a request queued in between does not wait out the timeout.
  curl_multi_wakeup(multi_);
}

// curl calls this for each new socket before connecting it. There is no port to record yet, so
// socketOnPort() asks for it later. sockets_ has no lock: it is used on the worker thread, and by
// the destructor's cleanup only after the join.
int CurlTransport::socketOpened(void *self, curl_socket_t socket, curlsocktype) {
  auto &sockets = static_cast<CurlTransport *>(self)->sockets_;
  if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end()) sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int CurlTransport::closeSocket(void *self, curl_socket_t socket) {
  auto &sockets = static_cast<CurlTransport *>(self)->sockets_;
  // Forgotten before it is closed, since the system may hand the same number out again straight
  // away.
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  return close(socket);
}

bool CurlTransport::opened(curl_socket_t socket) const {
  return std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end();
}

curl_socket_t CurlTransport::socketOnPort(long port) const {
  const auto found = std::find_if(sockets_.begin(), sockets_.end(), [port](curl_socket_t socket) {
    return localPort(socket) == port;
  });
  return found == sockets_.end() ? CURL_SOCKET_BAD : *found;
}

void CurlTransport::run() {
  // Keyed by easy handle, because that is what curl's completion messages carry. The map owns the
  // running transfers.
  std::map<CURL *, std::unique_ptr<Transfer>> active;
  const auto deliver = [this](Transfer &transfer, Result<HttpAnswer> result) {
    // `done` runs on the event loop, not on this thread. Both it and the result are moved into the
    // task, so the Transfer can be destroyed right after.
    loop_.post([done = std::move(transfer.done), result = std::move(result)] { done(result); });
  };

  for (;;) {
    std::vector<std::unique_ptr<Transfer>> added;
    {
      MutexLock lock(mutex_);
      if (stopping_) break;
      // Swapping keeps the lock short: requests are prepared and driven without it, so post()
      // never waits for the network.
      added.swap(incoming_);
    }
    for (auto &transfer : added) {
      if (!transfer->prepare() || curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
        deliver(*transfer, Error{transfer->error[0] != '\0' ? transfer->error
                                                            : "libcurl could not start a request"});
        continue;
      }
      // Read before the move below, which empties `transfer`.
      CURL *easy = transfer->easy;
      active.emplace(easy, std::move(transfer));
    }

    int running = 0;
    // Runs the transfers and their callbacks. The poll below waits at most 1000 ms, so this comes
    // round about once a second even when nothing arrives, which is what lets progress() notice a
    // silent or overdue request.
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Takes the Transfer out of the map but keeps it alive to the end of this pass, so its easy
      // handle is cleaned up only after it has left the multi handle.
      auto node = active.extract(message->easy_handle);
      // Copied first, because the message is no longer valid once the handle is removed.
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi_, message->easy_handle);
      if (!node.empty()) deliver(*node.mapped(), node.mapped()->outcome(code));
    }
    // Returns early for curl's own timers and for post()'s wakeup.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  // The handles must leave the multi handle before `active` is destroyed on return, as each
  // Transfer then cleans up its own.
  for (auto &[easy, transfer] : active)
    curl_multi_remove_handle(multi_, easy);
}

} // namespace gavelry
