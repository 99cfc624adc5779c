#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gavelry {

// How gavelry-detect runs: from its command line, then the environment.
struct ServiceOptions {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 8787;
  std::string backendUrl = "http://127.0.0.1:8080/v1";
  std::string model;
  std::optional<std::string> apiKey; // never logged or echoed
  std::optional<std::string> token;  // clients must send it as a bearer token
  int maxConcurrent = 2;
  // A lot's whole wait, from its request read to its answer: its turn for a
  // model call, then the call.
  std::chrono::seconds backendTimeout{110};
  // A client's time for a request's headers (from connecting) and, again,
  // for its body.
  std::chrono::seconds clientTimeout{30};
  std::string instructionsFile; // empty: the one installed beside the program
  bool askForJson = true;
};

// Reads an environment variable; nullptr when unset.
using EnvLookup = std::function<const char *(const char *name)>;

// Parses `args` (args[0] is the program's name). "--help" prints the options
// and exits, as GLib's option parser does. An Error names what is wrong.
Result<ServiceOptions> parseServiceOptions(const std::vector<std::string> &args,
                                           const EnvLookup &env);

// "host:port" or "[v6 address]:port"; nullopt when it is neither.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<ListenAddress> parseListenAddress(const std::string &text);

} // namespace gavelry
