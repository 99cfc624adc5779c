/*
 * Keeps detection's settings in force and drives the window that edits them. The settings file,
 * the environment and the keyring fill choice_, environment_ and secrets_, and apply() turns the
 * three into the detector's target. A Save runs from save() through storeSecrets() to
 * finishSave(), which writes the file before it changes what is in force. Keyring, timer and
 * network answers may come late, so their callbacks test lifetime_ first, while testRun_ and
 * keyringWait_ tell an outdated answer from the current one.
 */
#include "app/detection_preferences.h"

#include "app/connection_test.h"

#include <utility>
#include <vector>

namespace gavelry {
namespace {

constexpr const char *kSetByUrl = "Set by GAVELRY_DETECTION_URL; change it there";
constexpr const char *kSetByToken = "Set by GAVELRY_DETECTION_TOKEN; change it there";
// How long "Test Connection" waits in all, unless the environment shortens it.
constexpr std::chrono::seconds kTestLimit{30};
// An unlocked keyring answers well within the first; a locked one waits for
// the user to unlock it, which the window says after it, and up to the second.
constexpr std::chrono::seconds kKeyringSaid{2};
constexpr std::chrono::seconds kKeyringBound{60};

// Sources without an environment read none.
DetectionSources withEnvironment(DetectionSources sources) {
  // Swapped for a lookup that finds nothing, so the reader of the environment can call it without
  // testing for an empty one.
  if (!sources.environment) {
    sources.environment = [](const char *) -> std::optional<std::string> { return std::nullopt; };
  }
  return sources;
}

std::string keyringProblemText(const Error &error) {
  if (error.kind == ErrorKind::kKeyringUnavailable) {
    return "No keyring (Secret Service) answers on this computer, so keys cannot be stored. "
           "A key you enter can be kept for this session only.";
  }
  return "The keyring could not be used: " + error.message;
}

std::string keyringBoundText() {
  return std::to_string(kKeyringBound.count()) + " seconds";
}

std::string keyringWaitText() {
  return "Waiting for the keyring to store the key (up to " + keyringBoundText() +
         "). It may be locked: unlock it where it asks for its password, or keep the key for "
         "this session only.";
}

constexpr const char *kKeyringLockedText =
    "The keyring stayed locked, so the key was not stored. It can be kept for this session only.";

std::string keyringSilentText() {
  return "The keyring did not answer within " + keyringBoundText() +
         " (it may be locked), so the key was not stored. It can be kept for this session only.";
}

} // namespace

// Members are initialized in the order they are declared, so sources_ must stay ahead of
// environment_, which is read through it.
DetectionPreferences::DetectionPreferences(BatchState &state, EventLoop &loop, Logger &log,
                                           HttpTransport &transport, DetectionSwitch &detector,
                                           DetectionSources sources)
    : state_(state), loop_(loop), log_(log), transport_(transport), detector_(detector),
      sources_(withEnvironment(std::move(sources))),
      environment_(readDetectionEnvironment(sources_.environment, log)) {
  DetectionFile file = readDetectionFile(sources_.settingsFile, sources_.builtInUrl, log_);
  choice_ = file.choice;
  // Until the keyring answers, a token an older version left in the file
  // serves as before.
  secrets_.serviceToken = file.legacyToken;
  // Applied before the keyring is asked, so detection has a target while the answers are pending;
  // a lookup that succeeds applies again.
  apply();
  if (!sources_.secrets) {
    // A non-empty keyringProblem_ also keeps the null store from being called: save() asks about
    // this session instead, and forget() skips the keyring.
    keyringProblem_ = keyringProblemText({"", ErrorKind::kKeyringUnavailable});
    return;
  }
  lookup(SecretKind::ServiceToken, file.legacyToken);
  lookup(SecretKind::ApiKey, std::nullopt);
}

DetectionPreferences::~DetectionPreferences() {
  endKeyringWait();
}

void DetectionPreferences::lookup(SecretKind kind, const std::optional<std::string> &legacyToken) {
  sources_.secrets->lookup(kind, [this, life = lifetime_.watch(), kind,
                                  legacyToken](Result<std::optional<std::string>> found) {
    if (!life.alive()) return;
    if (!found) {
      // Both lookups fail alike: said once.
      if (keyringProblem_.empty()) {
        log_.write("Detection settings: the keyring could not be read: " + found.error().message);
      }
      keyringProblem_ = keyringProblemText(found.error());
      // The file's token stays in use as well as in the file, because secrets_ is left as it was.
      if (legacyToken) {
        log_.write("Detection settings: the token in " + sources_.settingsFile.string() +
                   " stays there: no keyring to move it into");
      }
      refreshWindow();
      return;
    }
    // With "A" in the file and "B" in the keyring, the secret in use is still "A", equals
    // legacyToken and gives way to "B". Had the user saved "C" in the meantime, "C" would stay.
    // For the API key legacyToken is empty, so the keyring's value is taken only while none is
    // set.
    auto &secret = kind == SecretKind::ServiceToken ? secrets_.serviceToken : secrets_.apiKey;
    // A secret saved meanwhile is newer than the one read.
    if (found.value() && (!secret || secret == legacyToken)) secret = std::move(found).value();
    apply();
    refreshWindow();
    if (legacyToken) migrateLegacyToken(*legacyToken);
  });
}

// An older version kept the service's token in detection.json in the clear:
// it moves into the keyring, and only then leaves the file.
void DetectionPreferences::migrateLegacyToken(const std::string &token) {
  // Stores the token now in use, which may already be the keyring's own or a newly saved one, so
  // the file's older token does not overwrite it. The file's token is the fallback when none is
  // set.
  sources_.secrets->store(
      SecretKind::ServiceToken, secrets_.serviceToken.value_or(token),
      [this, life = lifetime_.watch()](const Status &stored) {
        if (!life.alive()) return;
        if (!stored.ok()) {
          log_.write("Detection settings: the token in " + sources_.settingsFile.string() +
                     " stays there: " + stored.error().message);
          // With the file untouched the token is not lost, and the next start reads it and tries
          // the move again.
          return;
        }
        // The file as it is now, the token dropped.
        const DetectionChoice onFile =
            readDetectionFile(sources_.settingsFile, sources_.builtInUrl, log_).choice;
        const Status written = writeDetectionFile(sources_.settingsFile, onFile);
        log_.write(written.ok() ? "Detection settings: moved the token of " +
                                      sources_.settingsFile.string() + " into the keyring"
                                : "Detection settings: the token is in the keyring but could not "
                                  "be removed from the file: " +
                                      written.error().message);
      });
}

// Needed after a change to choice_ or secrets_: the detector is handed a target worked out from
// them here, and nothing else in this class updates it.
void DetectionPreferences::apply() {
  detector_.use(detectionTarget(choice_, secrets_, environment_));
}

// Builds the window from what is in force, with the environment's URL and mode in place of the
// kept ones. Secrets appear only as yes or no, and a token from the environment counts as present
// even when none is kept.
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
    // The URL fixes the mode too, since formChoice() forces Service whenever the environment gives
    // one.
    window.setBy["mode"] = kSetByUrl;
    window.setBy["serviceUrl"] = kSetByUrl;
  }
  if (environment_.token) window.setBy["serviceToken"] = kSetByToken;
  window.keyringProblem = keyringProblem_;
  return window;
}

