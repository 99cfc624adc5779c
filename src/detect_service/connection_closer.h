#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace gavelry {

// Ends connections taken from libsoup, for requests refused on their
// headers or given up on: writes a last answer, if any, then reads and drops
// whatever the client still sends for a short while before closing, so that
// a client that reads only once it has sent its body still sees the answer,
// and nothing of the body is kept. Main-loop thread only.
class ConnectionCloser {
public:
  // How long a closing connection is read from after its answer.
  static constexpr std::chrono::milliseconds kLinger{2000};

  ConnectionCloser();
  ConnectionCloser(const ConnectionCloser &) = delete;
  ConnectionCloser &operator=(const ConnectionCloser &) = delete;
  // Closes every connection still closing.
  ~ConnectionCloser();

  // Takes `message`'s connection from its server and ends it, after writing
  // `answer` (raw HTTP; empty for none). `message` must not be used after.
  void close(SoupServerMessage *message, std::string answer);

  // Connections still closing.
  std::size_t closing() const { return closing_.size(); }

private:
  struct Closing;
  void finish(Closing *closing);

  std::map<Closing *, std::unique_ptr<Closing>> closing_;
};

// The raw HTTP/1.1 text of an answer with a JSON body that closes its connection.
std::string closingAnswerText(int status, const std::string &json);

} // namespace gavelry
