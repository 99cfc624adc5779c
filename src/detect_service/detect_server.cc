#include "detect_service/detect_server.h"

#include "detect_service/lot_request.h"
#include "detect_service/service_reply.h"
#include "detection/detection_client.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace gavelry {
namespace {

constexpr const char *kBodyKey = "gavelry-detect-body";

// A request body as it arrives, kept by the service rather than libsoup so
// that one over the limit is dropped instead of held.
struct RequestBody {
  std::string bytes;
  bool tooLarge = false;
};

void log(const std::string &line) {
  std::fprintf(stderr, "gavelry-detect: %s\n", line.c_str());
}

void respond(SoupServerMessage *message, const ServiceReply &reply) {
  const std::string text =
      reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
}

void onChunk(SoupServerMessage *message, GBytes *chunk, gpointer) {
  auto *body = static_cast<RequestBody *>(g_object_get_data(G_OBJECT(message), kBodyKey));
  if (!body || body->tooLarge) return;
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(chunk, &size));
  if (body->bytes.size() + size > kMaxRequestBytes) {
    body->tooLarge = true;
    std::string().swap(body->bytes); // the rest is read and dropped
    return;
  }
  body->bytes.append(data, size);
}

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guess was right.
bool sameSecret(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return difference == 0;
}

ServiceReply tooLargeReply() {
  return failureReply(413, "too_large", "The request is larger than 64 MiB");
}

} // namespace

// One lot waiting for, or in, its backend call; holds its paused message.
struct DetectServer::Call {
  SoupServerMessage *message;
  // Shared with the request's body writer on the transport's thread, which
  // must not hold the message.
  std::shared_ptr<std::vector<std::string>> photos;
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();

  explicit Call(SoupServerMessage *paused, std::vector<std::string> lotPhotos)
      : message(SOUP_SERVER_MESSAGE(g_object_ref(paused))),
        photos(std::make_shared<std::vector<std::string>>(std::move(lotPhotos))) {}
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
  ~Call() { g_object_unref(message); }
};

DetectServer::DetectServer(const ServiceOptions &options, std::string instructions,
                           HttpTransport &transport)
    : options_(options), chat_{options.model, std::move(instructions), options.askForJson},
      chatUrl_(chatCompletionsUrl(options.backendUrl)), transport_(transport),
      limiter_(static_cast<std::size_t>(options.maxConcurrent)) {
  limits_.idle = options.backendTimeout;
  limits_.connect = std::min(limits_.connect, options.backendTimeout);
}

DetectServer::~DetectServer() {
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

Result<std::string> DetectServer::listen() {
  server_ =
      SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "gavelry-detect ", nullptr));
  soup_server_add_early_handler(server_, nullptr, &DetectServer::onEarly, this, nullptr);
  soup_server_add_handler(server_, nullptr, &DetectServer::onRequest, this, nullptr);

  GError *error = nullptr;
  bool listening = false;
  const std::string &host = options_.listenHost;
  if (host == "localhost") {
    listening = soup_server_listen_local(server_, options_.listenPort, SOUP_SERVER_LISTEN_IPV4_ONLY,
                                         &error);
  } else {
    GInetAddress *address = g_inet_address_new_from_string(host.c_str());
    if (!address) return Error{"--listen: \"" + host + "\" is not an IP address"};
    GSocketAddress *socket = g_inet_socket_address_new(address, options_.listenPort);
    g_object_unref(address);
    listening =
        soup_server_listen(server_, socket, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(socket);
  }
  if (!listening) {
    Error failure{"Cannot listen on " + host + ":" + std::to_string(options_.listenPort) + ": " +
                  (error ? error->message : "unknown error")};
    if (error) g_error_free(error);
    return failure;
  }
  const bool bracket = host.find(':') != std::string::npos;
  return "http://" + (bracket ? "[" + host + "]" : host) + ":" +
         std::to_string(options_.listenPort);
}

bool DetectServer::authorised(SoupServerMessage *message) const {
  if (!options_.token) return true;
  const char *header = soup_message_headers_get_one(
      soup_server_message_get_request_headers(message), "Authorization");
  const std::string_view given = header ? header : "";
  constexpr std::string_view scheme = "Bearer ";
  return given.starts_with(scheme) && sameSecret(given.substr(scheme.size()), *options_.token);
}