// Does nothing while the window is closed, so late callbacks need not ask whether it is open.
// Callers capture their locals by reference, which relies on the change being run before this
// returns.
void DetectionPreferences::changeWindow(const std::function<void(DetectionWindow &)> &change) {
  changeScreen(state_, [&change](ScreenNotices &screen) {
    if (screen.detectionWindow) change(*screen.detectionWindow);
  });
}

// What the keyring said, into an open window.
void DetectionPreferences::refreshWindow() {
  // Only the keyring's fields are copied, so errors or a running test shown in the window stay as
  // they are.
  const DetectionWindow now = windowState();
  changeWindow([&now](DetectionWindow &window) {
    window.hasServiceToken = now.hasServiceToken;
    window.hasApiKey = now.hasApiKey;
    // A question on screen keeps the reason it gives.
    if (!window.askSessionOnly) window.keyringProblem = now.keyringProblem;
  });
}

void DetectionPreferences::open() {
  // An answer to a test begun before this must not land in the fresh window.
  ++testRun_;
  const DetectionWindow window = windowState();
  changeScreen(state_, [&window](ScreenNotices &screen) { screen.detectionWindow = window; });
}

void DetectionPreferences::close() {
  ++testRun_;
  endKeyringWait(); // closed without saving: nothing goes into the keyring
  changeScreen(state_, [](ScreenNotices &screen) { screen.detectionWindow.reset(); });
}

// With a URL in the environment, a form that says Off still comes out as Service at that URL.
// Showing, saving and testing go through here, so the three agree.
DetectionChoice DetectionPreferences::formChoice(const DetectionForm &form) const {
  DetectionChoice choice = form.choice;
  if (environment_.url) {
    choice.mode = DetectionMode::Service;
    choice.serviceUrl = *environment_.url;
  }
  return choice;
}

// A typed secret replaces the kept one and an empty field leaves it. An empty field therefore
// cannot remove a secret; that takes forget().
DetectionSecrets DetectionPreferences::formSecrets(const DetectionForm &form) const {
  DetectionSecrets secrets = secrets_;
  if (!form.serviceToken.empty()) secrets.serviceToken = form.serviceToken;
  if (!form.apiKey.empty()) secrets.apiKey = form.apiKey;
  return secrets;
}

