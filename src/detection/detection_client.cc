/*
 * Turns a lot's photos into one JSON POST and the answer into a title and description.
 * generateLotDetails hands the value to postJson, which checks the address, gives the transport a
 * body writer and sorts what comes back into a parsed body, an ApiError or an Error. A success
 * answer's shape is then checked before LotDetails is built. The callbacks capture no pointer to
 * the client, so a request can finish after the client is gone.
 */
#include "detection/detection_client.h"

#include "catalog/text.h"
#include "catalog/title_limit.h"
#include "detection/url_parts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <utility>

namespace gavelry {
namespace {

using nlohmann::json;

// Names are not resolved: apart from the exact text "localhost", only a numeric address can pass.
bool isLoopbackHost(const std::string &host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A usable text member of an answer object; nullopt when it is missing,
// null, empty or not text.
std::optional<std::string> textMember(const json &object, const char *name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  std::string text = member->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// The status text is the fallback when the body gives no usable "error": a 503 with an HTML body
// yields "Request failed with status 503" and no code.
ApiError apiErrorFor(int status, const std::optional<json> &body) {
  ApiError error;
  if (body && body->is_object()) {
    if (auto message = textMember(*body, "error")) error.message = std::move(*message);
    const auto code = body->find("code");
    if (code != body->end() && !code->is_null()) error.code = *code;
  }
  if (error.message.empty()) error.message = "Request failed with status " + std::to_string(status);
  return error;
}

} // namespace

std::optional<Error> checkServiceAddress(std::string_view baseUrl, std::string_view what) {
  if (baseUrl.empty()) return Error{std::string(kNotConfiguredMessage)};
  const auto parts = parseUrl(baseUrl);
  // An address that does not parse leaves scheme and host empty, so it is refused below like a
  // wrong scheme.
  const std::string scheme = parts ? parts->scheme : "";
  const std::string host = parts ? parts->host : "";
  if ((scheme != "https" && scheme != "http") || host.empty()) {
    return Error{"The " + std::string(what) + " address \"" + std::string(baseUrl) +
                 "\" is not an https:// address"};
  }
  if (scheme == "http" && !isLoopbackHost(host)) {
    return Error{"Plain http:// is refused for the " + std::string(what) + " at " + host +
                 ": use its https:// address (plain http:// is allowed only for a service on "
                 "this computer)"};
  }
  return std::nullopt;
}

DetectionClient::DetectionClient(HttpTransport &transport, DetectionConfig config)
    : transport_(transport), config_(std::move(config)) {}

void DetectionClient::postJson(std::string_view path, json value, JsonDone done) {
  if (auto refused = checkServiceAddress(config_.baseUrl)) {
    done(std::move(*refused));
    return;
  }
  HttpRequest request;
  request.url = config_.baseUrl + std::string(path);
  request.headers.emplace_back("Content-Type", "application/json");
  if (config_.token) request.headers.emplace_back("Authorization", "Bearer " + *config_.token);
  // std::function must be copyable, so the shared pointer lets copies of this writer share one
  // value instead of duplicating the photos in it.
  request.body = [value = std::make_shared<const json>(std::move(value))] {
    // Text that is not valid UTF-8 is sent with replacement characters
    // rather than failing the request.
    return value->dump(-1, ' ', false, json::error_handler_t::replace);
  };

  transport_.post(std::move(request), config_.limits,
                  [done = std::move(done)](Result<HttpAnswer> answer) {
                    if (!answer) {
                      done(answer.error());
                      return;
                    }
                    const HttpAnswer &http = answer.value();
                    std::optional<json> body;
                    // With exceptions off, a body that is empty or not JSON gives a discarded
                    // value and leaves body as nullopt; the text null parses and gives a JSON null
                    // instead.
                    json parsed = json::parse(http.body, nullptr, /*allow_exceptions=*/false);
                    if (!parsed.is_discarded()) body = std::move(parsed);
                    if (http.status < 200 || http.status > 299) {
                      done(apiErrorFor(http.status, body));
                    } else {
                      done(std::move(body));
                    }
                  });
}

void DetectionClient::generateLotDetails(std::vector<std::string> images, DetailsDone done) {
  json list = json::array();
  for (auto &image : images)
    list.push_back(std::move(image)); // photos are large: moved, not copied
  json value = json::object();
  value["images"] = std::move(list);
  postJson(kGenerateLotDetailsPath, std::move(value),
           [done = std::move(done)](DetectionReply<std::optional<json>> reply) {
             // A null pointer here means the request failed; an empty optional behind it means
             // success without a JSON body.
             auto *body = std::get_if<std::optional<json>>(&reply);
             if (!body) {
               if (auto *api = std::get_if<ApiError>(&reply)) {
                 done(std::move(*api));
               } else {
                 done(std::get<Error>(std::move(reply)));
               }
               return;
             }
             if (!*body || !(*body)->is_object()) {
               done(Error{std::string(kNotAnObjectMessage)});
               return;
             }
             const json &object = **body;
             const auto title = textMember(object, "title");
             // The check does not trim: "  Vase" passes and keeps its spaces.
             if (!title || title->find_first_not_of(" \t\r\n") == std::string::npos) {
               done(Error{std::string(kNoTitleMessage)});
               return;
             }
             // Numbers, lists and the like are refused here, while missing, null and "" get
             // through and become nullopt in textMember below.
             const auto description = object.find("description");
             if (description != object.end() && !description->is_null() &&
                 !description->is_string()) {
               done(Error{std::string(kDescriptionNotTextMessage)});
               return;
             }
             done(LotDetails{cutToUtf16Units(*title, kTitleMaxUtf16Units),
                             textMember(object, "description")});
           });
}

} // namespace gavelry
