// Gavelry's entry: one GtkApplication (com.gavelry.app), one main window.
// Options: --version and GLib's --help. From the environment: the XDG base
// directories (where the batch, preferences, log and web view data live),
// GAVELRY_RENDERING (how the web view draws), WEBKIT_INSPECTOR_SERVER (set
// when WebKitWebDriver starts the program), and, with a settings file, where
// the detection service is (GAVELRY_DETECTION_*).

#include "app/app_config.h"
#include "app/detection_settings.h"
#include "keyring/libsecret_store.h"
#include "app/session.h"
#include "base/boundary.h"
#include "base/file_lock.h"
#include "base/file_logger.h"
#include "base/glib_loop.h"
#include "catalog/preference_store.h"
#include "detection/curl_transport.h"
#include "host/gtk_host_services.h"
#include "host/main_window.h"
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
#include <vector>

namespace {

using namespace gavelry;

constexpr std::uintmax_t kLogCapBytes = std::uintmax_t{1024} * 1024;
// How long closing may wait for the last changes to reach the disk.
constexpr std::chrono::seconds kCloseFlushLimit{3};

struct Paths {
  std::filesystem::path dataDir = std::filesystem::path(g_get_user_data_dir()) / "gavelry";
  std::filesystem::path cacheDir = std::filesystem::path(g_get_user_cache_dir()) / "gavelry";
  std::filesystem::path configDir = std::filesystem::path(g_get_user_config_dir()) / "gavelry";
  std::filesystem::path stateDir = std::filesystem::path(g_get_user_state_dir()) / "gavelry";

  std::filesystem::path batch() const { return dataDir / "batch.sqlite3"; }
  std::filesystem::path preferences() const { return configDir / "preferences.json"; }
  std::filesystem::path detectionSettings() const { return configDir / "detection.json"; }
  std::filesystem::path log() const { return stateDir / "gavelry.log"; }
};

// What --help says beyond the options: the files kept and the variables read.
std::string helpDescription(const Paths &paths) {
  return "Files:\n"
         "  " + paths.batch().string() + "\n"
         "      the batch, saved as you work (its backups and any damaged copy beside it)\n"
         "  " + paths.preferences().string() + "\n"
         "      preferences\n"
         "  " + paths.detectionSettings().string() + "\n"
         "      image detection's settings (the window \"Image Detection Settings\"; keys are\n"
         "      kept in the desktop's keyring, never in this file)\n"
         "  " + paths.log().string() + "\n"
         "      the log\n"
         "\n"
         "Environment:\n"
         "  XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME\n"
         "      where the files above are kept\n"
         "  GAVELRY_DETECTION_URL, GAVELRY_DETECTION_TOKEN, GAVELRY_DETECTION_TIMEOUT_SECONDS\n"
         "      the detection service, over what the settings say\n"
         "  GAVELRY_RENDERING\n"
         "      \"composited\" or \"software\": how the window is drawn\n";
}

// Told when a second copy is started on the same batch.
void showAlreadyOpen() {
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", "Gavelry is already open.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Gavelry");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Told when the batch's lock cannot be taken for another reason: without it
// two copies could save over each other, so the batch is not opened.
void showCannotStart(const std::string &reason) {
  GtkWidget *dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                             "Gavelry cannot open your batch");
  gtk_window_set_title(GTK_WINDOW(dialog), "Gavelry");
  const std::string detail =
      "Gavelry makes sure it is the only program working on your batch, and that check failed: " +
      reason + ". Make Gavelry's data folder writable, then start Gavelry again.";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Asks whether to stay open after the last changes could not be saved; true
// for "Keep Gavelry open".
bool askKeepOpen(GtkWindow *parent, const std::string &reason) {
  GtkWidget *dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                             "Your latest changes could not be saved");
  gtk_window_set_title(GTK_WINDOW(dialog), "Gavelry");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Quit anyway", GTK_RESPONSE_CLOSE, "Keep Gavelry open",
                         GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response != GTK_RESPONSE_CLOSE;
}

// The window and everything behind it, made at the first activation.
struct Running {
  FileLogger &log;
  GlibLoop loop;
  MainWindow window;
  WebBridge bridge;
  PreferenceStore preferences;
  GtkHostServices host;
  Session session;

