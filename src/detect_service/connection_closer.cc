/*
 * Ends connections with non-blocking I/O on the default main context. close() puts a Closing into
 * closing_, starts its linger timer and calls advance(), which runs again whenever the source it
 * waits on fires. Every ending goes through finish(), which erases the map entry and so destroys
 * the Closing with its sources and stream. Nothing may touch a Closing after finish() returns.
 */
#include "detect_service/connection_closer.h"

#include <array>

namespace gavelry {

struct ConnectionCloser::Closing {
  ConnectionCloser &closer;
  GIOStream *stream; // owned
  std::string answer;
  std::size_t written = 0;
  GSource *waiting = nullptr; // for the socket to be writable or readable
  bool waitingToRead = false;
  guint linger = 0;
  std::array<char, std::size_t{64} * 1024> dropped{};

  Closing(ConnectionCloser &owner, GIOStream *connection, std::string reply)
      : closer(owner), stream(connection), answer(std::move(reply)) {}
  Closing(const Closing &) = delete;
  Closing &operator=(const Closing &) = delete;
  ~Closing() {
    // Both sources hold a bare pointer to this object, so they must be gone before it is.
    stopWaiting();
    if (linger) g_source_remove(linger);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }

  void stopWaiting() {
    if (!waiting) return;
    g_source_destroy(waiting);
    g_source_unref(waiting);
    waiting = nullptr;
  }

  void waitFor(GSource *source, bool toRead) {
    stopWaiting();
    waiting = source;
    waitingToRead = toRead;
    g_source_set_callback(waiting, G_SOURCE_FUNC(&Closing::onReady), this, nullptr);
    g_source_attach(waiting, nullptr);
  }

  // advance() may have destroyed self by the time it returns, so nothing here may use it
  // afterwards.
  static gboolean onReady(GObject *, gpointer self) {
    static_cast<Closing *>(self)->advance();
    return G_SOURCE_CONTINUE; // advance() replaces or ends the source
  }

  static gboolean onLingered(gpointer self) {
    auto &closing = *static_cast<Closing *>(self);
    // Cleared first, because finish() runs the destructor, which would otherwise remove the source
    // that is now being dispatched.
    closing.linger = 0;
    closing.closer.finish(&closing);
    return G_SOURCE_REMOVE;
  }

  // Writes what is left of the answer, then drops what arrives, until the
  // socket would block (and a source waits), the client closes, or an error.
  void advance() {
    auto *output = G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(stream));
    auto *input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream));
    // written survives between calls: with 200 of 300 bytes sent, the next call goes on at offset
    // 200. An empty answer goes straight to reading.
    while (written < answer.size()) {
      GError *error = nullptr;
      const gssize wrote = g_pollable_output_stream_write_nonblocking(
          output, answer.data() + written, answer.size() - written, nullptr, &error);
      if (wrote < 0) {
        const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_error_free(error);
        if (later) return waitFor(g_pollable_output_stream_create_source(output, nullptr), false);
        return closer.finish(this);
      }
      written += static_cast<std::size_t>(wrote);
    }
    for (;;) {
      GError *error = nullptr;
      const gssize got = g_pollable_input_stream_read_nonblocking(input, dropped.data(),
                                                                  dropped.size(), nullptr, &error);
      if (got > 0) continue;
      const bool later = got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      if (error) g_error_free(error);
      // Only a read source can be kept; one left from the writing stage waits for the wrong event
      // and is replaced.
      if (later && waiting && waitingToRead) return; // the same source waits again
      if (later) return waitFor(g_pollable_input_stream_create_source(input, nullptr), true);
      return closer.finish(this); // the client closed, or the connection failed
    }
  }
};

// Defined here, where Closing is complete, because the map's unique_ptr must be able to delete it.
ConnectionCloser::ConnectionCloser() = default;
ConnectionCloser::~ConnectionCloser() = default;

void ConnectionCloser::close(SoupServerMessage *message, std::string answer) {
  GIOStream *stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  auto closing = std::make_unique<Closing>(*this, stream, std::move(answer));
  Closing *raw = closing.get();
  closing_.emplace(raw, std::move(closing));
  if (!G_IS_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(stream)) ||
      !G_IS_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream))) {
    finish(raw); // closed at once, without the answer
    return;
  }
  // Must come before advance(), which may already destroy raw. The time therefore covers writing
  // the answer too, and a client that never reads cannot hold the connection longer.
  raw->linger = g_timeout_add(static_cast<guint>(kLinger.count()), &Closing::onLingered, raw);
  raw->advance();
}

void ConnectionCloser::finish(Closing *closing) {
  closing_.erase(closing);
}

// Content-Length counts bytes, not characters: status 401 with the body "{}" gives "HTTP/1.1 401
// Unauthorized" and a length of 2.
std::string closingAnswerText(int status, const std::string &json) {
  const char *phrase = soup_status_get_phrase(static_cast<guint>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + (phrase ? phrase : "") +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
         "\r\nConnection: close\r\n\r\n" + json;
}

} // namespace gavelry
