#include "host/gtk_host_services.h"

#include "base/boundary.h"
#include "export/download_folder.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace gavelry {
namespace {

struct ChooserCall {
  GtkFileChooserNative *chooser;
  HostServices::PickedFiles done;
  Logger *log;
};

// `data` belongs to the connection and goes with the chooser, so what is
// needed of it is taken before letting go of the chooser.
void onChooserResponse(GtkNativeDialog *dialog, gint response, gpointer data) {
  auto *call = static_cast<ChooserCall *>(data);
  std::vector<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList *files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList *item = files; item; item = item->next) {
      if (char *path = g_file_get_path(G_FILE(item->data))) {
        picked.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  HostServices::PickedFiles done = std::move(call->done);
  Logger *log = call->log;
  g_object_unref(call->chooser);
  // GTK calls in from C.
  atBoundary(log, "taking the chosen files", [&] { done(std::move(picked)); });
}

void dropChooserCall(gpointer data, GClosure *) {
  std::unique_ptr<ChooserCall> drop(static_cast<ChooserCall *>(data));
}

// Opens the folder holding `file` with the desktop's default handler.
void openFolderOf(const std::filesystem::path &file) {
  GFile *folder = g_file_new_for_path(file.parent_path().c_str());
  char *uri = g_file_get_uri(folder);
  GError *error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("Cannot open the folder %s: %s", uri, error->message);
    g_error_free(error);
  }
  g_free(uri);
  g_object_unref(folder);
}

struct ShowItemsCall {
  std::filesystem::path file;
};

void onShowItemsDone(GObject *bus, GAsyncResult *result, gpointer data) {
  std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall *>(data));
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_error_free(error); // no file manager answers ShowItems: open the folder instead
  atBoundary(nullptr, "opening the download folder", [&] { openFolderOf(call->file); });
}

void onSessionBus(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall *>(data));
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    atBoundary(nullptr, "opening the download folder", [&] { openFolderOf(call->file); });
    return;
  }
  GFile *file = g_file_new_for_path(call->file.c_str());
  char *uri = g_file_get_uri(file);
  const char *uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, onShowItemsDone, call.release());
  g_free(uri);
  g_object_unref(file);
  g_object_unref(bus);
}

// Whether a session bus is there to ask, without GLib starting one: under a
// bare X server it would launch a bus daemon that outlives the program.
bool haveSessionBus() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  const std::filesystem::path socket = std::filesystem::path(g_get_user_runtime_dir()) / "bus";
  std::error_code ec;
  return std::filesystem::is_socket(socket, ec);
}

} // namespace

void GtkHostServices::copyText(const std::string &text) {
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Lets the desktop's clipboard manager take the text when the program
  // exits (GtkApplication stores every clipboard marked so as it shuts down).
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

std::filesystem::path GtkHostServices::downloadFolder() {
  const char *desktop = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return userDownloadFolder(desktop ? std::optional<std::filesystem::path>(desktop) : std::nullopt,
                            g_get_home_dir());
}

void GtkHostServices::showInFolder(const std::filesystem::path &file) {
  if (!haveSessionBus()) {
    openFolderOf(file);
    return;
  }
  // The call owns itself until the bus answers.
  auto call = std::make_unique<ShowItemsCall>(ShowItemsCall{file});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus, call.release());
}

void GtkHostServices::chooseImages(PickedFiles done) {
  GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
      "Choose Images", parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  GtkFileFilter *images = gtk_file_filter_new();
  gtk_file_filter_set_name(images, "Images");
  gtk_file_filter_add_mime_type(images, "image/*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), images); // takes the filter
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  // The handler's connection owns the call: it is freed with the chooser,
  // answered or not.
  auto call = std::make_unique<ChooserCall>(ChooserCall{chooser, std::move(done), &log_});
  g_signal_connect_data(chooser, "response", G_CALLBACK(onChooserResponse), call.release(),
                        dropChooserCall, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace gavelry
