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

// libsecret's errors say little a user can act on; a missing Secret Service
// (no such name on the bus, no bus at all) is told apart, for the window.
Error errorOf(GError *error) {
  const bool unavailable =
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
  Error result{error->message ? error->message : "the keyring failed",
               unavailable ? SecretStore::kUnavailableCode : ""};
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
