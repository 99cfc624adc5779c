#include "host/gtk_host_services.h"

#include <memory>

namespace gavelry {
namespace {

struct ChooserCall {
  GtkFileChooserNative *chooser;
  HostServices::PickedFiles done;
};

void onChooserResponse(GtkNativeDialog *dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall *>(data));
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
  g_object_unref(call->chooser);
  call->done(std::move(picked));
}

} // namespace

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

  // The call owns itself until the response arrives.
  auto call = std::make_unique<ChooserCall>(ChooserCall{chooser, std::move(done)});
  g_signal_connect(chooser, "response", G_CALLBACK(onChooserResponse), call.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace gavelry
