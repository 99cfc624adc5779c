/*
 * Runs argument lists and a made-up environment through parseServiceOptions and checks the
 * settings, or the error message, that come back. Env keeps the variables in a map, and its lookup
 * takes the place of the process environment, so a test decides exactly which names are set. The
 * three tests cover the defaults, which source wins when both give a value, and the exact wording
 * for refused input.
 */
#include "detect_service/service_options.h"

#include <gtest/gtest.h>

#include <map>

namespace gavelry {
namespace {

struct Env {
  std::map<std::string, std::string> values;
  EnvLookup lookup() const {
    // The closure holds a pointer to this Env and hands out pointers into the map's strings, so
    // the Env must outlive both. An unset name gives nullptr, as with getenv, which stays distinct
    // from a variable set to an empty text.
    return [this](const char *name) -> const char * {
      const auto found = values.find(name);
      return found == values.end() ? nullptr : found->second.c_str();
    };
  }
};

TEST(ServiceOptions, DefaultsServeThisComputerOnly) {
  // The model has no default: without this entry the parse would fail as in the first case of
  // SaysWhatIsWrong.
  const Env env{{{"GAVELRY_DETECT_MODEL", "m"}}};
  const auto options = parseServiceOptions({"gavelry-detect"}, env.lookup());
  ASSERT_TRUE(options.ok()) << options.error().message;
  EXPECT_EQ(options.value().listenHost, "127.0.0.1");
  EXPECT_EQ(options.value().listenPort, 8787);
  EXPECT_EQ(options.value().backendUrl, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(options.value().maxConcurrent, 2);
  EXPECT_EQ(options.value().backendTimeout, std::chrono::seconds(110));
  EXPECT_EQ(options.value().clientTimeout, std::chrono::seconds(30));
  EXPECT_FALSE(options.value().apiKey);
  EXPECT_FALSE(options.value().token);
  EXPECT_TRUE(options.value().askForJson);
}

TEST(ServiceOptions, TheCommandLineWinsOverTheEnvironment) {
  // Model, key and concurrency are given in both places with different values, so 5 rather than 3
  // shows which one won. Token and client timeout are given only here, which shows that the
  // environment still fills in what the command line leaves out.
  const Env env{{{"GAVELRY_DETECT_MODEL", "env-model"},
                 {"GAVELRY_DETECT_API_KEY", "env-key"},
                 {"GAVELRY_DETECT_TOKEN", "env-token"},
                 {"GAVELRY_DETECT_MAX_CONCURRENT", "3"},
                 {"GAVELRY_DETECT_CLIENT_TIMEOUT", "7"}}};
  // Both spellings are mixed on purpose, "--name value" and "--name=value". The brackets of
  // [::1]:9000 only keep the address's colons apart from the port's: the host comes back as ::1.
  const auto options = parseServiceOptions(
      {"gavelry-detect", "--model", "cli-model", "--listen", "[::1]:9000",
       "--backend-url=https://api.example.com/v1", "--api-key", "cli-key", "--max-concurrent", "5",
       "--backend-timeout", "30", "--no-json-mode", "--instructions", "/etc/gavelry/mine.txt"},
      env.lookup());
  ASSERT_TRUE(options.ok()) << options.error().message;
  const auto &o = options.value();
  EXPECT_EQ(o.model, "cli-model");
  EXPECT_EQ(o.listenHost, "::1");
  EXPECT_EQ(o.listenPort, 9000);
  EXPECT_EQ(o.backendUrl, "https://api.example.com/v1");
  EXPECT_EQ(o.apiKey, "cli-key");
  EXPECT_EQ(o.token, "env-token");
  EXPECT_EQ(o.maxConcurrent, 5);
  EXPECT_EQ(o.backendTimeout, std::chrono::seconds(30));
  EXPECT_EQ(o.clientTimeout, std::chrono::seconds(7));
  EXPECT_FALSE(o.askForJson);
  EXPECT_EQ(o.instructionsFile, "/etc/gavelry/mine.txt");
}

TEST(ServiceOptions, SaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // The first argument is the program's name. Every case but the first gives --model=m, so that
  // the missing model is not what gets reported. 8787 has no host part, and 70000 lies above the
  // highest port, 65535.
  const Case cases[] = {
      {{"d"},
       "Give the model's name with --model (or GAVELRY_DETECT_MODEL), as the model server knows "
       "it"},
      {{"d", "--model=m", "--listen", "8787"},
       "--listen wants HOST:PORT, e.g. 127.0.0.1:8787, not 8787"},
      {{"d", "--model=m", "--listen", "h:70000"},
       "--listen wants HOST:PORT, e.g. 127.0.0.1:8787, not h:70000"},
      {{"d", "--model=m", "--max-concurrent", "0"},
       "--max-concurrent wants a whole number of 1 or more"},
      {{"d", "--model=m", "--backend-timeout", "soon"},
       "--backend-timeout wants a whole number of seconds, 1 or more"},
      {{"d", "--model=m", "--client-timeout", "0"},
       "--client-timeout wants a whole number of seconds, 1 or more"},
      // Every client's bearer would be compared with nothing.
      {{"d", "--model=m", "--token", ""},
       "--token is empty: give the token clients must send, or leave the option out"},
      {{"d", "--model=m", "--token="},
       "--token is empty: give the token clients must send, or leave the option out"},
      {{"d", "--model=m", "--backend-url", "ftp://x"},
       "--backend-url wants an http:// or https:// address, not ftp://x"},
      {{"d", "--model=m", "extra"}, "Unexpected argument: extra"},
      {{"d", "--model=m", "--colour"}, "Unknown option --colour"},
  };
  // Left empty, or the first case would find a model here and succeed.
  const Env env;
  for (const auto &c : cases) {
    const auto options = parseServiceOptions(c.args, env.lookup());
    ASSERT_FALSE(options.ok()) << c.message;
    EXPECT_EQ(options.error().message, c.message);
  }
}

} // namespace
} // namespace gavelry