  Running(const Paths &paths, FileLogger &logger, DetectionSources detection)
      : log(logger), loop(&logger), window(HostPaths{paths.dataDir, paths.cacheDir}),
        bridge(window.contentManager(), window.webView()),
        preferences(paths.preferences(), log, loop), host(window.gtkWindow(), log),
        session(loop, log, preferences, host, paths.batch(),
                [this](const nlohmann::json &message) { bridge.send(message); },
                {std::make_unique<CurlTransport>(loop), std::move(detection)}) {
    bridge.onMessage([this](std::string_view text) { session.handleMessage(text); });
    window.setPreviewSource([this](std::string_view id, AppScheme::PreviewDone done) {
      session.preview(id, std::move(done));
    });
  }
};

// One start of the program: the application and what its activation made.
struct Program {
  Paths paths;
  FileLogger log{paths.log(), kLogCapBytes};
  std::optional<FileLock> lock;
  std::unique_ptr<Running> running;
  int status = EXIT_SUCCESS;
};

// Before registration: --version, and the display (so a missing one is
// logged rather than aborting inside GTK). -1 goes on with the start.
gint onLocalOptions(GApplication *, GVariantDict *options, gpointer data) {
  auto &program = *static_cast<Program *>(data);
  if (g_variant_dict_contains(options, "version")) {
    std::printf("%s %s\n", AppConfig::productName, AppConfig::version);
    return EXIT_SUCCESS;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    program.log.write("Failed to setup app: cannot open the display");
    std::fprintf(stderr, "Gavelry: cannot open the display\n");
    return EXIT_FAILURE;
  }
  gdk_set_program_class(AppConfig::identifier);
  return -1;
}

DetectionSources detectionSources(Program &program) {
  return {GAVELRY_DETECTION_SERVICE_URL, program.paths.detectionSettings(),
          [](const char *name) -> std::optional<std::string> {
            const char *value = g_getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
          },
          std::make_unique<LibsecretStore>()};
}

// Closing while the last save failed: try once more, and ask before the work
// in memory is given up.
gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer data) {
  auto &running = *static_cast<Running *>(data);
  const Status saved = atBoundary(&running.log, "saving before closing",
                                  Status(Error{"The last changes could not be written."}), [&] {
                                    return running.session.saveBeforeClose(kCloseFlushLimit);
                                  });
  if (saved.ok()) return FALSE;
  return askKeepOpen(running.window.gtkWindow(), saved.error().message) ? TRUE : FALSE;
}

void onActivate(GApplication *application, gpointer data) {
  auto &program = *static_cast<Program *>(data);
  if (program.running) {
    // A second start on this session bus hands over to this one.
    program.log.write("Raised the window for a second start");
    gtk_window_present(program.running->window.gtkWindow());
    return;
  }
  // One program per batch, also where no session bus makes the application
  // unique: two copies saving over each other lose work.
  // Whatever keeps the lock from being taken is said on screen, and the
  // batch is not opened without it.
  auto lock = FileLock::acquire(program.paths.dataDir / "batch.lock");
  if (!lock.ok()) {
    program.log.write("Not started: " + lock.error().message);
    if (lock.error().kind == ErrorKind::kLockHeld) {
      showAlreadyOpen();
    } else {
      showCannotStart(lock.error().message);
    }
    program.status = EXIT_FAILURE;
    return;
  }
  program.lock.emplace(std::move(lock).value());
  // GTK calls in from C: whatever fails while setting up ends the start here.
  try {
    program.running = std::make_unique<Running>(program.paths, program.log, detectionSources(program));
  } catch (const std::exception &error) {
    program.log.write(std::string("Failed to setup app: ") + error.what());
    program.status = EXIT_FAILURE;
    return;
  }
  GtkWindow *window = program.running->window.gtkWindow();
  gtk_window_set_application(window, GTK_APPLICATION(application));
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), program.running.get());
  program.running->window.show();
}

int run(int argc, char **argv) {
  // The usage line names the command; the windows' class (below) names the
  // desktop entry.
  g_set_prgname("gavelry");
  g_set_application_name(AppConfig::productName);
  Program program;

  GObjectPtr<GtkApplication> application(
      gtk_application_new(AppConfig::identifier, G_APPLICATION_DEFAULT_FLAGS));
  GApplication *app = G_APPLICATION(application.get());
  const GOptionEntry options[] = {
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, "Show the version and exit",
       nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_application_add_main_option_entries(app, options);
  g_application_set_option_context_summary(
      app, "Catalogue photos into auction lots and export them for the auction software.");
  const std::string description = helpDescription(program.paths);
  g_application_set_option_context_description(app, description.c_str());
  g_signal_connect(app, "handle-local-options", G_CALLBACK(onLocalOptions), &program);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &program);

  // Logging out or a terminal's Ctrl+C closes like the window does, so the
  // last changes are written.
  std::vector<guint> signalSources;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    signalSources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          g_application_quit(G_APPLICATION(data));
          return G_SOURCE_CONTINUE;
        },
        app));
  }

  const int status = g_application_run(app, argc, argv);
  for (const guint source : signalSources) g_source_remove(source);
  if (!program.running) return status != EXIT_SUCCESS ? status : program.status;
  const bool saved = program.running->session.flushBatch(kCloseFlushLimit);
  if (program.running->window.webViewFailed()) {
    program.log.write("Failed to setup app: the web view process could not start");
    return EXIT_FAILURE;
  }
  if (!saved) {
    // Whoever started the program (a session manager, a script) hears of it.
    program.log.write("Autosave failed: the batch's last changes were not saved at quitting");
    return EXIT_FAILURE;
  }
  return status;
}

} // namespace

int main(int argc, char **argv) try { return run(argc, argv); } catch (const std::exception &error) {
  std::fprintf(stderr, "Failed to run app: %s\n", error.what());
  return EXIT_FAILURE;
}
