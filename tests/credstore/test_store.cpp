#include "test_store.hpp"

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

void clear_real_store() {
  GError* error = nullptr;
  // Removes every item of the service, one call per match until none is left.
  while (secret_password_clear_sync(credstore::secret_service_schema(), nullptr, &error, "service", "corvane-wallet", nullptr)) {
  }
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot empty the Secret Service: " + message);
  }
}

}  // namespace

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
  const std::string name(entry);
  const std::string label = name + ".corvane-wallet";
  SecretValue* value = secret_value_new("a\xff\xfe", 3, "text/plain");
  GError* error = nullptr;
  secret_password_store_binary_sync(credstore::secret_service_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                    "service", "corvane-wallet", "entry", name.c_str(), nullptr);
  secret_value_unref(value);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot seed the Secret Service: " + message);
  }
}

}  // namespace corvane::testing
