#pragma once

#include "app/secret_store.h"

#include <map>

namespace gavelry {

// A keyring in memory; `unavailable` makes it answer as a missing Secret
// Service does.
class FakeSecretStore final : public SecretStore {
public:
  Result<std::optional<std::string>> lookup(SecretKind kind) override {
    if (unavailable) return missing();
    const auto found = secrets->find(kind);
    if (found == secrets->end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Status store(SecretKind kind, const std::string &secret) override {
    if (unavailable) return missing();
    (*secrets)[kind] = secret;
    return {};
  }
  Status remove(SecretKind kind) override {
    if (unavailable) return missing();
    secrets->erase(kind);
    return {};
  }

  bool unavailable = false;
  // Shared with the test, which keeps it after the store is handed over.
  std::shared_ptr<std::map<SecretKind, std::string>> secrets =
      std::make_shared<std::map<SecretKind, std::string>>();

private:
  static Error missing() {
    return {"The name org.freedesktop.secrets was not provided by any .service files",
            kUnavailableCode};
  }
};

} // namespace gavelry
