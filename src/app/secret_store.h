#pragma once

#include "base/result.h"

#include <functional>
#include <optional>
#include <string>

namespace gavelry {

// The secrets detection uses.
enum class SecretKind { ServiceToken, ApiKey };

// Where secrets are kept between starts: the desktop's keyring. The host
// gives it libsecret; tests a fake. Calls return at once: the keyring may
// first ask the user (to unlock it, or to make a collection), and the
// window must not freeze meanwhile. Each `done` runs once, on the UI
// thread, possibly before the call returns; a store destroyed with calls in
// flight drops them without calling their `done`. When no keyring (Secret
// Service) answers, a call fails with ErrorKind::kKeyringUnavailable. UI
// thread only.
class SecretStore {
public:
  using Found = std::function<void(Result<std::optional<std::string>>)>;
  using Done = std::function<void(Status)>;

  virtual ~SecretStore() = default;

  // The secret kept, nullopt when none is.
  virtual void lookup(SecretKind kind, Found done) = 0;
  virtual void store(SecretKind kind, const std::string &secret, Done done) = 0;
  virtual void remove(SecretKind kind, Done done) = 0;
};

} // namespace gavelry
