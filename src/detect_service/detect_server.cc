#include "detect_service/detect_server.h"

#include "detect_service/client_token.h"
#include "detect_service/lot_request.h"
#include "detect_service/service_reply.h"
#include "detect_service/sticker_reply.h"
#include "detect_service/sticker_request.h"
#include "detection/detection_client.h"
#include "detection/lot_stickers_api.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace gavelry {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kExchangeKey = "gavelry-detect-exchange";

std::chrono::seconds wholeSeconds(Clock::duration time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time);
}

std::chrono::seconds secondsUp(Clock::duration time) {
  return std::chrono::ceil<std::chrono::seconds>(time);
}

constexpr gint kListenBacklog = 1024;

// A lot whose turn comes with less time left than this is past its deadline.
constexpr std::chrono::seconds kShortestCall{1};

ServiceReply tooLargeReply() {
  return failureReply(413, "too_large", "The request is larger than 64 MiB");
}

} // namespace

// One request, from its first byte until its body is read or its connection
// taken; kept on its message, so it goes when the message does.
struct DetectServer::Exchange {
  EventLoop &loop;
  EventLoop::TimerId timer = 0; // the client's time for the headers, then the body
  // Kept by the service rather than libsoup, so that one over the limit is
  // refused rather than held.
  std::string body;

  explicit Exchange(EventLoop &eventLoop) : loop(eventLoop) {}
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;
  ~Exchange() { stopTimer(); }

  void stopTimer() {
    if (timer) loop.cancelTimer(std::exchange(timer, 0));
  }

  static Exchange *of(SoupServerMessage *message) {
    return static_cast<Exchange *>(g_object_get_data(G_OBJECT(message), kExchangeKey));
  }
};

// One lot read whole, waiting for or in its model call; holds its paused message.
struct DetectServer::Call {
  SoupServerMessage *message;
  // Shared with the request's body writer on the transport's thread, which
  // must not hold the message.
  std::shared_ptr<std::vector<std::string>> photos;
  std::size_t photoCount;
  Clock::time_point received = Clock::now();
  Clock::time_point deadline;
  EventLoop::TimerId waitLimit = 0; // while it waits its turn
  bool answered = false;
  bool stickers = false; // read-lot-stickers rather than lot details

  Call(SoupServerMessage *paused, std::vector<std::string> lotPhotos, std::chrono::seconds time)
      : message(SOUP_SERVER_MESSAGE(g_object_ref(paused))),
        photos(std::make_shared<std::vector<std::string>>(std::move(lotPhotos))),
        photoCount(photos->size()), deadline(received + time) {}
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
  ~Call() { g_object_unref(message); }
};

DetectServer::DetectServer(const ServiceOptions &options, std::string instructions,
                           HttpTransport &transport, EventLoop &loop)
    : options_(options),
      model_{options.backendUrl, options.apiKey,
             {options.model, std::move(instructions), options.askForJson}},
      transport_(transport), loop_(loop),
      mask_(options.apiKey.value_or("")),
      limiter_(static_cast<std::size_t>(options.maxConcurrent)) {}

DetectServer::~DetectServer() {
  if (listener_) {
    g_socket_service_stop(listener_);
    g_socket_listener_close(G_SOCKET_LISTENER(listener_));
    g_object_unref(listener_);
  }
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

Result<std::string> DetectServer::listen() {
  server_ =
      SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "gavelry-detect ", nullptr));
  g_signal_connect(server_, "request-started", G_CALLBACK(&DetectServer::onStarted), this);
  soup_server_add_early_handler(server_, nullptr, &DetectServer::onEarly, this, nullptr);
  soup_server_add_handler(server_, nullptr, &DetectServer::onRequest, this, nullptr);

  const std::string &host = options_.listenHost;
  GInetAddress *address = host == "localhost" ? g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)
                                              : g_inet_address_new_from_string(host.c_str());
  if (!address) return Error{"--listen: \"" + host + "\" is not an IP address"};
  GSocketAddress *where = g_inet_socket_address_new(address, options_.listenPort);
  GError *error = nullptr;
  GSocket *socket = g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, &error);
  g_object_unref(address);
  // The service accepts connections itself and hands each to libsoup:
  // libsoup 3.2's own listener never notices a client closing a kept-alive
  // connection (which stays half-closed, holding a descriptor, for good),
  // leaks about 4 kB with one connection in ten, and queues only 10
  // connections, so that a burst of clients waits a second or more for its
  // connections to be retried.
  bool listening = socket && g_socket_bind(socket, where, TRUE, &error);
  if (listening) {
    g_socket_set_listen_backlog(socket, kListenBacklog);
    listener_ = g_socket_service_new();
    listening = g_socket_listen(socket, &error) &&
                g_socket_listener_add_socket(G_SOCKET_LISTENER(listener_), socket, nullptr, &error);
  }
  g_object_unref(where);
  if (socket) g_object_unref(socket);
  if (!listening) {
    Error failure{"Cannot listen on " + host + ":" + std::to_string(options_.listenPort) + ": " +
                  (error ? error->message : "unknown error")};
    if (error) g_error_free(error);
    return failure;
  }
  g_signal_connect(listener_, "incoming", G_CALLBACK(&DetectServer::onIncoming), this);
  g_socket_service_start(listener_);
  const bool bracket = host.find(':') != std::string::npos;
  return "http://" + (bracket ? "[" + host + "]" : host) + ":" +
         std::to_string(options_.listenPort);
}

