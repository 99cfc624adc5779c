// Gavelry's entry: one process, one main window. Reads no arguments; the
// environment and a settings file only for where the detection service is.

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

constexpr std::uintmax_t kLogCapBytes = 1024 * 1024;
// How long closing may wait for the last changes to reach the disk.
constexpr std::chrono::seconds kCloseFlushLimit{3};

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

    window.show();
    gtk_main();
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
