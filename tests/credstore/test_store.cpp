/*
 * Sets up the store each credential test runs against and the keyring helpers for the Secret
 * Service. install() picks the in-memory backend, or, when the environment asks for it, empties
 * the real Secret Service of the service's items and installs its backend. The other helpers use
 * libsecret and GDBus directly to create, lock, unlock, make default and delete a second keyring,
 * to put items into a chosen keyring and to list which keyrings hold an entry. throw_on turns
 * every GError into a std::runtime_error.
 */
#include "test_store.hpp"

#include <gtest/gtest.h>

#include "platform/credstore/secret_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <stdexcept>
#include <string>

namespace corvane::testing {
namespace {

// True only when the variable is set and equals value exactly; an unset variable never matches.
bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

// The message is copied out before the GError that owns it is freed, and only then is the
// exception thrown.
void throw_on(GError* error, std::string_view what) {
  if (!error) return;
  std::string message = error->message;
  g_error_free(error);
  throw std::runtime_error("cannot " + std::string(what) + ": " + message);
}

void clear_real_store() {
  GError* error = nullptr;
  // Removes every item of the service, one call per match until none is left.
  while (secret_password_clear_sync(credstore::secret_service_schema(), nullptr, &error, "service", "corvane-wallet", nullptr)) {
  }
  throw_on(error, "empty the Secret Service");
}

// Stores `bytes` as the text value of `entry` in the keyring at `collection`.
void store_item(const char* collection, std::string_view entry, std::string_view bytes, std::string_view what) {
  const std::string name(entry);
  // The label is the entry name with the service name appended after a dot, the same target form
  // the client layer uses.
  const std::string label = name + ".corvane-wallet";
  // The bytes are stored exactly as given under content type text/plain, which lets undecodable
  // bytes be seeded.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  secret_password_store_binary_sync(credstore::secret_service_schema(), collection, label.c_str(), value, nullptr, &error,
                                    "service", "corvane-wallet", "entry", name.c_str(), nullptr);
  secret_value_unref(value);
  throw_on(error, what);
}

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// gnome-keyring's own interface for keyrings whose password is given rather than prompted for.
constexpr const char* kMasterPasswordInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
constexpr std::string_view kLockedKeyringPassword = "corvane-locked-keyring";

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               const GVariantType* answer, std::string_view what) {
  GError* error = nullptr;
  // A timeout of -1 selects the default D-Bus timeout, and the caller owns the returned reply.
  GVariant* out = g_dbus_connection_call_sync(bus, kBusName, path, interface, method, args, answer,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  throw_on(error, what);
  return out;
}

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  throw_on(error, "reach the session bus");
  return bus;
}

// The keyring's password as a Secret Service secret of a plain session.
GVariant* master_password(GDBusConnection* bus) {
  // Opens a session with the "plain" algorithm, so the secret is sent unencrypted and needs no key
  // exchange; only the session path is taken from the reply.
  GVariant* opened = call(bus, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
                          "open a Secret Service session");
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  // Builds a secret tuple (session, parameters, value, content type) with empty parameters and the
  // known keyring password as its value.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kLockedKeyringPassword.data(), kLockedKeyringPassword.size(), 1),
      "text/plain");
  // The session path points into opened, so the secret has to be built before opened is released.
  g_variant_unref(output);
  g_variant_unref(opened);
  return secret;
}

constexpr const char* kLoginKeyring = "/org/freedesktop/secrets/collection/login";

void call_service(const char* path, const char* interface, const char* method, GVariant* args,
                  const GVariantType* answer, std::string_view what) {
  GDBusConnection* bus = session_bus();
  GVariant* out = nullptr;
  // The bus is released before rethrowing, and after a successful call the reply, if any, is
  // released too.
  try {
    out = call(bus, path, interface, method, args, answer, what);
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  if (out) g_variant_unref(out);
  g_object_unref(bus);
}

void lock_keyring(const std::string& path) {
  GVariantBuilder objects;
  // Lock takes an array of object paths; only this keyring's path goes into it.
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path.c_str());
  call_service(kServicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects),
               G_VARIANT_TYPE("(aoo)"), "lock the keyring");
}

void set_default(const char* path) {
  // Points the "default" alias at path; the answer type is null, so the reply's shape is not
  // checked.
  call_service(kServicePath, "org.freedesktop.Secret.Service", "SetAlias", g_variant_new("(so)", "default", path),
               nullptr, "set the default keyring");
}

}  // namespace