gboolean DetectServer::onIncoming(GSocketService *, GSocketConnection *connection, GObject *,
                                  gpointer self) {
  auto &server = *static_cast<DetectServer *>(self);
  GSocketAddress *local = g_socket_connection_get_local_address(connection, nullptr);
  GSocketAddress *remote = g_socket_connection_get_remote_address(connection, nullptr);
  GError *error = nullptr;
  if (!soup_server_accept_iostream(server.server_, G_IO_STREAM(connection), local, remote,
                                   &error)) {
    server.log(std::string("could not take a connection: ") + error->message);
    g_error_free(error);
  }
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  return TRUE;
}

bool DetectServer::authorised(SoupServerMessage *message) const {
  if (!options_.token) return true;
  const char *header = soup_message_headers_get_one(
      soup_server_message_get_request_headers(message), "Authorization");
  return carriesBearerToken(header ? header : "", *options_.token);
}

void DetectServer::log(const std::string &line) const {
  std::fprintf(stderr, "gavelry-detect: %s\n", mask_.apply(line).c_str());
}

// Every answer closes its connection, so that each carries one request:
// its whole life is bounded by the client's time for the request and the
// lot's deadline, and none waits idle for a next request.
void DetectServer::respond(SoupServerMessage *message, const ServiceReply &reply) const {
  const std::string text =
      mask_.applyToTexts(reply.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Connection", "close");
  if (reply.retryAfter.count() > 0) {
    soup_message_headers_replace(headers, "Retry-After",
                                 std::to_string(reply.retryAfter.count()).c_str());
  }
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
}

// Answers on the connection taken from libsoup, so that nothing more of the
// request is read or kept. `message` must not be used after.
void DetectServer::refuse(SoupServerMessage *message, const ServiceReply &reply) {
  log("refused a request: " + std::to_string(reply.status) + " " +
      reply.body.value("error", std::string()));
  const std::string text =
      mask_.applyToTexts(reply.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  closer_.close(message, closingAnswerText(reply.status, text));
}

// From the connection's start: the client's time for the headers.
void DetectServer::onStarted(SoupServer *, SoupServerMessage *message, gpointer self) {
  auto &server = *static_cast<DetectServer *>(self);
  auto exchange = std::make_unique<Exchange>(server.loop_);
  exchange->timer = server.loop_.startTimer(server.options_.clientTimeout, [&server, message] {
    Exchange::of(message)->timer = 0;
    server.log("closed a connection that sent no whole request headers within " +
               secondsText(server.options_.clientTimeout));
    server.closer_.close(message, {});
  });
  g_object_set_data_full(G_OBJECT(message), kExchangeKey, exchange.release(), [](gpointer data) {
    std::default_delete<Exchange>()(static_cast<Exchange *>(data));
  });
}

// After the headers, before the body: what can be refused is refused here,
// so its body is never read.
void DetectServer::onEarly(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                           gpointer self) {
  auto &server = *static_cast<DetectServer *>(self);
  Exchange *exchange = Exchange::of(message);
  if (!exchange) return; // not one of ours: libsoup answers it
  exchange->stopTimer();
  server.checkHeaders(message, path, *exchange);
}

void DetectServer::checkHeaders(SoupServerMessage *message, std::string_view path,
                                Exchange &exchange) {
  if (path != kGenerateLotDetailsPath && path != kReadLotStickersPath) {
    return refuse(message, failureReply(404, "not_found",
                                        "Nothing here: POST photos to " +
                                            std::string(kGenerateLotDetailsPath)));
  }
  if (std::string_view(soup_server_message_get_method(message)) != "POST") {
    return refuse(message, failureReply(405, "method_not_allowed",
                                        std::string(path) + " takes POST only"));
  }
  if (!authorised(message)) {
    return refuse(message,
                  failureReply(401, "unauthorized",
                               "This service wants its token as \"Authorization: Bearer ...\" "
                               "(Gavelry's GAVELRY_DETECTION_TOKEN)"));
  }
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > static_cast<goffset>(kMaxRequestBytes)) return refuse(message, tooLargeReply());
    exchange.body.reserve(static_cast<std::size_t>(length));
  }
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  g_signal_connect(message, "got-chunk", G_CALLBACK(&DetectServer::onChunk), this);
  exchange.timer = loop_.startTimer(options_.clientTimeout, [this, message] {
    Exchange::of(message)->timer = 0;
    refuse(message, failureReply(408, "request_timeout",
                                 "The request's body did not arrive within " +
                                     secondsText(options_.clientTimeout)));
  });
}

