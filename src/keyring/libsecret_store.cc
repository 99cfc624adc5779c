#include "keyring/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <set>
#include <utility>

namespace gavelry {

// The calls still waited for, shared with the calls in flight. libsecret's
// calls are never cancelled: cancelling one that waits on a prompt
// dismisses the prompt, and GNOME Keyring 42 then aborts (an assertion in
// its unlock), losing every unlocked keyring. A call dropped, by cancel()
// or with its store, runs to its end in libsecret and its answer goes
// nowhere.
struct LibsecretCalls {
  std::set<SecretStore::CallId> waited;
  SecretStore::CallId last = 0;

  SecretStore::CallId begin() {
    waited.insert(++last);
    return last;
  }
  bool waits(SecretStore::CallId id) const { return waited.contains(id); }
  // Whether the answer is still wanted; true once.
  bool end(SecretStore::CallId id) { return waited.erase(id) > 0; }
};

namespace {

const SecretSchema *schema() {
  static const SecretSchema kSchema = {
      "com.gavelry.app.Detection",
      SECRET_SCHEMA_NONE,
      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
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

void dropError(GError *error) {
  if (error) g_error_free(error);
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A call's `done`, owned by the call until libsecret answers.
template <typename Done> struct Pending {
  std::shared_ptr<LibsecretCalls> calls;
  SecretStore::CallId id;
  Done done;
};
template <typename Done>
gpointer pending(std::shared_ptr<LibsecretCalls> calls, SecretStore::CallId id, Done done) {
  return std::make_unique<Pending<Done>>(Pending<Done>{std::move(calls), id, std::move(done)})
      .release();
}
template <typename Done> std::unique_ptr<Pending<Done>> taken(gpointer data) {
  return std::unique_ptr<Pending<Done>>(static_cast<Pending<Done> *>(data));
}

// A store on its way: the keyring found, unlocked where it is locked, then
// written.
struct Storing {
  Pending<SecretStore::Done> call;
  SecretKind kind;
  std::string secret;
  std::unique_ptr<SecretService, Unref> service;
};
using StoringPtr = std::unique_ptr<Storing>;

void finish(const StoringPtr &storing, Status status) {
  if (storing->call.calls->end(storing->call.id)) storing->call.done(std::move(status));
}

// A step's answer; null (with the store freed) when it was dropped meanwhile.
StoringPtr resumed(gpointer data) {
  StoringPtr storing(static_cast<Storing *>(data));
  if (!storing->call.calls->waits(storing->call.id)) return nullptr;
  return storing;
}

void write(StoringPtr storing) {
  const Storing &s = *storing;
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, labelOf(s.kind), s.secret.c_str(), nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        const StoringPtr written(static_cast<Storing *>(data));
        GError *error = nullptr;
        secret_password_store_finish(result, &error);
        if (error) return finish(written, errorOf(error));
        finish(written, Status());
      },
      storing.release(), "kind", kindText(s.kind), nullptr);
}

void unlock(StoringPtr storing, SecretCollection *collection) {
  GList *objects = g_list_append(nullptr, collection);
  SecretService *service = storing->service.get();
  secret_service_unlock(
      service, objects, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        GList *unlocked = nullptr;
        GError *error = nullptr;
        const gint count =
            secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &error);
        g_list_free_full(unlocked, g_object_unref);
        StoringPtr next = resumed(data);
        if (!next) return dropError(error);
        if (error) return finish(next, errorOf(error));
        if (count == 0) {
          return finish(next, Error{"the keyring stayed locked", ErrorKind::kKeyringLocked});
        }
        write(std::move(next));
      },
      storing.release());
  g_list_free(objects);
}

void findCollection(StoringPtr storing) {
  SecretService *service = storing->service.get();
  secret_collection_for_alias(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        GError *error = nullptr;
        const std::unique_ptr<SecretCollection, Unref> collection(
            secret_collection_for_alias_finish(result, &error));
        StoringPtr next = resumed(data);
        if (!next) return dropError(error);
        if (error) return finish(next, errorOf(error));
        // Without a default collection libsecret makes one as it writes.
        if (collection && secret_collection_get_locked(collection.get())) {
          unlock(std::move(next), collection.get());
        } else {
          write(std::move(next));
        }
      },
      storing.release());
}

} // namespace

LibsecretStore::LibsecretStore() : calls_(std::make_shared<LibsecretCalls>()) {}

LibsecretStore::~LibsecretStore() {
  calls_->waited.clear();
}

void LibsecretStore::cancel(CallId call) {
  calls_->end(call);
}

SecretStore::CallId LibsecretStore::lookup(SecretKind kind, Found done) {
  const CallId id = calls_->begin();
  secret_password_lookup(
      schema(), nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        const auto call = taken<Found>(data);
        GError *error = nullptr;
        gchar *secret = secret_password_lookup_finish(result, &error);
        std::optional<std::string> kept;
        if (secret) kept = secret;
        secret_password_free(secret); // clears the memory before freeing it
        if (!call->calls->end(call->id)) return dropError(error);
        if (error) return call->done(errorOf(error));
        call->done(std::move(kept));
      },
      pending(calls_, id, std::move(done)), "kind", kindText(kind), nullptr);
  return id;
}

SecretStore::CallId LibsecretStore::store(SecretKind kind, const std::string &secret, Done done) {
  const CallId id = calls_->begin();
  auto storing =
      std::make_unique<Storing>(Storing{{calls_, id, std::move(done)}, kind, secret, nullptr});
  secret_service_get(
      SECRET_SERVICE_NONE, nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        GError *error = nullptr;
        std::unique_ptr<SecretService, Unref> service(secret_service_get_finish(result, &error));
        StoringPtr next = resumed(data);
        if (!next) return dropError(error);
        if (error) return finish(next, errorOf(error));
        next->service = std::move(service);
        findCollection(std::move(next));
      },
      storing.release());
  return id;
}

SecretStore::CallId LibsecretStore::remove(SecretKind kind, Done done) {
  const CallId id = calls_->begin();
  secret_password_clear(
      schema(), nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        const auto call = taken<Done>(data);
        GError *error = nullptr;
        secret_password_clear_finish(result, &error);
        if (!call->calls->end(call->id)) return dropError(error);
        if (error) return call->done(errorOf(error));
        call->done(Status());
      },
      pending(calls_, id, std::move(done)), "kind", kindText(kind), nullptr);
  return id;
}

} // namespace gavelry
