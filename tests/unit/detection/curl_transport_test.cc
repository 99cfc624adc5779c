/*
 * Drives CurlTransport over real sockets on the loopback interface. LocalServer accepts
 * connections on its own thread and passes each to the test's handler, while the test thread turns
 * a ManualLoop until the transport's callback has stored a Result. The fixture's limits decide
 * when the transport gives up, and a test raises one of them to see another at work. A handler has
 * to return once wait() gives false, because the server's destructor joins the thread it runs on.
 */
#include "detection/curl_transport.h"

#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gavelry {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a free port.
int listenOnLoopback(int backlog, sockaddr_in &address) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Clearing leaves the port at 0, which asks the kernel for a free one; getsockname below writes
  // the chosen port back into address for the caller.
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, backlog), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  // The caller owns the descriptor and closes it.
  return listener;
}

// An HTTP server on 127.0.0.1 that takes one request per connection and lets
// the test's handler write (or not write) the answer. Stopping it wakes a
// handler that waits.
class LocalServer {
public:
  // Gets the connection and the whole request; returns when done with it.
  using Handler = std::function<void(int fd, const std::string &request)>;

  explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
    sockaddr_in address{};
    listener_ = listenOnLoopback(8, address);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(pipe(stop_), 0);
    // Started last, because serve() uses the listener and the stop pipe from its first step.
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    // The byte is never read, so the pipe stays readable and every later wait() returns false too.
    // The order matters: wake the thread, join it, and only then close the descriptors it was
    // using.
    EXPECT_EQ(write(stop_[1], "x", 1), 1);
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }

  std::string url(const std::string &path = "/api") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Waits for `fd` to be readable or for the server to stop; false on stop.
  bool wait(int fd, std::chrono::milliseconds limit = -1ms) const {
    // The default limit of -1 makes poll wait without a time limit.
    pollfd fds[] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    poll(fds, 2, static_cast<int>(limit.count()));
    // Running out of time also gives true, so a handler can use wait() as a pause that a stop cuts
    // short. It ends early as well when fd becomes readable, which includes the client closing it.
    return (fds[1].revents & POLLIN) == 0;
  }

  // The next whole request on `fd` (head and body); what came when it ends early.
  std::string readRequest(int fd) const {
    std::string request;
    char buffer[65536];
    for (;;) {
      const auto end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The name is matched in exactly this spelling, and 16 is its length with the colon and
        // the blank. Without the header the body counts as empty. With the head's blank line found
        // at 100 and a length of 2, the request is whole at 100 + 4 + 2 = 106 bytes.
        const auto length = request.find("Content-Length: ");
        const std::size_t body =
            length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
        if (request.size() >= end + 4 + body) return request;
      }
      if (!wait(fd)) return request;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      // The client closed the connection or reading failed: what has come so far is all there will
      // be.
      if (got <= 0) return request;
      request.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::vector<std::string> requests; // read by the test after the answer arrives

private:
  void serve() {
    // Connections are served one after another, so a handler that does not return holds up the
    // next one.
    while (wait(listener_)) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = readRequest(fd);
      // Stored before the handler can answer, so a test that has its answer also finds the request
      // here. A second request on the same connection is not recorded; the handler has to read it
      // itself.
      requests.push_back(request);
      handler_(fd, request);
      // The descriptor is closed here for every handler, so handlers must not close it.
      close(fd);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

void send(int fd, const std::string &text) {
  // The kernel may take only part of a large text at once, so the rest is offered again until all
  // of it is gone.
  std::size_t sent = 0;
  while (sent < text.size()) {
    // A client that gave up must not end the test with SIGPIPE.
    const ssize_t wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

std::function<std::string()> bodyOf(std::string text) {
  // The transport takes the body as a function. Each call returns a copy and leaves the captured
  // text whole, so it can be asked for more than once.
  return [text = std::move(text)] { return text; };
}

std::string answerText(int status, const std::string &body, const std::string &extra = "") {
  // Each line in extra must bring its own line end, since the next header follows directly.
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

struct CurlFixture : ::testing::Test {
  ManualLoop loop;
  std::optional<Result<HttpAnswer>> result;
  // One second to connect, one second of silence and a body of at most 4 MiB. The overall limit is
  // left at its default until a test sets it.
  HttpLimits limits{1s, 1s, 4 * 1024 * 1024};
  LocalServer *server_ = nullptr; // for handlers that pace themselves

  Result<HttpAnswer> post(CurlTransport &transport, const std::string &url,
                          const std::string &body = "{}") {
    // An answer left from an earlier call would satisfy the loop's condition at once.
    result.reset();
    transport.post({url, {{"Content-Type", "application/json"}}, bodyOf(body)}, limits,
                   [this](Result<HttpAnswer> got) { result = std::move(got); });
    EXPECT_TRUE(loop.runUntil([this] { return result.has_value(); }));
    // If the loop ended without an answer, the caller gets an Error to check instead of an empty
    // optional.
    return result.value_or(Error{"no answer"});
  }
};

TEST_F(CurlFixture, PostsTheRequestAndDeliversAnyStatusWithItsBody) {
  LocalServer server([](int fd, const std::string &) {
    send(fd, answerText(500, R"({"error":"Model overloaded"})"));
  });
  CurlTransport transport(loop);
  // For a large body libcurl would by itself send "Expect: 100-continue" and hold the body back
  // for a while; this server never sends the go-ahead, and the check for "Expect:" below makes
  // sure that the header is absent.
  const std::string body(3 * 1024 * 1024, 'x'); // a lot of photos; no "100 Continue" wait
  transport.post({server.url(),
                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                  bodyOf(body)},
                 limits, [this](Result<HttpAnswer> got) { result = std::move(got); });
  ASSERT_TRUE(loop.runUntil([this] { return result.has_value(); }));
  // An HTTP status of 500 is still a delivered answer; an Error is kept for calls that brought no
  // usable one.
  ASSERT_TRUE(result->ok()) << result->error().message;
  EXPECT_EQ(result->value().status, 500);
  EXPECT_EQ(result->value().body, R"({"error":"Model overloaded"})");
  const std::string &request = server.requests.at(0);
  EXPECT_EQ(request.substr(0, 10), "POST /api ");
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("Authorization: Bearer t\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Expect:"), std::string::npos);
  // Comparing the tail of the request shows that all 3 MiB arrived, unchanged.
  EXPECT_EQ(request.substr(request.size() - body.size()), body);
}

TEST_F(CurlFixture, RedirectsAreNotFollowed) {
  LocalServer other([](int fd, const std::string &) { send(fd, answerText(200, "{}")); });
  LocalServer server([&other](int fd, const std::string &) {
    // A 307 asks the client to repeat the POST, body and headers included, at the other address,
    // so following it would leave a request recorded there.
    send(fd, answerText(307, "", "Location: " + other.url() + "\r\n"));
  });
  CurlTransport transport(loop);
  const auto answer = post(transport, server.url());
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer.value().status, 307);
  EXPECT_TRUE(other.requests.empty());
}

TEST_F(CurlFixture, OnlyHttpAndHttpsAreSpoken) {
  CurlTransport transport(loop);
  // libcurl can read local files through this scheme, so the transport has to refuse it; the
  // message must name the scheme.
  const auto answer = post(transport, "file:///etc/hostname");
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().message.find("file"), std::string::npos) << answer.error().message;
}

TEST_F(CurlFixture, NoServerGivesCurlsOwnMessage) {
  int port = 0;
  { // a port that was free a moment ago
    LocalServer gone([](int, const std::string &) {});
    port = std::stoi(gone.url().substr(17));
  }
  CurlTransport transport(loop);
  const auto answer = post(transport, "http://127.0.0.1:" + std::to_string(port) + "/api");
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().message.find("127.0.0.1"), std::string::npos) << answer.error().message;
}

TEST_F(CurlFixture, AServiceThatAcceptsNoConnectionIsGivenUp) {
  // A listener whose queue of pending connections is full: the kernel leaves
  // further connection attempts unanswered.
  sockaddr_in address{};
  const int listener = listenOnLoopback(0, address);
  std::vector<int> queued;
  // Nobody accepts on this listener, so these connections stay in its queue and use up the room
  // that a backlog of 0 leaves.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connect would otherwise hang here as soon as the queue is full.
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
  }

  CurlTransport transport(loop);
  limits.idle = 30s; // only the connection limit applies
  const auto answer =
      post(transport, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message,
            "The image-detection service did not answer: no connection within 1 second");
  for (const int fd : queued)
    close(fd);
  close(listener);
}

