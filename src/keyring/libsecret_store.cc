/*
 * Reads, writes and deletes secrets through libsecret's asynchronous calls, told apart by their
 * "kind" attribute. Each call moves the caller's callback to the heap and passes it as user data;
 * the completion lambda takes it back, collects the result and runs it with a value, a status or
 * an error. One cancellable is shared by every call, and a cancelled call ends without running its
 * callback.
 */
#include "keyring/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace gavelry {
namespace {

const SecretSchema *schema() {
  // Static, so the pointer handed to libsecret stays valid while calls are pending.
  static const SecretSchema kSchema = {
      "com.gavelry.app.Detection",
      SECRET_SCHEMA_NONE,
      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

const char *kindText(SecretKind kind) {
  // Stored items are found again by this text, so changing it would leave existing secrets out of
  // reach.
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
  // Consumes `error`: whatever is needed from it must be read before the free below.
  const bool answered = error->domain == SECRET_ERROR;
  Error result{error->message ? error->message : "the keyring failed",
               answered ? ErrorKind::kOther : ErrorKind::kKeyringUnavailable};
  g_error_free(error);
  return result;
}

bool cancelled(GError *error) {
  // On false the error stays with the caller, which hands it to errorOf to free; on true it is
  // already freed.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
  g_error_free(error);
  return true;
}

// A call's `done`, owned by the call until libsecret answers.
template <typename Done> gpointer pending(Done done) {
  return std::make_unique<Done>(std::move(done)).release();
}
template <typename Done> std::unique_ptr<Done> taken(gpointer data) {
  // Call once per pending(), with the same Done type: the gpointer carries no type, and a second
  // call would free twice.
  return std::unique_ptr<Done>(static_cast<Done *>(data));
}

} // namespace

LibsecretStore::LibsecretStore() : cancellable_(g_cancellable_new()) {}

LibsecretStore::~LibsecretStore() {
  // Completions still arrive from the main loop after this, so the lambdas use only their own
  // data, never the store.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void LibsecretStore::lookup(SecretKind kind, Found done) {
  secret_password_lookup(
      schema(), cancellable_,
      [](GObject *, GAsyncResult *result, gpointer data) {
        const auto found = taken<Found>(data);
        GError *error = nullptr;
        gchar *secret = secret_password_lookup_finish(result, &error);
        if (error) {
          if (!cancelled(error)) (*found)(errorOf(error));
          return;
        }
        // No matching item is not an error: it reaches the callback as an empty optional.
        std::optional<std::string> kept;
        if (secret) kept = secret;
        secret_password_free(secret); // clears the memory before freeing it
        (*found)(std::move(kept));
      },
      pending(std::move(done)), "kind", kindText(kind), nullptr);
}

void LibsecretStore::store(SecretKind kind, const std::string &secret, Done done) {
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, labelOf(kind), secret.c_str(), cancellable_,
      [](GObject *, GAsyncResult *result, gpointer data) {
        const auto finished = taken<Done>(data);
        GError *error = nullptr;
        secret_password_store_finish(result, &error);
        if (error) {
          if (!cancelled(error)) (*finished)(errorOf(error));
          return;
        }
        (*finished)(Status());
      },
      pending(std::move(done)), "kind", kindText(kind), nullptr);
}

void LibsecretStore::remove(SecretKind kind, Done done) {
  secret_password_clear(
      schema(), cancellable_,
      [](GObject *, GAsyncResult *result, gpointer data) {
        const auto finished = taken<Done>(data);
        GError *error = nullptr;
        secret_password_clear_finish(result, &error);
        if (error) {
          if (!cancelled(error)) (*finished)(errorOf(error));
          return;
        }
        (*finished)(Status());
      },
      pending(std::move(done)), "kind", kindText(kind), nullptr);
}

} // namespace gavelry
