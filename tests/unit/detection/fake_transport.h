/*
 * Takes the place of the network in detection tests: posted requests are kept in a list with their
 * callbacks, and the test ends each by index, with an answer or an error. The callback runs inside
 * that call, so its effects can be checked right after. Ended requests stay listed, which keeps
 * indexes valid.
 */
#pragma once

#include "detection/http_transport.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace gavelry {

// Keeps every request; the test answers each when it chooses.
class FakeTransport final : public HttpTransport {
public:
  struct Sent {
    HttpRequest request;
    std::string body; // as the request wrote it
    HttpLimits limits;
    Done done; // empty once answered

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string header(const std::string &name) const {
      for (const auto &[key, value] : request.headers) {
        if (key == name) return value;
      }
      return "<none>";
    }
  };

  void post(HttpRequest request, const HttpLimits &limits, Done done) override {
    std::string body = request.body ? request.body() : std::string();
    sent.push_back({std::move(request), std::move(body), limits, std::move(done)});
  }

  void answer(std::size_t index, int status, std::string body) {
    // The callback is taken out before it runs. The request then already counts as ended, and a
    // callback that posts again may safely make the list grow.
    std::exchange(sent.at(index).done, {})(HttpAnswer{status, std::move(body)});
  }
  void answerJson(std::size_t index, int status, const nlohmann::json &body) {
    answer(index, status, body.dump());
  }
  void fail(std::size_t index, std::string message) {
    std::exchange(sent.at(index).done, {})(Error{std::move(message)});
  }

  std::size_t inFlight() const {
    std::size_t count = 0;
    for (const auto &each : sent)
      count += each.done ? 1 : 0;
    return count;
  }

  std::vector<Sent> sent;
};

} // namespace gavelry