TEST_F(CurlFixture, AServiceThatSendsNothingIsGivenUp) {
  LocalServer server([&](int fd, const std::string &) {
    // Holds the connection without a byte until the server stops.
    while (server.wait(fd)) {
      char byte;
      // A result of 0 means that the client gave up and closed; without this exit the loop would
      // spin on a descriptor that stays readable.
      if (read(fd, &byte, 1) <= 0) break;
    }
  });
  CurlTransport transport(loop);
  const auto answer = post(transport, server.url());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message,
            "The image-detection service did not answer: nothing was received for 1 second");
}

TEST_F(CurlFixture, AServiceThatKeepsSendingIsNotCut) {
  // Each runs 2.4 s, more than twice the idle limit, sending something every
  // 150 ms: the answer a byte at a time, or interim answers before it.
  const std::string body = R"({"title":"Slow"})";
  // The body has 16 characters, and 16 pauses of 150 ms make the 2.4 s.
  const auto trickle = [&](int fd) {
    send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n");
    for (const char byte : body) {
      send(fd, std::string(1, byte));
      if (!server_->wait(fd, 150ms)) return;
    }
  };
  const auto processing = [&](int fd) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      // Interim answers carry no body, yet they have to count as signs of life.
      send(fd, "HTTP/1.1 102 Processing\r\n\r\n");
      if (!server_->wait(fd, 150ms)) return;
    }
    send(fd, answerText(200, body));
  };
  for (const auto &handler :
       {std::function<void(int)>(trickle), std::function<void(int)>(processing)}) {
    LocalServer server([&](int fd, const std::string &) { handler(fd); });
    // Set before the request is posted, so it is in place when the handler runs.
    server_ = &server;
    CurlTransport transport(loop);
    const auto answer = post(transport, server.url());
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // In the second round this also shows that the 102 answers are not taken for the final one.
    EXPECT_EQ(answer.value().status, 200);
    EXPECT_EQ(answer.value().body, body);
  }
}

