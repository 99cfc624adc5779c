#pragma once

#include "app/secret_store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace gavelry {

// A keyring in memory; `unavailable` makes it answer as a missing Secret
// Service does.
class FakeSecretStore final : public SecretStore {
public:
  CallId lookup(SecretKind kind, Found done) override {
    const CallId id = ++lastCall_;
    if (unavailable) {
      done(missing());
      return id;
    }
    const auto found = secrets->find(kind);
    done(found == secrets->end() ? std::optional<std::string>()
                                 : std::optional<std::string>(found->second));
    return id;
  }
  CallId store(SecretKind kind, const std::string &secret, Done done) override {
    const CallId id = ++lastCall_;
    if (unavailable) {
      done(missing());
      return id;
    }
    auto answer = [this, kind, secret, done] {
      (*secrets)[kind] = secret;
      done(Status());
    };
    if (hold) {
      held.push_back({id, std::move(answer), std::move(done)});
    } else {
      answer();
    }
    return id;
  }
  CallId remove(SecretKind kind, Done done) override {
    const CallId id = ++lastCall_;
    if (unavailable) {
      done(missing());
      return id;
    }
    secrets->erase(kind);
    done(Status());
    return id;
  }
  void cancel(CallId call) override {
    const auto found = std::find_if(held.begin(), held.end(),
                                    [call](const Held &each) { return each.id == call; });
    if (found == held.end()) return;
    held.erase(found);
    ++cancelled;
  }

  bool unavailable = false;
  // Stores wait in `held` until the test answers them, as while the
  // keyring asks the user to unlock it; one never answered is a locked
  // keyring that nobody unlocks.
  bool hold = false;
  struct Held {
    CallId id;
    std::function<void()> answer; // the keyring takes it
    Done done;                    // for another answer
  };
  std::vector<Held> held;
  int cancelled = 0; // held stores dropped unanswered
  // Shared with the test, which keeps it after the store is handed over.
  std::shared_ptr<std::map<SecretKind, std::string>> secrets =
      std::make_shared<std::map<SecretKind, std::string>>();

private:
  static Error missing() {
    return {"The name org.freedesktop.secrets was not provided by any .service files",
            ErrorKind::kKeyringUnavailable};
  }

  CallId lastCall_ = 0;
};

} // namespace gavelry