SecondKeyring::SecondKeyring() {
  GDBusConnection* bus = session_bus();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string("corvane second keyring"));
  // Creates the keyring through gnome-keyring's master-password interface with the known password,
  // so no prompt is shown. The reply carries the new collection's object path.
  GVariant* made = call(bus, kServicePath, kMasterPasswordInterface, "CreateWithMasterPassword",
                        g_variant_new("(a{sv}@(oayays))", &properties, master_password(bus)), G_VARIANT_TYPE("(o)"),
                        "make a keyring");
  const char* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  // The path is copied into path_ before the reply holding it is released.
  path_ = path;
  g_variant_unref(made);
  g_object_unref(bus);
}

SecondKeyring::~SecondKeyring() {
  // Makes login the default again, then unlocks the keyring in case a test left it locked, then
  // deletes it. Failures become test failures instead of leaving the destructor.
  try {
    set_default(kLoginKeyring);
    unlock();
    call_service(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, G_VARIANT_TYPE("(o)"),
                 "delete the keyring");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void SecondKeyring::make_default() const { set_default(path_.c_str()); }
void SecondKeyring::lock() const { lock_keyring(path_); }

void SecondKeyring::unlock() const {
  GDBusConnection* bus = session_bus();
  try {
    g_variant_unref(call(bus, kServicePath, kMasterPasswordInterface, "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", path_.c_str(), master_password(bus)), nullptr,
                         "unlock the keyring"));
  } catch (...) {
    g_object_unref(bus);
    throw;
  }
  g_object_unref(bus);
}

void SecondKeyring::store(std::string_view entry, std::string_view text) const {
  store_item(path_.c_str(), entry, text, "store in the keyring");
}

void store_in_login(std::string_view entry, std::string_view text) { store_item(kLoginKeyring, entry, text, "store in login"); }

std::vector<std::string> keyrings_holding(std::string_view entry) {
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match rather than only the first, so each copy of the entry is
  // counted.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  throw_on(error, "reach the Secret Service");
  const std::string name(entry);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("corvane-wallet"));
  g_hash_table_insert(attributes, const_cast<char*>("entry"), const_cast<char*>(name.c_str()));
  GList* items = secret_service_search_sync(service, credstore::secret_service_schema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  throw_on(error, "search the Secret Service");
  std::vector<std::string> keyrings;
  for (GList* l = items; l != nullptr; l = l->next) {
    std::string item = g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
    // An item's path is its collection's path plus one more segment, so cutting at the last slash
    // gives the keyring. ".../collection/login/<n>" becomes ".../collection/login", with one
    // result per item and duplicates kept.
    keyrings.push_back(item.substr(0, item.rfind('/')));
  }
  g_list_free_full(items, g_object_unref);
  // Sorted so that tests can compare against a fixed list.
  std::sort(keyrings.begin(), keyrings.end());
  return keyrings;
}

std::string login_keyring() { return kLoginKeyring; }

// Polls every 20 ms until std::time changes, so it returns within about 20 ms after the next
// second begins.
void next_second() {
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

LockedKeyring::LockedKeyring(std::string_view entry, std::string_view text) {
  // The entry is stored while the keyring is still unlocked, and only then is the keyring locked.
  keyring_.store(entry, text);
  keyring_.lock();
}

TestStore TestStore::install() {
  TestStore store;
  // The real store is used only when both variables are set; setting the first alone throws before
  // anything is removed.
  if (env_is("CORVANE_CREDSTORE", "secret-service")) {
    if (!env_is("CORVANE_CREDSTORE_SCRATCH", "1"))
      throw std::runtime_error("CORVANE_CREDSTORE=secret-service empties the store: set CORVANE_CREDSTORE_SCRATCH=1 "
                               "only for a throwaway keyring");
    // Every test starts empty: items left by earlier runs or tests are removed before the backend
    // is installed.
    clear_real_store();
    credstore::install_backend(credstore::make_secret_service_backend());
    return store;
  }
  auto memory = credstore::make_memory_backend();
  // The raw pointer is taken before the owning pointer is moved into install_backend.
  store.memory_ = memory.get();
  credstore::install_backend(std::move(memory));
  return store;
}

void TestStore::seed_undecodable(std::string_view entry) const {
  if (memory_) {
    // Three bytes, an odd length, which no UTF-16LE decoding accepts.
    memory_->seed_stored(entry, {0x61, 0x00, 0x62});
    return;
  }
  // On the real store the value is raw bytes that are not valid UTF-8, put into the default
  // collection.
  store_item(SECRET_COLLECTION_DEFAULT, entry, "a\xff\xfe", "seed the Secret Service");
}

}  // namespace corvane::testing
