/*
 * Reads an address with libcurl's URL parser and normalizes the parts for comparing. parseUrl
 * strips the brackets of an IPv6 host and authority() puts them back.
 */
#include "detection/url_parts.h"

#include "catalog/text.h"

#include <curl/curl.h>

#include <memory>

namespace gavelry {
namespace {

struct UrlFree {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU *url, CURLUPart which) {
  char *text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  // Copied first because libcurl owns the buffer, which curl_free releases.
  std::string value = text;
  curl_free(text);
  return value;
}

} // namespace

std::string UrlParts::authority() const {
  // Only an IPv6 literal has a colon in `host`.
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return port ? shown + ":" + *port : shown;
}

std::optional<UrlParts> parseUrl(std::string_view url) {
  const std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  std::string name = toLowerCase(*host);
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  // Without flags libcurl fills in no default port, so an address that names none leaves `port`
  // empty.
  return UrlParts{toLowerCase(*scheme), std::move(name), part(handle.get(), CURLUPART_PORT)};
}

} // namespace gavelry
