// The credential store a test runs against: the in-memory backend by default, or the real
// Secret Service with CORVANE_CREDSTORE=secret-service (and CORVANE_CREDSTORE_SCRATCH=1,
// since every test first removes all items of the service "corvane-wallet" from it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/credstore/credstore.hpp"

namespace corvane::testing {

class TestStore {
 public:
  // Installs a fresh, empty store as the process-wide backend.
  static TestStore install();

  bool real() const { return memory_ == nullptr; }
  // The memory backend, or null on the real store.
  credstore::MemoryBackend* memory() const { return memory_; }

  // Stores a value under `entry` that does not decode as text: an odd number of UTF-16LE
  // bytes in memory, bytes that are not UTF-8 in the Secret Service.
  void seed_undecodable(std::string_view entry) const;

 private:
  credstore::MemoryBackend* memory_ = nullptr;
};

// Real store only: a keyring besides "login", made unlocked with a password the test knows.
// Its end makes "login" the default again, unlocks the keyring and deletes it.
class SecondKeyring {
 public:
  SecondKeyring();
  ~SecondKeyring();
  SecondKeyring(const SecondKeyring&) = delete;
  SecondKeyring& operator=(const SecondKeyring&) = delete;

  const std::string& path() const { return path_; }  // its object path on the bus
  void make_default() const;
  void lock() const;
  void unlock() const;  // with its password, no prompt
  void store(std::string_view entry, std::string_view text) const;

 private:
  std::string path_;
};

// Real store only: a keyring of its own holding `text` under `entry` and then locked, so
// that no other test's keyring is touched. Its end unlocks the keyring and deletes it.
class LockedKeyring {
 public:
  LockedKeyring(std::string_view entry, std::string_view text);

 private:
  SecondKeyring keyring_;
};

// Real store only: an item for `entry` put straight into "login"; the object paths of the
// keyrings holding an item for `entry`, sorted, one per item; the path of "login".
void store_in_login(std::string_view entry, std::string_view text);
std::vector<std::string> keyrings_holding(std::string_view entry);
std::string login_keyring();

// Returns once the wall clock has reached its next second (the store keeps times in seconds).
void next_second();

}  // namespace corvane::testing

// Skips the running test on the in-memory store (for what only the Secret Service does).
#define CORVANE_SECRET_SERVICE_ONLY(store)   \
  do {                                       \
    if (!(store).real()) {                   \
      GTEST_SKIP() << "needs the Secret Service"; \
    }                                        \
  } while (false)

// Skips the running test on the real store (for fault injection and stored-byte checks).
#define CORVANE_MEMORY_STORE_ONLY(store)   \
  do {                                     \
    if ((store).real()) {                  \
      GTEST_SKIP() << "needs the in-memory store"; \
    }                                      \
  } while (false)