// Checks come first, so a form with errors stores nothing. With no secret typed, or with
// sessionOnly, the keyring is passed over: finishSave() then takes typed secrets into memory only.
void DetectionPreferences::save(const DetectionForm &form, bool sessionOnly) {
  // This Save replaces one still waiting for the keyring ("Keep for This
  // Session Only" while it waits).
  endKeyringWait();
  const DetectionChoice choice = formChoice(form);
  auto errors = checkDetectionChoice(choice);
  if (environment_.url) errors.erase("serviceUrl"); // the environment's, not the window's
  if (!errors.empty()) {
    changeWindow([&errors](DetectionWindow &window) {
      window.errors = errors;
      window.askSessionOnly = false;
      window.saving = false;
      window.keyringWait.clear();
    });
    return;
  }
  std::vector<std::pair<SecretKind, std::string>> secrets;
  if (!form.serviceToken.empty()) secrets.emplace_back(SecretKind::ServiceToken, form.serviceToken);
  if (!form.apiKey.empty()) secrets.emplace_back(SecretKind::ApiKey, form.apiKey);
  if (secrets.empty() || sessionOnly) {
    finishSave(choice, form);
    return;
  }
  // Once the keyring is known to be unusable, the question is asked at once instead of after
  // another wait.
  if (!keyringProblem_.empty()) {
    askSessionOnly(keyringProblem_);
    return;
  }
  // Into the keyring one after the other; the keyring may ask the user first.
  beginKeyringWait();
  changeWindow([](DetectionWindow &window) {
    window.errors.clear();
    window.saving = true;
    window.keyringWait.clear();
  });
  storeSecrets(std::move(secrets), choice, form);
}

// Both timers start once for the whole Save, not once for each store. If the first of two secrets
// takes 50 seconds, the second has 10 left. A keyring that finishes within two seconds never
// brings up the waiting text.
void DetectionPreferences::beginKeyringWait() {
  keyringWait_.active = true;
  keyringWait_.said = loop_.startTimer(kKeyringSaid, [this, life = lifetime_.watch()] {
    if (!life.alive()) return;
    const std::string said = keyringWaitText();
    changeWindow([&said](DetectionWindow &window) { window.keyringWait = said; });
  });
  keyringWait_.bound = loop_.startTimer(kKeyringBound, [this, life = lifetime_.watch()] {
    if (life.alive()) keyringWaitTooLong();
  });
}

// Does nothing when no wait is active, so the destructor, close() and save() can call it without
// checking.
void DetectionPreferences::endKeyringWait() {
  if (!keyringWait_.active) return;
  keyringWait_.active = false;
  loop_.cancelTimer(keyringWait_.said);
  loop_.cancelTimer(keyringWait_.bound);
  // Nothing more is written, even if the keyring is unlocked later.
  sources_.secrets->cancel(keyringWait_.call);
}

// keyringProblem_ is left alone, so a later Save tries the keyring again.
void DetectionPreferences::keyringWaitTooLong() {
  endKeyringWait();
  log_.write("Detection settings: the keyring did not answer within " + keyringBoundText() +
             "; the key was not stored");
  askSessionOnly(keyringSilentText());
}

// Stores the first secret and calls itself with the rest from the callback. With a token and an
// API key, the list goes from two to one to none, and only the empty list reaches finishSave().
// The choice and form travel by value, since the caller's are gone by the time a late answer
// comes.
void DetectionPreferences::storeSecrets(std::vector<std::pair<SecretKind, std::string>> secrets,
                                        DetectionChoice choice, DetectionForm form) {
  if (secrets.empty()) {
    endKeyringWait();
    finishSave(choice, form);
    return;
  }
  const SecretKind kind = secrets.front().first;
  const std::string secret = secrets.front().second;
  secrets.erase(secrets.begin());
  // The callback may run inside store(), before its id is returned. The nested call then raises
  // the counter from 1 to 2 and records its own id; back here 1 no longer matches 2, so the older
  // id does not replace it.
  const std::uint64_t step = ++keyringWait_.step;
  const SecretStore::CallId call = sources_.secrets->store(
      kind, secret,
      [this, life = lifetime_.watch(), kind, secrets = std::move(secrets),
       choice = std::move(choice), form = std::move(form)](const Status &stored) mutable {
        if (!life.alive()) return;
        if (stored.ok()) {
          storeSecrets(std::move(secrets), std::move(choice), std::move(form));
          return;
        }
        // Ended before the failure is shown, so neither timer can later write over it.
        endKeyringWait();
        log_.write("Detection settings: the keyring did not take a secret: " +
                   stored.error().message);
        if (stored.error().kind == ErrorKind::kKeyringUnavailable) {
          // Remembered, unlike the locked case below: later Saves with a typed secret go straight
          // to the question.
          keyringProblem_ = keyringProblemText(stored.error());
          askSessionOnly(keyringProblem_);
          return;
        }
        // Not for good: the next Save asks the keyring again.
        if (stored.error().kind == ErrorKind::kKeyringLocked) {
          askSessionOnly(kKeyringLockedText);
          return;
        }
        // Other failures are shown at the field whose secret was refused, without offering to keep
        // it for the session.
        const std::string message = "The keyring did not keep it: " + stored.error().message;
        changeWindow([kind, &message](DetectionWindow &window) {
          window.saving = false;
          window.keyringWait.clear();
          window.errors[kind == SecretKind::ServiceToken ? "serviceToken" : "apiKey"] = message;
        });
      });
  // A keyring that answered at once has moved on already.
  if (keyringWait_.active && keyringWait_.step == step) keyringWait_.call = call;
}

