#include "keyring/libsecret_store.h"

#include <libsecret/secret.h>

namespace gavelry {
namespace {

const SecretSchema *schema() {
  static const SecretSchema kSchema = {
      "com.gavelry.app.Detection",
      SECRET_SCHEMA_NONE,
      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

const char *kindText(SecretKind kind) {
  return kind == SecretKind::ServiceToken ? "detection-service-token" : "model-server-api-key";
}

const char *labelOf(SecretKind kind) {
  return kind == SecretKind::ServiceToken ? "Gavelry: detection service token"
                                          : "Gavelry: model server API key";
}

// A Secret Service that answered fails in libsecret's own domain (a locked
// or missing collection, a protocol fault); anything else (no bus, no such
// name on it, no D-Bus launcher) means no keyring answers, which the window
// tells the user in its own words.
Error errorOf(GError *error) {
  const bool answered = error->domain == SECRET_ERROR;
  Error result{error->message ? error->message : "the keyring failed",
               answered ? "" : SecretStore::kUnavailableCode};
  g_error_free(error);
  return result;
}

} // namespace

Result<std::optional<std::string>> LibsecretStore::lookup(SecretKind kind) {
  GError *error = nullptr;
  gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "kind", kindText(kind),
                                              nullptr);
  if (error) return errorOf(error);
  if (!secret) return std::optional<std::string>();
  std::optional<std::string> found(secret);
  secret_password_free(secret); // clears the memory before freeing it
  return found;
}

Status LibsecretStore::store(SecretKind kind, const std::string &secret) {
  GError *error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, labelOf(kind), secret.c_str(),
                             nullptr, &error, "kind", kindText(kind), nullptr);
  if (error) return errorOf(error);
  return {};
}

Status LibsecretStore::remove(SecretKind kind) {
  GError *error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "kind", kindText(kind), nullptr);
  if (error) return errorOf(error);
  return {};
}

} // namespace gavelry