void DetectServer::onChunk(SoupServerMessage *message, GBytes *chunk, gpointer self) {
  Exchange *exchange = Exchange::of(message);
  if (!exchange) return;
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(chunk, &size));
  if (exchange->body.size() + size > kMaxRequestBytes) {
    exchange->stopTimer();
    static_cast<DetectServer *>(self)->refuse(message, tooLargeReply());
    return;
  }
  exchange->body.append(data, size);
}

void DetectServer::onRequest(SoupServer *, SoupServerMessage *message, const char *, GHashTable *,
                             gpointer self) {
  static_cast<DetectServer *>(self)->handle(message);
}

void DetectServer::handle(SoupServerMessage *message) {
  Exchange *exchange = Exchange::of(message);
  if (!exchange) {
    respond(message, failureReply(400, "bad_request", "The request could not be read"));
    return;
  }
  exchange->stopTimer();
  const bool stickers = std::string_view(g_uri_get_path(soup_server_message_get_uri(message))) ==
                        kReadLotStickersPath;
  auto photos = stickers ? parseStickerRequest(exchange->body) : parseLotRequest(exchange->body);
  g_object_set_data(G_OBJECT(message), kExchangeKey, nullptr); // frees the body's bytes
  if (!photos) {
    log("refused a request: " + photos.error().message);
    respond(message, failureReply(400, "bad_request", photos.error().message));
    return;
  }
  auto call = std::make_shared<Call>(message, std::move(photos).value(), options_.backendTimeout);
  call->stickers = stickers;
  soup_server_message_pause(message);
  // A lot that waits its whole time for a turn is told to come back.
  call->waitLimit = loop_.startTimer(options_.backendTimeout, [this, call] {
    call->waitLimit = 0;
    tooLate(*call);
  });
  limiter_.add([this, call](TaskLimiter::Done done) {
    if (call->answered) return done();
    loop_.cancelTimer(std::exchange(call->waitLimit, 0));
    if (call->deadline - Clock::now() < kShortestCall) {
      tooLate(*call);
      return done();
    }
    start(call, std::move(done));
  });
}

void DetectServer::tooLate(Call &call) {
  const auto waited = wholeSeconds(Clock::now() - call.received);
  answer(call, busyReply(waited, options_.maxConcurrent, untilATurnFrees()));
}

// When a running call will have ended at the latest.
std::chrono::seconds DetectServer::untilATurnFrees() const {
  auto soonest = Clock::now() + options_.backendTimeout;
  for (const auto &call : running_)
    soonest = std::min(soonest, call->deadline);
  return std::max(std::chrono::seconds(1), secondsUp(soonest - Clock::now()));
}

void DetectServer::start(const std::shared_ptr<Call> &call, TaskLimiter::Done done) {
  running_.insert(call);
  const auto now = Clock::now();
  // The call gets what is left of the lot's time, as a whole: a model
  // server that drips its answer is given up as surely as a silent one.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(call->deadline - now);
  const HttpLimits limits = modelCallLimits(left);
  const BackendFacts backend{options_.backendUrl, options_.apiKey.has_value(),
                             std::chrono::round<std::chrono::seconds>(left),
                             wholeSeconds(now - call->received)};
  // Written on the transport's thread, not the one serving every client.
  const std::shared_ptr<const std::vector<std::string>> photos =
      std::exchange(call->photos, nullptr);
  HttpRequest request = modelRequest(model_, photos);
  if (call->stickers) {
    request.body = [chat = std::make_shared<const ChatRequestSettings>(model_.chat), photos] {
      return stickerChatRequestBody(*chat, *photos);
    };
  }
  transport_.post(std::move(request), limits,
                  [this, call, backend, done = std::move(done)](const Result<HttpAnswer> &outcome) {
                    running_.erase(call);
                    answer(*call, call->stickers
                                      ? replyForStickers(outcome, backend, call->photoCount)
                                      : replyForBackend(outcome, backend));
                    done();
                  });
}

void DetectServer::answer(Call &call, const ServiceReply &reply) {
  if (call.answered) return;
  call.answered = true;
  respond(call.message, reply);
  soup_server_message_unpause(call.message);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - call.received);
  std::string line = std::to_string(call.photoCount) + " photo(s) -> " +
                     std::to_string(reply.status) + " in " + std::to_string(took.count()) + " ms";
  if (reply.status != 200) line += ": " + reply.body.value("error", std::string());
  log(line);
}

} // namespace gavelry
