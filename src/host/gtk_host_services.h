/*
 * Carries out the core's desktop requests with GTK and GIO, on behalf of one parent window.
 */
#pragma once

#include "app/host_services.h"
#include "base/logger.h"

#include <gtk/gtk.h>

namespace gavelry {

class GtkHostServices final : public HostServices {
public:
  // REQUIRES: `parent` and `log` outlive this object.
  GtkHostServices(GtkWindow *parent, Logger &log) : parent_(parent), log_(log) {}
  GtkHostServices(const GtkHostServices &) = delete;
  GtkHostServices &operator=(const GtkHostServices &) = delete;

  // Returns once the chooser is shown; `done` runs later, from its response handler.
  void chooseImages(PickedFiles done) override;
  void copyText(const std::string &text) override;
  std::filesystem::path downloadFolder() override;
  void showInFolder(const std::filesystem::path &file) override;

private:
  GtkWindow *parent_;
  // An open chooser keeps this logger's address.
  Logger &log_;
};

} // namespace gavelry
