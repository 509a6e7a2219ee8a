#include "test_store.hpp"

#include <gtest/gtest.h>

#include "platform/credstore/secret_service.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvane::testing {
namespace {

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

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
  const std::string label = name + ".corvane-wallet";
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
  GVariant* opened = call(bus, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
                          "open a Secret Service session");
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kLockedKeyringPassword.data(), kLockedKeyringPassword.size(), 1),
      "text/plain");
  g_variant_unref(output);
  g_variant_unref(opened);
  return secret;
}

}  // namespace

LockedKeyring::LockedKeyring(std::string_view entry, std::string_view text) {
  GDBusConnection* bus = session_bus();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string("corvane locked keyring"));
  GVariant* made = call(bus, kServicePath, kMasterPasswordInterface, "CreateWithMasterPassword",
                        g_variant_new("(a{sv}@(oayays))", &properties, master_password(bus)), G_VARIANT_TYPE("(o)"),
                        "make a keyring");
  const char* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  path_ = path;
  g_variant_unref(made);
  g_object_unref(bus);

  store_item(path_.c_str(), entry, text, "store in the keyring");
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path_.c_str());
  bus = session_bus();
  g_variant_unref(call(bus, kServicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects),
                       G_VARIANT_TYPE("(aoo)"), "lock the keyring"));
  g_object_unref(bus);
}

LockedKeyring::~LockedKeyring() {
  try {
    GDBusConnection* bus = session_bus();
    g_variant_unref(call(bus, kServicePath, kMasterPasswordInterface, "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", path_.c_str(), master_password(bus)), nullptr,
                         "unlock the keyring"));
    g_variant_unref(call(bus, path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr,
                         G_VARIANT_TYPE("(o)"), "delete the keyring"));
    g_object_unref(bus);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

TestStore TestStore::install() {
  TestStore store;
  if (env_is("CORVANE_CREDSTORE", "secret-service")) {
    if (!env_is("CORVANE_CREDSTORE_SCRATCH", "1"))
      throw std::runtime_error("CORVANE_CREDSTORE=secret-service empties the store: set CORVANE_CREDSTORE_SCRATCH=1 "
                               "only for a throwaway keyring");
    clear_real_store();
    credstore::install_backend(credstore::make_secret_service_backend());
    return store;
  }
  auto memory = credstore::make_memory_backend();
  store.memory_ = memory.get();
  credstore::install_backend(std::move(memory));
  return store;
}

void TestStore::seed_undecodable(std::string_view entry) const {
  if (memory_) {
    memory_->seed_stored(entry, {0x61, 0x00, 0x62});
    return;
  }
  store_item(SECRET_COLLECTION_DEFAULT, entry, "a\xff\xfe", "seed the Secret Service");
}

}  // namespace corvane::testing
