/*
 * Answers the page's requests for the app's own URI scheme: a path under the thumbnail prefix goes
 * to the preview source, which may reply later, and other paths are looked up at once in the
 * compiled-in bundle. AppScheme and the web context each hold a shared pointer to one Sources, so
 * onRequest still has valid data after the AppScheme is destroyed.
 */
#include "host/app_scheme.h"

#include "app/app_config.h"
#include "app/ui_bundle.h"
#include "base/boundary.h"
#include "host/gobject_ptr.h"

#include <cstdio>
#include <string>
#include <utility>

namespace gavelry {

struct AppScheme::Sources {
  // Empty until setPreviewSource and again after ~AppScheme, so onRequest tests it before calling.
  PreviewSource preview;
};

namespace {

constexpr std::string_view kThumbnailPrefix = "/media/thumb/";

// A thumbnail never changes under its id, so the page may keep it.
void answerPreview(WebKitURISchemeRequest *request,
                   const std::shared_ptr<const EncodedImage> &image) {
  if (!image) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such photo");
    webkit_uri_scheme_request_finish_error(request, error);
    // The request does not take over the error, so it is freed here.
    g_error_free(error);
    return;
  }
  GBytes *body = g_bytes_new(image->bytes.data(), image->bytes.size()); // small: a copy is cheap
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(body);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(image->bytes.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), image->mediaType.c_str());
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // 31536000 seconds is 365 days of 86400. Setting a header needs a response object, which is why
  // this does not use the plain finish call of answerAsset.
  soup_message_headers_append(headers, "Cache-Control", "max-age=31536000, immutable");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answerError(WebKitURISchemeRequest *request, const std::string &message) {
  GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A thumbnail request waiting for the store: answered once, and with an
// error if nothing answers it (the source went away).
class PendingPreview {
public:
  // Takes its own reference, because the answer may come after onRequest has returned.
  explicit PendingPreview(WebKitURISchemeRequest *request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingPreview(const PendingPreview &) = delete;
  PendingPreview &operator=(const PendingPreview &) = delete;
  // Runs when the last copy of the callback is gone; a request still held here was never answered.
  ~PendingPreview() {
    if (request_) answerError(request_.get(), "The thumbnail could not be read");
  }
  void answer(const std::shared_ptr<const EncodedImage> &image) {
    if (!request_) return;
    answerPreview(request_.get(), image);
    // Letting go marks the request as answered: a second call returns early and the destructor
    // stays silent.
    request_.reset();
  }

private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

void answerAsset(WebKitURISchemeRequest *request, const Asset &asset) {
  const auto size = static_cast<gssize>(asset.bytes.size());
  GBytes *body = g_bytes_new(asset.bytes.data(), asset.bytes.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  webkit_uri_scheme_request_finish(request, stream.get(), size, asset.mediaType.c_str());
}

} // namespace

AppScheme::AppScheme(WebKitWebContext *context) : sources_(std::make_shared<Sources>()) {
  // The context's user data is a heap-allocated shared pointer; the destroy callback below deletes
  // it and so gives up the context's share.
  auto held = std::make_unique<HeldSources>(sources_);
  webkit_web_context_register_uri_scheme(
      context, AppConfig::scheme, &AppScheme::onRequest, held.release(),
      [](gpointer data) { std::unique_ptr<HeldSources> drop(static_cast<HeldSources *>(data)); });
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, AppConfig::scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, AppConfig::scheme);
}

// Clears the field inside the shared Sources, since dropping sources_ alone would leave the
// context's share with a live source. Later thumbnail requests then get the not-found error.
AppScheme::~AppScheme() {
  // What the source reads may be gone with this object's owner.
  sources_->preview = nullptr;
}

void AppScheme::setPreviewSource(PreviewSource source) {
  sources_->preview = std::move(source);
}

void AppScheme::onRequest(WebKitURISchemeRequest *request, gpointer sources) {
  const Sources &from = **static_cast<HeldSources *>(sources);
  const char *raw = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw ? raw : "/";
  // WebKit calls in from C: every request is answered, and nothing thrown
  // goes back through it.
  const bool answered = atBoundary(nullptr, "answering a request of the page", false, [&] {
    if (path.starts_with(kThumbnailPrefix)) {
      // For "/media/thumb/42" the id is "42". It is a view into the request's path, valid only
      // while the request lives.
      const auto id = path.substr(kThumbnailPrefix.size());
      if (!from.preview) {
        answerPreview(request, nullptr);
        return true;
      }
      // Shared because std::function needs a copyable callable and PendingPreview cannot be
      // copied.
      auto pending = std::make_shared<PendingPreview>(request);
      from.preview(id, [pending](const std::shared_ptr<const EncodedImage> &image) {
        pending->answer(image);
      });
      // True means the request is taken care of, though its answer may still be pending.
      return true;
    }
    auto asset = serveAsset(uiBundle(), path);
    if (!asset) {
      std::fprintf(stderr, "Gavelry: %s\n", asset.error().message.c_str());
      answerError(request, asset.error().message);
      return true;
    }
    answerAsset(request, asset.value());
    return true;
  });
  if (!answered) answerError(request, "The program could not answer this request");
}

} // namespace gavelry