// After the headers, before the body: what can be refused is refused here,
// so its body is never read.
void DetectServer::onEarly(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                           gpointer self) {
  auto &server = *static_cast<DetectServer *>(self);
  if (std::string_view(path) != kGenerateLotDetailsPath) {
    respond(message,
            failureReply(404, "not_found",
                         "Nothing here: POST photos to " + std::string(kGenerateLotDetailsPath)));
    return;
  }
  if (std::string_view(soup_server_message_get_method(message)) != "POST") {
    respond(message, failureReply(405, "method_not_allowed",
                                  std::string(kGenerateLotDetailsPath) + " takes POST only"));
    return;
  }
  if (!server.authorised(message)) {
    respond(message, failureReply(401, "unauthorized",
                                  "This service wants its token as \"Authorization: Bearer ...\" "
                                  "(Gavelry's GAVELRY_DETECTION_TOKEN)"));
    return;
  }
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
  auto body = std::make_unique<RequestBody>();
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > static_cast<goffset>(kMaxRequestBytes)) {
      respond(message, tooLargeReply());
      return;
    }
    body->bytes.reserve(static_cast<std::size_t>(length));
  }
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  g_object_set_data_full(G_OBJECT(message), kBodyKey, body.release(), [](gpointer data) {
    std::default_delete<RequestBody>()(static_cast<RequestBody *>(data));
  });
  g_signal_connect(message, "got-chunk", G_CALLBACK(&onChunk), nullptr);
}

void DetectServer::onRequest(SoupServer *, SoupServerMessage *message, const char *, GHashTable *,
                             gpointer self) {
  static_cast<DetectServer *>(self)->handle(message);
}

void DetectServer::handle(SoupServerMessage *message) {
  auto *body = static_cast<RequestBody *>(g_object_get_data(G_OBJECT(message), kBodyKey));
  if (!body || body->tooLarge) {
    respond(message, tooLargeReply());
    return;
  }
  auto photos = parseLotRequest(body->bytes);
  g_object_set_data(G_OBJECT(message), kBodyKey, nullptr); // frees the body's bytes
  if (!photos) {
    log("refused a request: " + photos.error().message);
    respond(message, failureReply(400, "bad_request", photos.error().message));
    return;
  }
  auto call = std::make_shared<Call>(message, std::move(photos).value());
  soup_server_message_pause(message);
  limiter_.add([this, call](TaskLimiter::Done done) { start(call, std::move(done)); });
}

void DetectServer::start(const std::shared_ptr<Call> &call, TaskLimiter::Done done) {
  HttpRequest request;
  request.url = chatUrl_;
  request.headers.emplace_back("Content-Type", "application/json");
  if (options_.apiKey) request.headers.emplace_back("Authorization", "Bearer " + *options_.apiKey);
  // Written on the transport's thread, not the one serving every client.
  const std::size_t photoCount = call->photos->size();
  request.body = [chat = std::make_shared<const ChatRequestSettings>(chat_),
                  photos = std::exchange(call->photos, nullptr)] {
    return chatRequestBody(*chat, *photos);
  };
  transport_.post(
      std::move(request), limits_,
      [this, call, photoCount, done = std::move(done)](const Result<HttpAnswer> &outcome) {
        const BackendFacts backend{options_.backendUrl, options_.apiKey.has_value(),
                                   options_.backendTimeout};
        ServiceReply reply = replyForBackend(outcome, backend);
        const std::string secret = options_.apiKey.value_or("");
        if (reply.status != 200) {
          reply.body["error"] = withoutSecret(reply.body["error"].get<std::string>(), secret);
        }
        respond(call->message, reply);
        soup_server_message_unpause(call->message);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - call->received);
        std::string line = std::to_string(photoCount) + " photo(s) -> " +
                           std::to_string(reply.status) + " in " + std::to_string(took.count()) +
                           " ms";
        if (reply.status != 200) line += ": " + reply.body["error"].get<std::string>();
        log(line);
        done();
      });
}

} // namespace gavelry
