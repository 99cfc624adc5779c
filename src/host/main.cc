// Gavelry's entry: one process, one main window. Reads no arguments. From
// the environment: the XDG base directories (where the batch, preferences,
// log and web view data live), GAVELRY_RENDERING (how the web view draws),
// WEBKIT_INSPECTOR_SERVER (set when WebKitWebDriver starts the program), and,
// with a settings file, where the detection service is (GAVELRY_DETECTION_*).

#include "base/file_lock.h"
#include "base/file_logger.h"
#include "catalog/preference_store.h"
#include "detection/curl_transport.h"
#include "host/app_config.h"
#include "host/detection_settings.h"
#include "host/glib_loop.h"
#include "host/gtk_host_services.h"
#include "host/main_window.h"
#include "host/session.h"
#include "host/setup_error.h"
#include "host/web_bridge.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr std::uintmax_t kLogCapBytes = std::uintmax_t{1024} * 1024;
// How long closing may wait for the last changes to reach the disk.
constexpr std::chrono::seconds kCloseFlushLimit{3};

// Told when a second copy is started on the same batch.
void showAlreadyOpen() {
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", "Gavelry is already open.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Gavelry");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Asks whether to stay open after the last changes could not be saved; true
// for "Keep Gavelry open".
bool askKeepOpen(GtkWindow *parent, const std::string &reason) {
  GtkWidget *dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                             "Your latest changes could not be saved");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Quit anyway", GTK_RESPONSE_CLOSE, "Keep Gavelry open",
                         GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response != GTK_RESPONSE_CLOSE;
}

int run() {
  using namespace gavelry;
  const std::filesystem::path dataDir = std::filesystem::path(g_get_user_data_dir()) / "gavelry";
  const std::filesystem::path cacheDir = std::filesystem::path(g_get_user_cache_dir()) / "gavelry";
  const std::filesystem::path configDir =
      std::filesystem::path(g_get_user_config_dir()) / "gavelry";
  const std::filesystem::path stateDir = std::filesystem::path(g_get_user_state_dir()) / "gavelry";

  g_set_prgname(AppConfig::identifier);
  g_set_application_name(AppConfig::productName);
  FileLogger log(stateDir / "gavelry.log", kLogCapBytes);

  try {
    if (!gtk_init_check(nullptr, nullptr)) throw SetupError("cannot open the display");
    // One program per batch: two copies saving over each other lose work.
    auto lock = FileLock::acquire(dataDir / "batch.lock");
    if (!lock.ok()) {
      log.write("Not started: " + lock.error().message);
      if (lock.error().code == FileLock::kLockHeld) {
        showAlreadyOpen();
        return EXIT_FAILURE;
      }
    }
    GlibLoop loop;
    MainWindow window(HostPaths{dataDir, cacheDir});
    WebBridge bridge(window.contentManager(), window.webView());
    PreferenceStore preferences(configDir / "preferences.json", log);
    GtkHostServices host(window.gtkWindow());
    DetectionConfig detection = loadDetectionConfig(
        GAVELRY_DETECTION_SERVICE_URL, configDir / "detection.json",
        [](const char *name) -> std::optional<std::string> {
          const char *value = g_getenv(name);
          return value ? std::optional<std::string>(value) : std::nullopt;
        },
        log);
    Session session(loop, log, preferences, host, dataDir / "batch.sqlite3",
                    [&bridge](const nlohmann::json &message) { bridge.send(message); },
                    {std::make_unique<CurlTransport>(loop), std::move(detection)});
    bridge.onMessage([&session](std::string_view text) { session.handleMessage(text); });
    window.setPreviewSource([&session](std::string_view id) { return session.preview(id); });

    // Logging out or a terminal's Ctrl+C closes like the window does, so the
    // last changes are written.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
      g_unix_signal_add(
          signal,
          +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }

    // Closing while the last save failed: try once more, and ask before the
    // work in memory is given up.
    struct CloseGuard {
      Session &session;
      GtkWindow *window;
    } guard{session, window.gtkWindow()};
    const gulong closing =
        g_signal_connect(window.gtkWindow(), "delete-event",
                         G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer data) -> gboolean {
                           auto &guard = *static_cast<CloseGuard *>(data);
                           const Status saved = guard.session.saveBeforeClose(kCloseFlushLimit);
                           if (saved.ok()) return FALSE;
                           return askKeepOpen(guard.window, saved.error().message) ? TRUE : FALSE;
                         }),
                         &guard);

    window.show();
    gtk_main();
    g_signal_handler_disconnect(window.gtkWindow(), closing);
    session.flushBatch(kCloseFlushLimit);
    if (window.webViewFailed()) throw SetupError("the web view process could not start");
    return EXIT_SUCCESS;
  } catch (const SetupError &error) {
    log.write(std::string("Failed to setup app: ") + error.what());
    return EXIT_FAILURE;
  }
}

} // namespace

int main() try { return run(); } catch (const std::exception &error) {
  std::fprintf(stderr, "Failed to run app: %s\n", error.what());
  return EXIT_FAILURE;
}
