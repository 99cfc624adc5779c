/*
 * Builds the service's options from the command line and the environment, using GLib's option
 * parser. Values arrive as plain text, pick() chooses between the two sources, and the checks run
 * afterwards, so both sources meet the same rules. The order in parseServiceOptions matters:
 * parse, take over the strings GLib allocated, and only then return errors. The first failed check
 * ends the work with a message for the user, and a setting given by neither source keeps the value
 * ServiceOptions starts with, except the model name, which must be given.
 */
#include "detect_service/service_options.h"

#include <glib.h>

#include <charconv>
#include <memory>

namespace gavelry {
namespace {

struct GFreeDeleter {
  void operator()(gpointer data) const { g_free(data); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// g_strfreev frees each string up to the null entry and then the array, so the array must stay
// null-terminated.
struct StrvDeleter {
  void operator()(gchar **strv) const { g_strfreev(strv); }
};

struct ContextDeleter {
  void operator()(GOptionContext *context) const { g_option_context_free(context); }
};

// An option's text: the command line's, else the environment's, else none.
std::optional<std::string> pick(gchar *given, const EnvLookup &env, const char *variable) {
  // Takes ownership of `given`, which is freed on return; the caller must not use or free it
  // afterwards.
  const GString_ owned(given);
  // Tests the pointer, not the text: an empty value on the command line counts as given and hides
  // the environment, while an empty variable counts as unset.
  if (owned) return std::string(owned.get());
  if (const char *value = env(variable); value && *value) return std::string(value);
  return std::nullopt;
}

std::optional<int> positiveNumber(const std::string &text) {
  int value = 0;
  const auto *end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "30s" stops at the "s" and is refused, as are empty text, a
  // leading space or plus sign, and a value too large for int. "-5" parses but fails the last
  // test.
  if (error != std::errc() || at != end || value < 1) return std::nullopt;
  return value;
}

constexpr const char *kSummary =
    "Writes auction lot titles and descriptions from photos for Gavelry, with a vision model\n"
    "behind an OpenAI-compatible Chat Completions API (a hosted provider, or a model server\n"
    "on this computer such as llama.cpp's llama-server, Ollama or vLLM).\n"
    "\n"
    "Gavelry finds it through GAVELRY_DETECTION_URL, e.g. http://127.0.0.1:8787.\n"
    "Each option can also be set by the environment variable named beside it; the\n"
    "command line wins.";

} // namespace

std::optional<ListenAddress> parseListenAddress(const std::string &text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8787"
  // splits into "[::1]" and "8787".
  const auto colon = text.rfind(':');
  // Refusing a colon at the start means the host has at least one character, which front() and
  // back() below rely on.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Fewer than three characters leaves nothing between the brackets, as in "[]". Otherwise they
    // are stripped, so "[::1]" is stored as "::1".
    if (host.back() != ']' || host.size() < 3) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  const auto port = positiveNumber(text.substr(colon + 1));
  // Checked before the cast to 16 bits, which would turn 70000 into 4464. Port 0 has already been
  // refused by positiveNumber.
  if (!port || *port > 65535) return std::nullopt;
  return ListenAddress{host, static_cast<std::uint16_t>(*port)};
}

Result<ServiceOptions> parseServiceOptions(const std::vector<std::string> &args,
                                           const EnvLookup &env) {
  // Null means "not given" to pick(), and GLib leaves it so for an option that does not appear.
  gchar *listen = nullptr;
  gchar *backendUrl = nullptr;
  gchar *model = nullptr;
  gchar *apiKey = nullptr;
  gchar *token = nullptr;
  gchar *maxConcurrent = nullptr;
  gchar *timeout = nullptr;
  gchar *clientTimeout = nullptr;
  gchar *instructions = nullptr;
  // A plain switch without an environment variable, so it bypasses pick().
  gboolean noJson = FALSE;
  // Numbers are declared as strings so that positiveNumber checks them the same way from either
  // source. The instructions path is a FILENAME, which keeps the file system's encoding where
  // STRING would convert to UTF-8.
  GOptionEntry entries[] = {
      {"listen", 0, 0, G_OPTION_ARG_STRING, &listen,
       "Address and port to serve on (GAVELRY_DETECT_LISTEN; default 127.0.0.1:8787)", "HOST:PORT"},
      {"backend-url", 0, 0, G_OPTION_ARG_STRING, &backendUrl,
       "The model server's OpenAI-compatible API address, e.g. http://127.0.0.1:8080/v1 or "
       "https://api.openai.com/v1 (GAVELRY_DETECT_BACKEND_URL; default http://127.0.0.1:8080/v1)",
       "URL"},
      {"model", 0, 0, G_OPTION_ARG_STRING, &model,
       "The vision model's name, as the model server knows it (GAVELRY_DETECT_MODEL; required)",
       "NAME"},
      {"api-key", 0, 0, G_OPTION_ARG_STRING, &apiKey,
       "API key for the model server, sent as a bearer token; prefer the environment "
       "variable, which other users cannot see (GAVELRY_DETECT_API_KEY)",
       "KEY"},
      {"token", 0, 0, G_OPTION_ARG_STRING, &token,
       "Require this bearer token from clients (Gavelry's GAVELRY_DETECTION_TOKEN) "
       "(GAVELRY_DETECT_TOKEN)",
       "TOKEN"},
      {"max-concurrent", 0, 0, G_OPTION_ARG_STRING, &maxConcurrent,
       "Model server calls at once; more wait their turn (GAVELRY_DETECT_MAX_CONCURRENT; "
       "default 2)",
       "N"},
      {"backend-timeout", 0, 0, G_OPTION_ARG_STRING, &timeout,
       "Seconds a lot may wait, for its turn and then for the model server's answer, before "
       "the answer 503 (still waiting its turn) or 504; keep it under Gavelry's 120 "
       "(GAVELRY_DETECT_BACKEND_TIMEOUT; default 110)",
       "SECONDS"},
      {"client-timeout", 0, 0, G_OPTION_ARG_STRING, &clientTimeout,
       "Seconds a client may take to send a request's headers, and again its body, before "
       "its connection is closed (GAVELRY_DETECT_CLIENT_TIMEOUT; default 30)",
       "SECONDS"},
      {"instructions", 0, 0, G_OPTION_ARG_FILENAME, &instructions,
       "The instructions file given to the model (GAVELRY_DETECT_INSTRUCTIONS; default "
       "detect-instructions.txt installed with the program)",
       "FILE"},
      {"no-json-mode", 0, 0, G_OPTION_ARG_NONE, &noJson,
       "Do not ask the model server for JSON output (response_format), for servers that "
       "refuse it",
       nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };

  const std::unique_ptr<GOptionContext, ContextDeleter> context(
      g_option_context_new("- image-detection service for Gavelry"));
  g_option_context_set_summary(context.get(), kSummary);
  g_option_context_add_main_entries(context.get(), entries, nullptr);

  // One extra zeroed entry ends the array. The arguments are duplicated with g_strdup because the
  // parser frees those it removes.
  std::unique_ptr<gchar *, StrvDeleter> argv(g_new0(gchar *, args.size() + 1));
  for (std::size_t i = 0; i < args.size(); ++i)
    argv.get()[i] = g_strdup(args[i].c_str());
  // The parser changes the array through a pointer to it, so the unique_ptr lets go for the call
  // and afterwards takes back whatever is left.
  gchar **strv = argv.release();
  GError *error = nullptr;
  // For --help, GLib prints the text and exits the process inside this call.
  const bool parsed = g_option_context_parse_strv(context.get(), &strv, &error);
  argv.reset(strv);

  // Taken whatever the outcome, so each is freed once.
  ServiceOptions options;
  const auto listenText = pick(listen, env, "GAVELRY_DETECT_LISTEN");
  const auto backendText = pick(backendUrl, env, "GAVELRY_DETECT_BACKEND_URL");
  const auto modelText = pick(model, env, "GAVELRY_DETECT_MODEL");
  options.apiKey = pick(apiKey, env, "GAVELRY_DETECT_API_KEY");
  options.token = pick(token, env, "GAVELRY_DETECT_TOKEN");
  const auto concurrentText = pick(maxConcurrent, env, "GAVELRY_DETECT_MAX_CONCURRENT");
  const auto timeoutText = pick(timeout, env, "GAVELRY_DETECT_BACKEND_TIMEOUT");
  const auto clientTimeoutText = pick(clientTimeout, env, "GAVELRY_DETECT_CLIENT_TIMEOUT");
  const auto instructionsText = pick(instructions, env, "GAVELRY_DETECT_INSTRUCTIONS");

  if (!parsed) {
    // The message is copied into the Error before the GError that owns it is freed.
    Error failure{error->message};
    g_error_free(error);
    return failure;
  }
  // Recognised options have been removed by now, and the program's name remains at index 0, so a
  // second entry is a leftover argument.
  if (g_strv_length(strv) > 1) return Error{std::string("Unexpected argument: ") + strv[1]};

  if (listenText) {
    const auto address = parseListenAddress(*listenText);
    if (!address) return Error{"--listen wants HOST:PORT, e.g. 127.0.0.1:8787, not " + *listenText};
    options.listenHost = address->host;
    options.listenPort = address->port;
  }
  if (backendText) options.backendUrl = *backendText;
  if (!options.backendUrl.starts_with("http://") && !options.backendUrl.starts_with("https://")) {
    return Error{"--backend-url wants an http:// or https:// address, not " + options.backendUrl};
  }
  if (!modelText) {
    return Error{"Give the model's name with --model (or GAVELRY_DETECT_MODEL), as the model "
                 "server knows it"};
  }
  options.model = *modelText;
  if (concurrentText) {
    const auto count = positiveNumber(*concurrentText);
    if (!count) return Error{"--max-concurrent wants a whole number of 1 or more"};
    options.maxConcurrent = *count;
  }
  if (timeoutText) {
    const auto seconds = positiveNumber(*timeoutText);
    if (!seconds) return Error{"--backend-timeout wants a whole number of seconds, 1 or more"};
    options.backendTimeout = std::chrono::seconds(*seconds);
  }
  if (clientTimeoutText) {
    const auto seconds = positiveNumber(*clientTimeoutText);
    if (!seconds) return Error{"--client-timeout wants a whole number of seconds, 1 or more"};
    options.clientTimeout = std::chrono::seconds(*seconds);
  }
  // Only the command line can give an empty one; the environment's counts as unset.
  if (options.token && options.token->empty()) {
    return Error{"--token is empty: give the token clients must send, or leave the option out"};
  }
  if (instructionsText) options.instructionsFile = *instructionsText;
  // The switch is negative and the field positive, so leaving the switch out asks for JSON.
  options.askForJson = !noJson;
  return options;
}

} // namespace gavelry
