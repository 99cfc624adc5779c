#pragma once

#include "host/app_scheme.h"
#include "host/gobject_ptr.h"
#include "host/signal_connections.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace gavelry {

struct HostPaths {
  std::filesystem::path dataDir;  // persistent web view profile lives below it
  std::filesystem::path cacheDir; // the web view's disposable cache
};

// The one main window and its web view, serving the compiled-in UI on the
// private origin. Closing the window ends the application it belongs to.
// UI thread only. Throws SetupError when the web view cannot be made.
class MainWindow {
public:
  explicit MainWindow(const HostPaths &paths);
  MainWindow(const MainWindow &) = delete;
  MainWindow &operator=(const MainWindow &) = delete;
  ~MainWindow();

  WebKitWebView *webView() const { return webView_; }
  GtkWindow *gtkWindow() const { return GTK_WINDOW(window_); }

  // Where "gavelry://app/media/thumb/<photo id>" gets the photo's thumbnail.
  void setPreviewSource(AppScheme::PreviewSource source) {
    scheme_->setPreviewSource(std::move(source));
  }
  WebKitUserContentManager *contentManager() const { return contentManager_.get(); }

  // Shows the window and loads the entry document.
  void show();

  // The web process died before the first page was shown (the user has been
  // told); the application has been asked to quit.
  bool webViewFailed() const { return webViewFailed_; }

private:
  static void onAutomationStarted(WebKitWebContext *context, WebKitAutomationSession *session,
                                  gpointer self);
  static void onWebProcessTerminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void onLoadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  std::optional<AppScheme> scheme_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GtkWidget *window_ = nullptr;      // owned by GTK once shown; destroyed in ~MainWindow
  WebKitWebView *webView_ = nullptr; // owned by window_
  SignalConnections signals_;        // the handlers given `this`
  bool pageLoaded_ = false;
  bool webViewFailed_ = false;
};

// Tells the user that WebKitGTK is missing or broken (modal, blocking).
void showWebViewMissingDialog();

} // namespace gavelry
