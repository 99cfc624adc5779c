/*
 * Checks how the user's choice of detection service is validated, stored and put to use. The
 * Preferences fixture builds the real DetectionPreferences and DetectionSwitch over a fake
 * transport, a keyring in memory, a file in a temporary directory and a loop whose clock the test
 * moves. A test calls start(), opens the window and saves, then reads the window's state, the file
 * and the keyring, while detect() shows what a lot's request would carry. Calling start() again
 * stands for the next launch: file and keyring persist, the controller does not.
 */
#include "app/connection_test.h"
#include "app/detection_preferences.h"

#include "support/manual_loop.h"
#include "support/memory_logger.h"
#include "support/temp_dir.h"
#include "unit/detection/fake_transport.h"
#include "unit/fake_secret_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace gavelry {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Gives an empty string when the file cannot be opened, so a missing file looks like an empty one.
std::string fileText(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DetectionChoiceRules, AddressesAreVerifiedHttpsOrPlainHttpOnThisComputer) {
  struct Case {
    const char *name;
    DetectionChoice choice;
    // Keyed by the form field that the text belongs to; an empty map means that the choice is
    // valid.
    std::map<std::string, std::string> errors;
  };
  using enum DetectionMode;
  const Case cases[] = {
      {"off needs nothing", {Off, "", "", ""}, {}},
      {"a service over https", {Service, "https://detect.example.com", "", ""}, {}},
      {"a local model server", {ModelServer, "", "http://localhost:11434/v1", "qwen"}, {}},
      {"a hosted model server", {ModelServer, "", "https://api.example.com/v1", "gpt"}, {}},
      {"an IPv6 loopback", {ModelServer, "", "http://[::1]:8080/v1", "m"}, {}},
      {"no address", {Service, "", "", ""}, {{"serviceUrl", "Enter the detection service's address."}}},
      {"plain http elsewhere",
       {ModelServer, "", "http://10.0.0.5:11434/v1", "m"},
       {{"modelServerUrl",
         "Plain http:// is refused for the model server at 10.0.0.5: use its https:// address "
         "(plain http:// is allowed only for a service on this computer)"}}},
      {"not an address and no model",
       {ModelServer, "", "api.example.com", " "},
       {{"modelServerUrl", "The model server address \"api.example.com\" is not an https:// address"},
        {"model", "Enter the model's name as the server knows it."}}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(checkDetectionChoice(c.choice), c.errors) << c.name;
}

TEST(DetectionFileWrite, KeepsOtherMembersDropsTheTokenAndIsTheUsersAlone) {
  TempDir dir;
  const auto file = dir.path() / "gavelry" / "detection.json";
  std::filesystem::create_directories(file.parent_path());
  // Here token is to be dropped and note, which the writer does not know, is to be kept.
  std::ofstream(file) << R"({"detectionServiceUrl": "https://old", "token": "s3cret", "note": 7})";
  ASSERT_TRUE(writeDetectionFile(file, {DetectionMode::ModelServer, "https://old",
                                        "http://127.0.0.1:8080/v1", "gemma"})
                  .ok());
  const json written = json::parse(fileText(file));
  EXPECT_EQ(written, (json{{"mode", "modelServer"},
                           {"detectionServiceUrl", "https://old"},
                           {"modelServerUrl", "http://127.0.0.1:8080/v1"},
                           {"model", "gemma"},
                           {"note", 7}}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  MemoryLogger log;
  const DetectionFile read = readDetectionFile(file, "", log);
  EXPECT_EQ(read.choice, (DetectionChoice{DetectionMode::ModelServer, "https://old",
                                          "http://127.0.0.1:8080/v1", "gemma"}));
  EXPECT_FALSE(read.legacyToken);
}

// The controller behind the window, with a keyring in memory and a fake
// network.
struct Preferences : ::testing::Test {
  ManualLoop loop;
  MemoryLogger log;
  TempDir dir;
  BatchState state;
  FakeTransport transport;
  DetectionSwitch detector{transport};
  std::filesystem::path file = dir.path() / "detection.json";
  // Shared with the fake store, so the secrets outlive the controller and are there for the next
  // start().
  std::shared_ptr<std::map<SecretKind, std::string>> keyring;
  std::map<std::string, std::string> environment;
  // Declared after the state, loop, log, transport and detector it is given, so it is destroyed
  // before them.
  std::unique_ptr<DetectionPreferences> preferences;
  // Not owned: the store belongs to preferences, so this pointer is valid only until preferences
  // is reset or replaced.
  FakeSecretStore *fakeKeyring = nullptr;

  void start(bool keyringAnswers = true) {
    auto secrets = std::make_unique<FakeSecretStore>();
    // Taken now, because the store is moved into the controller below.
    fakeKeyring = secrets.get();
    secrets->unavailable = !keyringAnswers;
    // A map that already exists, from an earlier start or filled by the test, replaces the new
    // store's own. Otherwise the fixture adopts the new store's map on the next line.
    if (keyring) secrets->secrets = keyring;
    keyring = secrets->secrets;
    preferences = std::make_unique<DetectionPreferences>(
        state, loop, log, transport, detector,
        DetectionSources{"", file,
                         [this](const char *name) -> std::optional<std::string> {
                           // Looks in the test's map instead of the process environment, so
                           // variables set on the machine cannot change a result.
                           const auto found = environment.find(name);
                           if (found == environment.end()) return std::nullopt;
                           return found->second;
                         },
                         std::move(secrets)});
  }

  // What a lot's detection sends now, or the failure it ends in at once.
  std::string detect() {
    // Stays empty unless the detector replies before generateLotDetails returns, so an empty
    // string means that the request went out.
    std::string failure;
    detector.generateLotDetails({"data:image/jpeg;base64,AAAA"},
                                [&failure](DetectionReply<LotDetails> reply) {
                                  failure = failureMessage(reply);
                                });
    return failure;
  }

  // Valid only while the window is open; a test that is not sure of that checks detectionWindow
  // first.
  const DetectionWindow &window() const { return *state.screen().detectionWindow; }

  // A model server's settings with `key`.
  static DetectionForm withKey(const std::string &key) {
    return {{DetectionMode::ModelServer, "", "https://api.example.com/v1", "m"}, "", key};
  }

  // "Save" into a keyring that answers no store until the test does, as a
  // locked one asking its user to unlock it.
  void saveIntoALockedKeyring(const DetectionForm &form) {
    start();
    // Comes after start(), which makes a new store, and before save(), whose store request then
    // lands in held.
    fakeKeyring->hold = true;
    preferences->open();
    preferences->save(form, false);
  }

  void expectNoSecretOnDiskOrInLog(const std::string &secret) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
      EXPECT_EQ(fileText(entry.path()).find(secret), std::string::npos) << entry.path();
    for (const auto &line : log.lines())
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  // "Keep for This Session Only": applied at once, the key sent, and kept
  // nowhere else.
  void keepForThisSessionOnly(const DetectionForm &form) {
    // The second argument is the user's consent to keep the key without the keyring.
    preferences->save(form, true);
    EXPECT_FALSE(state.screen().detectionWindow);
    EXPECT_EQ(detect(), "");
    // Takes the newest request, because a test may have sent others before.
    EXPECT_EQ(transport.sent.back().header("Authorization"), "Bearer " + form.apiKey);
    EXPECT_TRUE(keyring->empty());
    expectNoSecretOnDiskOrInLog(form.apiKey);
  }
};

TEST_F(Preferences, AnOlderFilesTokenMovesIntoTheKeyringAndTheRestOfTheFileStays) {
  // Written before start(), since the token is moved while the controller is being built. The file
  // names no mode, as one written before there were modes.
  std::ofstream(file) << R"({"detectionServiceUrl": "https://detect.example.com", "token": "s3cret-token", "extra": [1]})";
  start();
  EXPECT_EQ(keyring->at(SecretKind::ServiceToken), "s3cret-token");
  const json kept = json::parse(fileText(file));
  EXPECT_FALSE(kept.contains("token"));
  EXPECT_EQ(kept["detectionServiceUrl"], "https://detect.example.com");
  EXPECT_EQ(kept["extra"], json::array({1}));
  // An address without a mode is taken to mean the detection service, and the rewritten file now
  // says so.
  EXPECT_EQ(kept["mode"], "service");
  expectNoSecretOnDiskOrInLog("s3cret-token");

  // And the token is used.
  EXPECT_EQ(detect(), "");
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].request.url, "https://detect.example.com/api/generate-lot-details");
  EXPECT_EQ(transport.sent[0].header("Authorization"), "Bearer s3cret-token");
}

TEST_F(Preferences, WithoutAKeyringAnOlderFilesTokenStaysWhereItIs) {
  const std::string old = R"({"detectionServiceUrl": "https://detect.example.com", "token": "s3cret-token"})";
  std::ofstream(file) << old;
  start(/*keyringAnswers=*/false);
  // Compared as text: the file must not be rewritten at all, or the only copy of the token could
  // be lost.
  EXPECT_EQ(fileText(file), old);
  EXPECT_EQ(detect(), "");
  // The token is used from the file even though it could not be moved.
  EXPECT_EQ(transport.sent.at(0).header("Authorization"), "Bearer s3cret-token");
}

TEST_F(Preferences, SavingAModelServerAppliesAtOnceAndKeepsTheKeyInTheKeyring) {
  start();
  EXPECT_EQ(detect(), kNotConfiguredMessage);
  preferences->open();
  EXPECT_EQ(window().mode, "off");
  // The address ends in a slash on purpose: the request below must have no double slash, and the
  // window must later show the address as it was typed.
  preferences->save({{DetectionMode::ModelServer, "", "https://api.example.com/v1/", "gpt-4o-mini"},
                     "",
                     "sk-s3cret-api-key"},
                    false);
  EXPECT_FALSE(state.screen().detectionWindow) << "a saved window closes";
  EXPECT_EQ(keyring->at(SecretKind::ApiKey), "sk-s3cret-api-key");
  expectNoSecretOnDiskOrInLog("sk-s3cret-api-key");

  EXPECT_EQ(detect(), "");
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto &sent = transport.sent[0];
  // The path is added to the address the user gave, which already includes /v1.
  EXPECT_EQ(sent.request.url, "https://api.example.com/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-s3cret-api-key");
  EXPECT_EQ(sent.json()["model"], "gpt-4o-mini");
  // The lot's photo is the second part of the second message.
  EXPECT_EQ(sent.json()["messages"][1]["content"][1]["image_url"]["url"],
            "data:image/jpeg;base64,AAAA");

  // The next start reads it all back; the window shows a key is kept.
  preferences.reset();
  // The old controller is already gone, so what the window shows now can come only from the file
  // and the keyring.
  start();
  preferences->open();
  EXPECT_EQ(window().mode, "modelServer");
  EXPECT_EQ(window().modelServerUrl, "https://api.example.com/v1/");
  EXPECT_TRUE(window().hasApiKey);
  EXPECT_EQ(detect(), "");
  // Index 1, because the fake transport lives through the restart and still holds the first
  // request.
  EXPECT_EQ(transport.sent.at(1).header("Authorization"), "Bearer sk-s3cret-api-key");
}

TEST_F(Preferences, ARemovedKeyLeavesTheKeyringAndIsNoLongerSent) {
  (*(keyring = std::make_shared<std::map<SecretKind, std::string>>()))[SecretKind::ApiKey] = "sk-old";
  std::ofstream(file) << R"({"mode": "modelServer", "modelServerUrl": "http://127.0.0.1:8080/v1", "model": "m"})";
  start();
  preferences->open();
  EXPECT_TRUE(window().hasApiKey);
  // Takes effect at once, with no Save: the window, the keyring and the next request change
  // together.
  preferences->forget(SecretKind::ApiKey);
  EXPECT_FALSE(window().hasApiKey);
  EXPECT_TRUE(keyring->empty());
  EXPECT_EQ(detect(), "");
  // The model server stays configured, so the request still goes out, only without the header.
  EXPECT_EQ(transport.sent.at(0).header("Authorization"), "<none>");
}

TEST_F(Preferences, SaveWaitsForTheKeyringAndAppliesOnlyOnceItHasTheKey) {
  start();
  fakeKeyring->hold = true;
  preferences->open();
  preferences->save({{DetectionMode::ModelServer, "", "https://api.example.com/v1", "m"}, "", "sk-k"},
                    false);
  ASSERT_TRUE(state.screen().detectionWindow);
  // The window stays open while the store is pending, and neither the detector nor the file has
  // changed yet.
  EXPECT_TRUE(window().saving);
  EXPECT_EQ(detect(), kNotConfiguredMessage);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(fakeKeyring->held.size(), 1u);
  // Emptying held before the answer runs means that a store request made during the answer would
  // land in a fresh list and not in the one being read.
  std::exchange(fakeKeyring->held, {}).front().answer();
  EXPECT_FALSE(state.screen().detectionWindow);
  EXPECT_EQ(detect(), "");
  EXPECT_EQ(transport.sent.at(0).header("Authorization"), "Bearer sk-k");
}

// A locked keyring that nobody unlocks: its stores never answer.
TEST_F(Preferences, ALockedKeyringIsWaitedForABoundedTimeSayingSo) {
  const DetectionForm form = withKey("sk-locked");
  saveIntoALockedKeyring(form);
  EXPECT_TRUE(window().saving);
  EXPECT_EQ(window().keyringWait, "") << "an unlocked keyring answers before anything is said";
  // The notice appears only after two seconds, so a keyring that answers quickly causes no
  // flicker.
  loop.advance(2s);
  EXPECT_EQ(window().keyringWait,
            "Waiting for the keyring to store the key (up to 60 seconds). It may be locked: "
            "unlock it where it asks for its password, or keep the key for this session only.");
  // 2000 + 57999 = 59999 ms, the last moment before the limit; one millisecond more completes the
  // 60 seconds.
  loop.advance(57999ms);
  EXPECT_TRUE(window().saving);
  EXPECT_EQ(fakeKeyring->cancelled, 0);

  loop.advance(1ms);
  EXPECT_FALSE(window().saving);
  EXPECT_EQ(window().keyringWait, "");
  EXPECT_TRUE(window().askSessionOnly);
  EXPECT_EQ(window().keyringProblem,
            "The keyring did not answer within 60 seconds (it may be locked), so the key was not "
            "stored. It can be kept for this session only.");
  EXPECT_EQ(fakeKeyring->cancelled, 1) << "nothing is written if it is unlocked later";
  // The cancelled request has left the store, so a later unlocking has nothing to complete.
  EXPECT_TRUE(fakeKeyring->held.empty());
  EXPECT_EQ(detect(), kNotConfiguredMessage);
  EXPECT_FALSE(std::filesystem::exists(file));

  keepForThisSessionOnly(form);
  // Applying the key for this session must leave no timer that could later change a closed window.
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(Preferences, WhileTheKeyringWaitsTheUserMayCancelOrKeepTheKeyForThisSession) {
  const DetectionForm form = withKey("sk-waiting");
  struct Case {
    const char *name;
    std::function<void(DetectionPreferences &)> act;
    // Whether the act puts the form to use: the file is then written and requests go out.
    bool applied;
  };
  const Case cases[] = {
      {"Cancel", [](DetectionPreferences &p) { p.close(); }, false},
      {"Keep for This Session Only", [&form](DetectionPreferences &p) { p.save(form, true); },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without a map of its own the fixture adopts the new store's empty one, so a round does not
    // see the key that the round before it stored.
    keyring.reset();
    std::filesystem::remove(file);
    saveIntoALockedKeyring(form);
    // Past the two seconds after which the window speaks of the wait.
    loop.advance(5s);
    ASSERT_NE(window().keyringWait, "");
    c.act(*preferences);
    EXPECT_FALSE(state.screen().detectionWindow);
    EXPECT_EQ(fakeKeyring->cancelled, 1) << "nothing is written if it is unlocked later";
    // In the session-only case the file holds the settings, while the key stays out of it.
    EXPECT_EQ(std::filesystem::exists(file), c.applied);
    EXPECT_EQ(detect(), c.applied ? "" : kNotConfiguredMessage);
    EXPECT_EQ(loop.pendingTimers(), 0u);

    // A later Save is not ignored: it waits for the keyring again, which
    // may now take the key.
    preferences->open();
    preferences->save(form, false);
    EXPECT_TRUE(window().saving);
    // Just one request: the cancelled one must not be waiting beside the new one.
    ASSERT_EQ(fakeKeyring->held.size(), 1u);
    std::exchange(fakeKeyring->held, {}).front().answer();
    EXPECT_FALSE(state.screen().detectionWindow);
    EXPECT_EQ(keyring->at(SecretKind::ApiKey), "sk-waiting");
    EXPECT_EQ(detect(), "");
    // The next start() would build the new controller before destroying the old one, so the old
    // one goes first.
    preferences.reset();
  }
}

TEST_F(Preferences, AKeyringLeftLockedOffersThisSessionAndIsAskedAgainNextTime) {
  const DetectionForm form = withKey("sk-left-locked");
  saveIntoALockedKeyring(form);
  ASSERT_EQ(fakeKeyring->held.size(), 1u);
  // Ends the store with an error, as when the unlock prompt is turned down, where answer() would
  // let it succeed.
  std::exchange(fakeKeyring->held, {})
      .front()
      .done(Error{"the keyring stayed locked", ErrorKind::kKeyringLocked});
  EXPECT_TRUE(window().askSessionOnly);
  EXPECT_EQ(window().keyringProblem, "The keyring stayed locked, so the key was not stored. It "
                                     "can be kept for this session only.");
  // The keyring's refusal ends the wait at once, so the 60 second timer has to go with it.
  EXPECT_EQ(loop.pendingTimers(), 0u);

  preferences->close();
  preferences->open();
  EXPECT_EQ(window().keyringProblem, "");
  preferences->save(form, false);
  EXPECT_TRUE(window().saving);
  // The earlier failure is not remembered: the keyring is asked again and may be unlocked by now.
  EXPECT_EQ(fakeKeyring->held.size(), 1u);
}

TEST_F(Preferences, AnInvalidChoiceIsNeitherSavedNorApplied) {
  start();
  preferences->open();
  preferences->save({{DetectionMode::ModelServer, "", "http://192.168.1.9:11434/v1", ""}, "", ""},
                    false);
  ASSERT_TRUE(state.screen().detectionWindow);
  // Both faults are shown at once, so the user need not save again to learn of the second.
  EXPECT_EQ(window().errors.count("modelServerUrl"), 1u);
  EXPECT_EQ(window().errors.count("model"), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(detect(), kNotConfiguredMessage);
}

TEST_F(Preferences, WithoutAKeyringAKeyIsKeptForThisSessionOnlyWhenTheUserAgrees) {
  start(/*keyringAnswers=*/false);
  preferences->open();
  // The problem is told on opening, before the user has typed a key.
  EXPECT_NE(window().keyringProblem.find("No keyring"), std::string::npos);
  const DetectionForm form{
      {DetectionMode::ModelServer, "", "https://api.example.com/v1", "m"}, "", "sk-session-key"};
  // Without consent, the save stops at the question and changes nothing.
  preferences->save(form, false);
  ASSERT_TRUE(state.screen().detectionWindow);
  EXPECT_TRUE(window().askSessionOnly);
  EXPECT_EQ(detect(), kNotConfiguredMessage) << "nothing applied before the user agrees";

  keepForThisSessionOnly(form);

  // Gone at the next start.
  preferences.reset();
  start(/*keyringAnswers=*/false);
  // The settings came back from the file, so the request goes out, but the key was kept nowhere
  // and is missing from it.
  EXPECT_EQ(detect(), "");
  EXPECT_EQ(transport.sent.at(1).header("Authorization"), "<none>");
}

TEST_F(Preferences, TheEnvironmentWinsAndTheWindowSaysSo) {
  environment = {{"GAVELRY_DETECTION_URL", "http://127.0.0.1:8787"},
                 {"GAVELRY_DETECTION_TOKEN", "env-token"}};
  // The file chooses a model server, so the checks below show that the address from the
  // environment overrides the mode as well.
  std::ofstream(file) << R"({"mode": "modelServer", "modelServerUrl": "https://api.example.com/v1", "model": "m"})";
  start();
  preferences->open();
  EXPECT_EQ(window().mode, "service");
  EXPECT_EQ(window().serviceUrl, "http://127.0.0.1:8787");
  // Tells the user where the value comes from, since a change made in the window would not win
  // over the variable.
  EXPECT_EQ(window().setBy.at("serviceUrl"), "Set by GAVELRY_DETECTION_URL; change it there");
  EXPECT_EQ(window().setBy.at("serviceToken"), "Set by GAVELRY_DETECTION_TOKEN; change it there");
  EXPECT_EQ(detect(), "");
  EXPECT_EQ(transport.sent.at(0).request.url, "http://127.0.0.1:8787/api/generate-lot-details");
  EXPECT_EQ(transport.sent.at(0).header("Authorization"), "Bearer env-token");
}

TEST_F(Preferences, TestConnectionSendsOneSmallRequestAndSaysWhatHappened) {
  start();
  preferences->open();
  const DetectionForm form{
      {DetectionMode::ModelServer, "", "http://localhost:11434/v1", "qwen2.5vl:7b"}, "", "k"};
  // Works on the form as it stands in the window, without a save first.
  preferences->test(form);
  EXPECT_TRUE(window().testing);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_LT(transport.sent[0].body.size(), 8000u);
  // A test has an overall limit of its own, 30 seconds, as the user is waiting for it.
  EXPECT_EQ(transport.sent[0].limits.total, 30s);
  EXPECT_EQ(transport.sent[0].header("Authorization"), "Bearer k");
  // The reported time comes from the loop's clock: 1400 ms appear as "1.4 s".
  loop.advance(1400ms);
  transport.answerJson(0, 200,
                       {{"choices", {{{"message", {{"content", R"({"title":"Dot"})"}}}}}}});
  EXPECT_FALSE(window().testing);
  EXPECT_EQ(window().test, (ConnectionTest{true, "Connected: qwen2.5vl:7b answered in 1.4 s"}));
  EXPECT_FALSE(std::filesystem::exists(file)) << "a test saves nothing";
  EXPECT_TRUE(keyring->empty());
}

TEST(ConnectionTestOutcome, SaysInWordsWhatHappened) {
  DirectModelServer local;
  local.server.url = "http://localhost:11434/v1";
  local.server.chat.model = "qwen2.5vl:7b";
  DirectModelServer hosted;
  hosted.server.url = "https://api.example.com/v1";
  // One case has the server quote this key in its error, to see that it is replaced by "[API key]"
  // before the text is shown.
  hosted.server.apiKey = "sk-abcdefghijkl";
  hosted.server.chat.model = "gpt";
  const DetectionConfig service{"https://detect.example.com", std::nullopt, {}};
  struct Case {
    const char *name;
    DetectionTarget target;
    Result<HttpAnswer> outcome;
    ConnectionTest expected;
  };
  // Deliberately not a lot's title and description: the test asks only whether a model answered,
  // so any text counts as connected.
  const std::string chat =
      json{{"choices", {{{"message", {{"content", "I see a dot."}}}}}}}.dump();
  // The words follow the target as well as the outcome: success names the model or the detection
  // service, and the failures to connect name the host, with its port when the address has one. A
  // 401 reads the same for a key and for a token.
  const Case cases[] = {
      {"a model answered", local, HttpAnswer{200, chat},
       {true, "Connected: qwen2.5vl:7b answered in 1.4 s"}},
      {"the service answered", service, HttpAnswer{200, R"({"title":"Dot"})"},
       {true, "Connected: the detection service answered in 1.4 s"}},
      {"the key refused", hosted, HttpAnswer{401, R"({"error":{"message":"bad key"}})"},
       {false, "The server refused the key (401)"}},
      {"the service's token refused", service, HttpAnswer{401, "{}"},
       {false, "The server refused the key (401)"}},
      {"nothing listening", local, Error{"Failed to connect", ErrorKind::kNoServer},
       {false, "No server answers at localhost:11434"}},
      {"an untrusted certificate", hosted, Error{"SSL peer certificate", ErrorKind::kUntrustedCertificate},
       {false, "The certificate of api.example.com is not trusted"}},
      {"silence", hosted, Error{"no answer", ErrorKind::kTimedOut}, {false, "No answer in 30 s"}},
      {"a model the server lacks, quoting the key", hosted,
       HttpAnswer{404, R"({"error":{"message":"model gpt not found for sk-abcdefghijkl"}})"},
       {false, "The model server answered 404: model gpt not found for [API key]"}},
      {"the service's own error", service, HttpAnswer{500, R"({"error":"model down"})"},
       {false, "The server answered 500: model down"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(connectionTestOutcome(c.target, c.outcome, 1400ms, 30s), c.expected) << c.name;
}

} // namespace
} // namespace gavelry
