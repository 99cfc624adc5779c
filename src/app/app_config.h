#pragma once

namespace gavelry {

// The application's identity and main-window settings, fixed at build time.
struct AppConfig {
  static constexpr const char *productName = "Gavelry";
  // From project(VERSION) in CMakeLists.txt.
  static constexpr const char *version = GAVELRY_VERSION;
  static constexpr int versionMajor = GAVELRY_VERSION_MAJOR;
  static constexpr int versionMinor = GAVELRY_VERSION_MINOR;
  static constexpr int versionPatch = GAVELRY_VERSION_PATCH;
  static constexpr const char *identifier = "com.gavelry.app";

  static constexpr const char *windowLabel = "main";
  static constexpr const char *windowTitle = "Gavelry";
  static constexpr int initialWidth = 1400;
  static constexpr int initialHeight = 900;
  static constexpr int minimumWidth = 1024;
  static constexpr int minimumHeight = 700;
  static constexpr bool resizable = true;

  // The private origin the page is served from; it must stay the same from one
  // start to the next because the page's preferences belong to it.
  static constexpr const char *scheme = "gavelry";
  static constexpr const char *entryUri = "gavelry://app/";
};

} // namespace gavelry