TEST_F(CurlFixture, HeaderBytesThatArriveSlowlyCountAsReceived) {
  // The status line a byte every 150 ms: 2.5 s without a whole line, more
  // than twice the idle limit. On a connection of its own, and on one kept
  // from an answer before (which the transport did not open for it).
  const std::string body = R"({"title":"Slow"})";
  const auto drip = [&](int fd) {
    // The line has 17 bytes with its line end, so the last of them leaves well after the idle
    // limit of one second.
    for (const char byte : std::string("HTTP/1.1 200 OK\r\n")) {
      send(fd, std::string(1, byte));
      if (!server_->wait(fd, 150ms)) return;
    }
    send(fd,
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  for (const bool kept : {false, true}) {
    LocalServer server([&](int fd, const std::string &) {
      if (kept) {
        // Without "Connection: close" libcurl keeps the connection and sends the next request over
        // it.
        send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        // serve() reads one request per connection, so the handler takes the second one off the
        // socket itself.
        server_->readRequest(fd);
      }
      drip(fd);
    });
    server_ = &server;
    CurlTransport transport(loop);
    if (kept) {
      ASSERT_TRUE(post(transport, server.url()).ok());
    }
    const auto answer = post(transport, server.url());
    ASSERT_TRUE(answer.ok()) << answer.error().message << (kept ? " (kept)" : " (own)");
    EXPECT_EQ(answer.value().body, body);
    // Holds for both rounds: the second request on a kept connection is not recorded, so a count
    // of 2 would mean that a new connection was opened.
    EXPECT_EQ(server.requests.size(), 1u) << "one connection";
  }
}

// Sends `piece` every 100 ms until the client leaves or the server stops.
void sendForEver(const LocalServer &server, int fd, const std::string &piece) {
  while (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0 && server.wait(fd, 100ms)) {
    char byte;
    // wait() also returns when the client closes. With MSG_DONTWAIT, recv gives 0 in that case and
    // -1 when there is merely nothing to read, and then the sending goes on.
    if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0) return; // the client closed
  }
}

TEST_F(CurlFixture, AServiceThatNeverFinishesIsGivenUpAtTheOverallLimit) {
  struct Case {
    const char *name;
    std::string start;
    std::string piece;
  };
  // At one byte every 100 ms the promised 1000000 bytes would take more than a day. The chunked
  // case never sends its closing chunk, and the third never gets as far as a final status.
  const std::vector<Case> cases = {
      {"drips its body a byte at a time",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n", " "},
      {"sends chunks for ever",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", "1\r\n \r\n"},
      {"answers \"102 Processing\" for ever", "", "HTTP/1.1 102 Processing\r\n\r\n"},
  };
  limits.idle = 30s; // only the overall limit applies
  limits.total = 1500ms;
  for (const Case &each : cases) {
    LocalServer server([&](int fd, const std::string &) {
      send(fd, each.start);
      sendForEver(*server_, fd, each.piece);
    });
    server_ = &server;
    CurlTransport transport(loop);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = post(transport, server.url());
    ASSERT_FALSE(answer.ok()) << each.name;
    EXPECT_EQ(answer.error().message,
              "The image-detection service did not answer: no complete answer within 1.5 seconds")
        << each.name;
    EXPECT_EQ(answer.error().kind, ErrorKind::kTimedOut) << each.name;
    // Far below the idle limit of 30 s, so only the overall limit can have ended the call in time,
    // with room left for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << each.name;
  }
}

TEST_F(CurlFixture, AnswerHeadersLargerThanTheCapFail) {
  struct Case {
    const char *name;
    std::string headers;
  };
  // Each of these headers is small, but a hundred of them come to about 100 kB, so the cap has to
  // count them together.
  std::string many;
  for (int i = 0; i < 100; ++i)
    many += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const std::vector<Case> cases = {
      {"one header of a megabyte", "X-Big: " + std::string(1024 * 1024, 'a') + "\r\n"},
      {"a hundred headers of a kilobyte", many},
  };
  for (const Case &each : cases) {
    LocalServer server([&each](int fd, const std::string &) {
      // The body is just two bytes, so the cap on the body cannot be what fails.
      send(fd, "HTTP/1.1 200 OK\r\n" + each.headers +
                   "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    });
    CurlTransport transport(loop);
    const auto answer = post(transport, server.url());
    ASSERT_FALSE(answer.ok()) << each.name;
    EXPECT_EQ(answer.error().message, "The image-detection service's answer has headers larger "
                                      "than 64 KiB, so it was not read")
        << each.name;
    EXPECT_EQ(answer.error().kind, ErrorKind::kHeadersTooLarge) << each.name;
  }
}

TEST_F(CurlFixture, AnAnswerLargerThanTheCapFails) {
  const std::string cap(4 * 1024 * 1024, 'a');
  struct Case {
    const char *name;
    std::string answer;
    bool ok;
  };
  // The limit is inclusive: 4 MiB pass and one byte more fails. Without a Content-Length the
  // excess shows only by counting what arrives.
  const std::vector<Case> cases = {
      {"exactly the cap", answerText(200, cap), true},
      {"one byte more, length told", answerText(200, cap + "a"), false},
      {"one byte more, length not told", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + cap + "a",
       false},
  };
  for (const Case &each : cases) {
    LocalServer server([&each](int fd, const std::string &) { send(fd, each.answer); });
    CurlTransport transport(loop);
    const auto answer = post(transport, server.url());
    EXPECT_EQ(answer.ok(), each.ok) << each.name;
    if (!answer.ok()) {
      EXPECT_EQ(answer.error().message, "The image-detection service's answer is larger than "
                                        "4 MiB, so it was not read")
          << each.name;
      EXPECT_EQ(answer.error().kind, ErrorKind::kAnswerTooLarge) << each.name;
    }
  }
}

TEST_F(CurlFixture, DestroyingTheTransportDropsRequestsInFlight) {
  // Gives no answer, so the request is still open when the transport goes; the closed connection
  // or the server's stop then ends the wait.
  LocalServer server([&](int fd, const std::string &) { server.wait(fd); });
  bool called = false;
  {
    CurlTransport transport(loop);
    transport.post({server.url(), {}, bodyOf("{}")}, limits, [&called](auto) { called = true; });
  }
  // Runs whatever is still waiting on the loop, where a late callback would show itself.
  loop.runPending();
  EXPECT_FALSE(called);
}

} // namespace
} // namespace gavelry
