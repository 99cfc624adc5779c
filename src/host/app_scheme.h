#pragma once

#include "base/encoded_image.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>

namespace gavelry {

// Serves the private origin gavelry://app/: the compiled-in page (see
// serveAsset) and, under /media/thumb/<photo id>, each photo's thumbnail.
// UI thread only.
class AppScheme {
public:
  // Looks up the thumbnail of a photo and hands it to the callback, now or
  // later on the UI thread; null for an unknown id (answered with 404). A
  // callback dropped uncalled answers with an error.
  using PreviewDone = std::function<void(std::shared_ptr<const EncodedImage>)>;
  using PreviewSource = std::function<void(std::string_view id, PreviewDone done)>;

  // Registers the scheme on `context`, as secure and CORS-enabled. The
  // context keeps answering after this object is gone: the page, but no
  // thumbnails.
  explicit AppScheme(WebKitWebContext *context);
  AppScheme(const AppScheme &) = delete;
  AppScheme &operator=(const AppScheme &) = delete;
  ~AppScheme();

  void setPreviewSource(PreviewSource source);

private:
  struct Sources;
  // What the context holds as the scheme's user data.
  using HeldSources = std::shared_ptr<Sources>;
  static void onRequest(WebKitURISchemeRequest *request, gpointer sources);

  // Shared with the context, which may outlive this object.
  std::shared_ptr<Sources> sources_;
};

} // namespace gavelry
