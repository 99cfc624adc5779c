#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gavelry {

// The secrets detection uses.
enum class SecretKind { ServiceToken, ApiKey };

// Where secrets are kept between starts: the desktop's keyring. The host
// gives it libsecret; tests a fake. Calls return at once: the keyring may
// first ask the user (to unlock it, or to make a collection), and the
// window must not freeze meanwhile; a locked keyring that nobody unlocks
// never answers, and one the user leaves locked fails a store with
// ErrorKind::kKeyringLocked. Each `done` runs once, on the UI thread,
// possibly before the call returns; a store destroyed with calls in flight
// drops them without calling their `done`. When no keyring (Secret
// Service) answers, a call fails with ErrorKind::kKeyringUnavailable. UI
// thread only.
class SecretStore {
public:
  using Found = std::function<void(Result<std::optional<std::string>>)>;
  using Done = std::function<void(Status)>;
  // Names a call for cancel().
  using CallId = std::uint64_t;

  virtual ~SecretStore() = default;

  // The secret kept, nullopt when none is.
  virtual CallId lookup(SecretKind kind, Found done) = 0;
  virtual CallId store(SecretKind kind, const std::string &secret, Done done) = 0;
  virtual CallId remove(SecretKind kind, Done done) = 0;
  // Stops waiting for a call: its `done` never runs, and a store that waits
  // for the keyring to be unlocked writes nothing when it is. The keyring
  // may still be asking the user; its answer then changes nothing. A call
  // that has ended is left alone.
  virtual void cancel(CallId call) = 0;
};

} // namespace gavelry
