// gavelry-detect: the image-detection service Gavelry talks to, over an
// OpenAI-compatible vision model.

#include "detect_service/detect_server.h"
#include "detect_service/instructions_file.h"
#include "model_server/secret_mask.h"
#include "detect_service/service_options.h"
#include "detection/curl_transport.h"
#include "base/glib_loop.h"

#include <glib-unix.h>
#include <glib.h>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace {

struct MainLoopDeleter {
  void operator()(GMainLoop *loop) const { g_main_loop_unref(loop); }
};

// The main loop calls this as an ordinary source, not inside the signal handler, so it may use
// GLib freely.
gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_REMOVE;
}

// Returns 2 for bad options, 1 when the instructions or the listening address fail, and 0 after a
// signal ends the loop. The locals are destroyed in reverse order, so the server goes before the
// transport and loop it refers to; keep their declarations in this order.
int run(int argc, char **argv) {
  using namespace gavelry;
  const std::vector<std::string> args(argv, argv + argc);
  auto options = parseServiceOptions(args, [](const char *name) { return std::getenv(name); });
  if (!options) {
    std::fprintf(stderr, "gavelry-detect: %s\n(see gavelry-detect --help)\n",
                 options.error().message.c_str());
    return 2;
  }
  std::error_code error;
  // The link names the running binary however it was started, which argv[0] need not do. If it
  // cannot be read, the path is empty and no exception is thrown.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  const auto paths = options.value().instructionsFile.empty()
                         ? defaultInstructionsPaths(self, GAVELRY_DETECT_DATADIR)
                         : std::vector<std::string>{options.value().instructionsFile};
  auto instructions = readInstructions(paths);
  if (!instructions) {
    std::fprintf(stderr, "gavelry-detect: %s\n", instructions.error().message.c_str());
    return 1;
  }

  // Each lot passes through buffers of a megabyte or more; kept in the heap
  // and reused, they cost no fresh pages (and page faults) per request.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  // Free memory at the top of the heap goes back to the system only beyond 128 MiB; with a small
  // limit, each lot's freed buffers could be trimmed and faulted in again.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);

  // A client gone while its answer is written must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  // A null context means the default one, which g_unix_signal_add below also attaches to.
  const std::unique_ptr<GMainLoop, MainLoopDeleter> mainLoop(g_main_loop_new(nullptr, FALSE));
  GlibLoop loop;
  CurlTransport transport(loop);
  DetectServer server(options.value(), std::move(instructions).value(), transport, loop);
  auto address = server.listen();
  if (!address) {
    std::fprintf(stderr, "gavelry-detect: %s\n", address.error().message.c_str());
    return 1;
  }
  const ServiceOptions &settings = options.value();
  const std::string started = "serving " + address.value() + "/api/generate-lot-details; model " +
                              settings.model + " at " + settings.backendUrl + " (" +
                              (settings.apiKey ? "with an API key" : "no API key") + "), at most " +
                              std::to_string(settings.maxConcurrent) + " at once" +
                              (settings.token ? "; clients need the token" : "");
  // The mask covers the whole line, since the model name and backend address are printed as they
  // were given.
  std::fprintf(stderr, "gavelry-detect: %s\n",
               SecretMask(settings.apiKey.value_or("")).apply(started).c_str());
  if (!settings.token && settings.listenHost != "127.0.0.1" && settings.listenHost != "::1" &&
      settings.listenHost != "localhost") {
    std::fprintf(stderr, "gavelry-detect: warning: serving beyond this computer without --token; "
                         "anyone who reaches the port can use the model\n");
  }
  // The sources keep a bare pointer to the loop, which stays valid because mainLoop lives until
  // g_main_loop_run has returned.
  g_unix_signal_add(SIGTERM, &quit, mainLoop.get());
  g_unix_signal_add(SIGINT, &quit, mainLoop.get());
  g_main_loop_run(mainLoop.get());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "gavelry-detect: %s\n", error.what());
    return 1;
  }
}
