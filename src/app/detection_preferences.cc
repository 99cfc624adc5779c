#include "app/detection_preferences.h"

#include "app/connection_test.h"

#include <utility>

namespace gavelry {
namespace {

constexpr const char *kSetByUrl = "Set by GAVELRY_DETECTION_URL; change it there";
constexpr const char *kSetByToken = "Set by GAVELRY_DETECTION_TOKEN; change it there";
// How long "Test Connection" waits in all, unless the environment shortens it.
constexpr std::chrono::seconds kTestLimit{30};

// Sources without an environment read none.
DetectionSources withEnvironment(DetectionSources sources) {
  if (!sources.environment) {
    sources.environment = [](const char *) -> std::optional<std::string> { return std::nullopt; };
  }
  return sources;
}

std::string keyringProblemText(const Error &error) {
  if (error.code == SecretStore::kUnavailableCode) {
    return "No keyring (Secret Service) answers on this computer, so keys cannot be stored. "
           "A key you enter can be kept for this session only.";
  }
  return "The keyring could not be used: " + error.message;
}

} // namespace

DetectionPreferences::DetectionPreferences(BatchState &state, EventLoop &loop, Logger &log,
                               HttpTransport &transport, DetectionSwitch &detector,
                               DetectionSources sources)
    : state_(state), loop_(loop), log_(log), transport_(transport), detector_(detector),
      sources_(withEnvironment(std::move(sources))),
      environment_(readDetectionEnvironment(sources_.environment, log)) {
  DetectionFile file = readDetectionFile(sources_.settingsFile, sources_.builtInUrl, log_);
  choice_ = file.choice;
  if (!sources_.secrets) keyringProblem_ = keyringProblemText({"", SecretStore::kUnavailableCode});
  secrets_.serviceToken = lookup(SecretKind::ServiceToken);
  secrets_.apiKey = lookup(SecretKind::ApiKey);
  migrateLegacyToken(file.legacyToken);
  apply();
}

DetectionPreferences::~DetectionPreferences() = default;

std::optional<std::string> DetectionPreferences::lookup(SecretKind kind) {
  if (!sources_.secrets || !keyringProblem_.empty()) return std::nullopt;
  auto found = sources_.secrets->lookup(kind);
  if (!found) {
    keyringProblem_ = keyringProblemText(found.error());
    log_.write("Detection settings: the keyring could not be read: " + found.error().message);
    return std::nullopt;
  }
  return std::move(found).value();
}

// An older version kept the service's token in detection.json in the clear:
// it moves into the keyring, and only then leaves the file.
void DetectionPreferences::migrateLegacyToken(const std::optional<std::string> &token) {
  if (!token) return;
  if (!secrets_.serviceToken) secrets_.serviceToken = token;
  if (!sources_.secrets || !keyringProblem_.empty()) {
    log_.write("Detection settings: the token in " + sources_.settingsFile.string() +
               " stays there: no keyring to move it into");
    return;
  }
  const Status stored = sources_.secrets->store(SecretKind::ServiceToken, *secrets_.serviceToken);
  if (!stored.ok()) {
    log_.write("Detection settings: the token in " + sources_.settingsFile.string() +
               " stays there: " + stored.error().message);
    return;
  }
  const Status written = writeDetectionFile(sources_.settingsFile, choice_);
  log_.write(written.ok() ? "Detection settings: moved the token of " +
                                sources_.settingsFile.string() + " into the keyring"
                          : "Detection settings: the token is in the keyring but could not be "
                            "removed from the file: " +
                                written.error().message);
}

void DetectionPreferences::apply() {
  detector_.use(detectionTarget(choice_, secrets_, environment_));
}

DetectionWindow DetectionPreferences::windowState() const {
  DetectionWindow window;
  const DetectionChoice shown = formChoice({choice_, {}, {}});
  window.mode = detectionModeText(shown.mode);
  window.serviceUrl = shown.serviceUrl;
  window.modelServerUrl = shown.modelServerUrl;
  window.model = shown.model;
  window.hasServiceToken = secrets_.serviceToken.has_value() || environment_.token.has_value();
  window.hasApiKey = secrets_.apiKey.has_value();
  if (environment_.url) {
    window.setBy["mode"] = kSetByUrl;
    window.setBy["serviceUrl"] = kSetByUrl;
  }
  if (environment_.token) window.setBy["serviceToken"] = kSetByToken;
  window.keyringProblem = keyringProblem_;
  return window;
}

void DetectionPreferences::changeWindow(const std::function<void(DetectionWindow &)> &change) {
  changeScreen(state_, [&change](ScreenFlags &screen) {
    if (screen.detectionWindow) change(*screen.detectionWindow);
  });
}

void DetectionPreferences::open() {
  ++testRun_;
  const DetectionWindow window = windowState();
  changeScreen(state_, [&window](ScreenFlags &screen) { screen.detectionWindow = window; });
}

void DetectionPreferences::close() {
  ++testRun_;
  changeScreen(state_, [](ScreenFlags &screen) { screen.detectionWindow.reset(); });
}

DetectionChoice DetectionPreferences::formChoice(const DetectionForm &form) const {
  DetectionChoice choice = form.choice;
  if (environment_.url) {
    choice.mode = DetectionMode::Service;
    choice.serviceUrl = *environment_.url;
  }
  return choice;
}

DetectionSecrets DetectionPreferences::formSecrets(const DetectionForm &form) const {
  DetectionSecrets secrets = secrets_;
  if (!form.serviceToken.empty()) secrets.serviceToken = form.serviceToken;
  if (!form.apiKey.empty()) secrets.apiKey = form.apiKey;
  return secrets;
}

void DetectionPreferences::save(const DetectionForm &form, bool sessionOnly) {
  DetectionChoice choice = formChoice(form);
  auto errors = checkDetectionChoice(choice);
  if (environment_.url) errors.erase("serviceUrl"); // the environment's, not the window's
  const bool newSecrets = !form.serviceToken.empty() || !form.apiKey.empty();
  if (errors.empty() && newSecrets && !keyringProblem_.empty() && !sessionOnly) {
    changeWindow([&errors](DetectionWindow &window) {
      window.errors = errors;
      window.askSessionOnly = true;
    });
    return;
  }
  if (errors.empty() && newSecrets && keyringProblem_.empty()) {
    const auto keep = [&](SecretKind kind, const std::string &secret, const char *field) {
      if (secret.empty()) return;
      const Status stored = sources_.secrets->store(kind, secret);
      if (stored.ok()) return;
      log_.write("Detection settings: the keyring did not take a secret: " +
                 stored.error().message);
      if (stored.error().code == SecretStore::kUnavailableCode) {
        keyringProblem_ = keyringProblemText(stored.error());
      } else {
        errors[field] = "The keyring did not keep it: " + stored.error().message;
      }
    };
    keep(SecretKind::ServiceToken, form.serviceToken, "serviceToken");
    keep(SecretKind::ApiKey, form.apiKey, "apiKey");
    if (errors.empty() && !keyringProblem_.empty() && !sessionOnly) {
      const DetectionWindow window = windowState();
      changeWindow([&window](DetectionWindow &shown) {
        shown.keyringProblem = window.keyringProblem;
        shown.errors.clear();
        shown.askSessionOnly = true;
      });
      return;
    }
  }
  if (errors.empty()) {
    const Status written = writeDetectionFile(sources_.settingsFile, choice);
    if (!written.ok()) {
      log_.write("Detection settings not saved: " + written.error().message);
      errors["general"] = "The settings could not be saved: " + written.error().message;
    }
  }
  if (!errors.empty()) {
    changeWindow([&errors](DetectionWindow &window) {
      window.errors = errors;
      window.askSessionOnly = false;
    });
    return;
  }
  choice_ = choice;
  secrets_ = formSecrets(form);
  apply();
  close();
}

void DetectionPreferences::test(const DetectionForm &form) {
  const DetectionChoice choice = formChoice(form);
  auto errors = checkDetectionChoice(choice);
  if (environment_.url) errors.erase("serviceUrl");
  if (choice.mode == DetectionMode::Off) errors["mode"] = "Choose a detection service or a model server to test.";
  const int run = ++testRun_;
  if (!errors.empty()) {
    changeWindow([&errors](DetectionWindow &window) {
      window.errors = errors;
      window.test.reset();
      window.testing = false;
    });
    return;
  }
  const DetectionTarget target = detectionTarget(choice, formSecrets(form), environment_);
  const auto limit = std::min(kTestLimit, std::chrono::ceil<std::chrono::seconds>(
                                              environment_.limits.total));
  changeWindow([](DetectionWindow &window) {
    window.errors.clear();
    window.test.reset();
    window.testing = true;
  });
  const std::int64_t sent = loop_.nowMillis();
  transport_.post(connectionTestRequest(target), connectionTestLimits(limit),
                  [this, alive = std::weak_ptr<int>(alive_), run, target, limit,
                   sent](const Result<HttpAnswer> &outcome) {
                    if (alive.expired() || run != testRun_) return;
                    const ConnectionTest result = connectionTestOutcome(
                        target, outcome, std::chrono::milliseconds(loop_.nowMillis() - sent),
                        limit);
                    changeWindow([&result](DetectionWindow &window) {
                      window.testing = false;
                      window.test = result;
                    });
                  });
}

} // namespace gavelry
