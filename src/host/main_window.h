#pragma once

#include "base/encoded_image.h"
#include "host/gobject_ptr.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace gavelry {

struct HostPaths {
  std::filesystem::path dataDir;  // persistent web view profile lives below it
  std::filesystem::path cacheDir; // the web view's disposable cache
};

// The one main window and its web view, serving the compiled-in UI on the
// private origin. Closing the window quits the GTK main loop.
// UI thread only. Throws SetupError when the web view cannot be made.
class MainWindow {
public:
  explicit MainWindow(const HostPaths &paths);
  MainWindow(const MainWindow &) = delete;
  MainWindow &operator=(const MainWindow &) = delete;
  ~MainWindow();

  WebKitWebView *webView() const { return webView_; }
  GtkWindow *gtkWindow() const { return GTK_WINDOW(window_); }

  // Answers "gavelry://app/media/thumb/<photo id>" with the photo's
  // thumbnail; an unknown id gets a 404.
  using PreviewSource = std::function<std::shared_ptr<const EncodedImage>(std::string_view id)>;
  void setPreviewSource(PreviewSource source) { previewSource_ = std::move(source); }
  WebKitUserContentManager *contentManager() const { return contentManager_.get(); }

  // Shows the window and loads the entry document.
  void show();

  // The web process died before the first page was shown (the user has been
  // told); the main loop has been asked to quit.
  bool webViewFailed() const { return webViewFailed_; }

private:
  static void onSchemeRequest(WebKitURISchemeRequest *request, gpointer self);
  static void onAutomationStarted(WebKitWebContext *context, WebKitAutomationSession *session,
                                  gpointer self);
  static void onWebProcessTerminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void onLoadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GtkWidget *window_ = nullptr;      // owned by GTK once shown; destroyed in ~MainWindow
  WebKitWebView *webView_ = nullptr; // owned by window_
  PreviewSource previewSource_;
  bool pageLoaded_ = false;
  bool webViewFailed_ = false;
};

// Tells the user that WebKitGTK is missing or broken (modal, blocking).
void showWebViewMissingDialog();

} // namespace gavelry