// Ends the saving state so the user can answer; agreeing comes back as save() with sessionOnly
// set.
void DetectionPreferences::askSessionOnly(const std::string &problem) {
  changeWindow([&problem](DetectionWindow &window) {
    window.saving = false;
    window.keyringWait.clear();
    window.errors.clear();
    window.keyringProblem = problem;
    window.askSessionOnly = true;
  });
}

// If the write fails, choice_, secrets_ and the detector stay as they were and the window stays
// open with the error. After a good write, close() comes last and also drops the answer of a test
// still running.
void DetectionPreferences::finishSave(const DetectionChoice &choice, const DetectionForm &form) {
  const Status written = writeDetectionFile(sources_.settingsFile, choice);
  if (!written.ok()) {
    log_.write("Detection settings not saved: " + written.error().message);
    const std::string message = "The settings could not be saved: " + written.error().message;
    changeWindow([&message](DetectionWindow &window) {
      window.saving = false;
      window.keyringWait.clear();
      window.askSessionOnly = false;
      window.errors = {{"general", message}};
    });
    return;
  }
  choice_ = choice;
  secrets_ = formSecrets(form);
  apply();
  close();
}

void DetectionPreferences::forget(SecretKind kind) {
  // Run only once the keyring has removed the secret or cannot be used; a failed removal leaves
  // the secret in use.
  const auto forgotten = [this, kind] {
    (kind == SecretKind::ServiceToken ? secrets_.serviceToken : secrets_.apiKey).reset();
    // A token an older version left in the file goes with it.
    if (kind == SecretKind::ServiceToken &&
        readDetectionFile(sources_.settingsFile, sources_.builtInUrl, log_).legacyToken) {
      // Left in the file, the token would be read at the next start and used again.
      const Status written = writeDetectionFile(sources_.settingsFile, choice_);
      if (!written.ok()) log_.write("Detection settings not saved: " + written.error().message);
    }
    apply();
    refreshWindow();
  };
  if (!sources_.secrets || !keyringProblem_.empty()) {
    forgotten();
    return;
  }
  sources_.secrets->remove(kind, [this, life = lifetime_.watch(), kind,
                                  forgotten](const Status &removed) {
    if (!life.alive()) return;
    if (removed.ok()) {
      forgotten();
      return;
    }
    log_.write("Detection settings: the keyring did not remove a secret: " +
               removed.error().message);
    const std::string message = "The keyring did not remove it: " + removed.error().message;
    changeWindow([kind, &message](DetectionWindow &window) {
      window.errors[kind == SecretKind::ServiceToken ? "serviceToken" : "apiKey"] = message;
    });
  });
}

// Tests the form as typed, before any Save: the target is built from the form plus kept secrets,
// and neither the detector nor the kept settings change.
void DetectionPreferences::test(const DetectionForm &form) {
  const DetectionChoice choice = formChoice(form);
  auto errors = checkDetectionChoice(choice);
  if (environment_.url) errors.erase("serviceUrl");
  if (choice.mode == DetectionMode::Off) errors["mode"] = "Choose a detection service or a model server to test.";
  // Raised even when the form has errors, so an earlier answer cannot replace them. If test 3 is
  // under way and the button is pressed again, run 4 is current and the answer to 3 is dropped.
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
  // Rounded up so that a limit below one second does not become zero: 400 ms gives 1 s, 1500 ms
  // gives 2 s, and 120 s is cut to 30 s.
  const auto limit = std::min(kTestLimit, std::chrono::ceil<std::chrono::seconds>(
                                              environment_.limits.total));
  changeWindow([](DetectionWindow &window) {
    window.errors.clear();
    window.test.reset();
    window.testing = true;
  });
  const std::int64_t sent = loop_.nowMillis();
  transport_.post(connectionTestRequest(target), connectionTestLimits(limit),
                  [this, life = lifetime_.watch(), run, target, limit,
                   sent](const Result<HttpAnswer> &outcome) {
                    if (!life.alive() || run != testRun_) return;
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
