#pragma once

#include "base/result.h"

#include <optional>
#include <string>

namespace gavelry {

// The secrets detection uses.
enum class SecretKind { ServiceToken, ApiKey };

// Where secrets are kept between starts: the desktop's keyring. The host
// gives it libsecret; tests a fake. Calls may wait on the keyring. UI thread
// only.
class SecretStore {
public:
  // The Error code when no keyring (Secret Service) answers.
  static constexpr const char *kUnavailableCode = "keyring_unavailable";

  virtual ~SecretStore() = default;

  // The secret kept, nullopt when none is.
  virtual Result<std::optional<std::string>> lookup(SecretKind kind) = 0;
  virtual Status store(SecretKind kind, const std::string &secret) = 0;
  virtual Status remove(SecretKind kind) = 0;
};

} // namespace gavelry
