#include "host/main_window.h"

#include "base/embedded_file.h"
#include "app/app_config.h"
#include "host/rendering_mode.h"
#include "host/setup_error.h"

#include <span>
#include <string>

namespace gavelry {

extern const EmbeddedFile kWindowIcon[];

namespace {

constexpr int kIconSize = 32;

GdkPixbuf *windowIcon() {
  const EmbeddedFile &icon = kWindowIcon[0];
  return gdk_pixbuf_new_from_data(icon.data.data(), GDK_COLORSPACE_RGB, /*has_alpha=*/TRUE, 8,
                                  kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
}

} // namespace

MainWindow::MainWindow(const HostPaths &paths) {
  const std::string dataDir = (paths.dataDir / "webview").string();
  const std::string cacheDir = (paths.cacheDir / "webview").string();
  GObjectPtr<WebKitWebsiteDataManager> dataManager(webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(dataManager.get()));
  if (!context_) throw SetupError("could not create the web view context");

  scheme_.emplace(context_.get());

  // WebKitWebDriver starts the program with an inspector server address in
  // its environment; only then is the view open to automation.
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automated) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    signals_.connect(context_.get(), "automation-started",
                     G_CALLBACK(&MainWindow::onAutomationStarted), this);
  }

  contentManager_.reset(webkit_user_content_manager_new());
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // WebKitGTK's automation takes screenshots only of composited views, so a
  // driven program composites unless told otherwise.
  const char *rendering = g_getenv("GAVELRY_RENDERING");
  if (rendering == nullptr && automated) rendering = "composited";
  if (chooseRenderingMode(rendering) == RenderingMode::Software) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  webView_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                   "user-content-manager", contentManager_.get(), "settings",
                                   settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  if (!webView_) throw SetupError("could not create the web view");

  // Page zoom stays at 100%: put back any zoom change (keyboard or wheel).
  g_signal_connect(webView_, "notify::zoom-level",
                   G_CALLBACK(+[](WebKitWebView *view, GParamSpec *, gpointer) {
                     if (webkit_web_view_get_zoom_level(view) != 1.0) {
                       webkit_web_view_set_zoom_level(view, 1.0);
                     }
                   }),
                   nullptr);
  // Files dropped onto the window are taken and ignored: the page gets none.
  gtk_drag_dest_unset(GTK_WIDGET(webView_));
  signals_.connect(webView_, "web-process-terminated",
                   G_CALLBACK(&MainWindow::onWebProcessTerminated), this);
  signals_.connect(webView_, "load-changed", G_CALLBACK(&MainWindow::onLoadChanged), this);
  // A request to close the page (window.close(), or a driver closing its
  // window) closes the main window like its close button.
  signals_.connect(webView_, "close", G_CALLBACK(+[](WebKitWebView *, gpointer self) {
                     auto *window = static_cast<MainWindow *>(self);
                     if (window->window_) gtk_window_close(GTK_WINDOW(window->window_));
                   }),
                   this);
  // The page offers no context menu of the browser's own (reload, inspect).
  g_signal_connect(webView_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView *, WebKitContextMenu *, GdkEvent *,
                                  WebKitHitTestResult *, gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, AppConfig::windowLabel);
  gtk_window_set_title(GTK_WINDOW(window_), AppConfig::windowTitle);
  gtk_window_set_resizable(GTK_WINDOW(window_), AppConfig::resizable);
  gtk_window_set_default_size(GTK_WINDOW(window_), AppConfig::initialWidth,
                              AppConfig::initialHeight);
  GdkGeometry hints{};
  hints.min_width = AppConfig::minimumWidth;
  hints.min_height = AppConfig::minimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The web view asks for the minimum too, so no resize can squeeze it.
  gtk_widget_set_size_request(GTK_WIDGET(webView_), AppConfig::minimumWidth,
                              AppConfig::minimumHeight);
  if (GdkPixbuf *icon = windowIcon()) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));
  signals_.connect(window_, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer self) {
                     // The application ends with its last window.
                     static_cast<MainWindow *>(self)->window_ = nullptr;
                   }),
                   this);
}

MainWindow::~MainWindow() {
  // First, so destroying the window below reaches no handler of this object.
  signals_.disconnectAll();
  if (window_) gtk_widget_destroy(window_);
}

void MainWindow::show() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  webkit_web_view_load_uri(webView_, AppConfig::entryUri);
}

void MainWindow::onAutomationStarted(WebKitWebContext *, WebKitAutomationSession *session,
                                     gpointer self) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, AppConfig::productName);
  webkit_application_info_set_version(info, AppConfig::versionMajor, AppConfig::versionMinor,
                                      AppConfig::versionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  static_cast<MainWindow *>(self)->signals_.connect(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession *, gpointer window) -> WebKitWebView * {
        return static_cast<MainWindow *>(window)->webView_;
      }),
      self);
}

void MainWindow::onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<MainWindow *>(self)->pageLoaded_ = true;
}

void MainWindow::onWebProcessTerminated(WebKitWebView *view, WebKitWebProcessTerminationReason,
                                        gpointer self) {
  auto *window = static_cast<MainWindow *>(self);
  if (!window->pageLoaded_) {
    // The web process never came up: WebKitGTK is broken on this system.
    window->webViewFailed_ = true;
    showWebViewMissingDialog();
    if (GtkApplication *application = gtk_window_get_application(GTK_WINDOW(window->window_))) {
      g_application_quit(G_APPLICATION(application));
    }
    return;
  }
  // The batch lives in the core, so a fresh page gets it all back.
  window->pageLoaded_ = false;
  webkit_web_view_load_uri(view, AppConfig::entryUri);
}

void showWebViewMissingDialog() {
  GtkWidget *dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                             "Gavelry could not start its web view");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Gavelry shows its window through WebKitGTK (webkit2gtk 4.1), which is missing or broken "
      "on this system. Install it with:\n\n    sudo apt-get install libwebkit2gtk-4.1-0\n\n"
      "then start Gavelry again.");
  gtk_window_set_title(GTK_WINDOW(dialog), AppConfig::productName);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

} // namespace gavelry
