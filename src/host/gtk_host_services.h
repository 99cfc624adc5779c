#pragma once

#include "app/host_services.h"

#include <gtk/gtk.h>

namespace gavelry {

class GtkHostServices final : public HostServices {
public:
  // REQUIRES: `parent` outlives this object.
  explicit GtkHostServices(GtkWindow *parent) : parent_(parent) {}
  GtkHostServices(const GtkHostServices &) = delete;
  GtkHostServices &operator=(const GtkHostServices &) = delete;

  void chooseImages(PickedFiles done) override;
  void copyText(const std::string &text) override;
  std::filesystem::path downloadFolder() override;
  void showInFolder(const std::filesystem::path &file) override;

private:
  GtkWindow *parent_;
};

} // namespace gavelry
