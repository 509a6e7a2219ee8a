#include "keystore/slot.hpp"

#include <mutex>

#include "signer/signer.hpp"

namespace corvane::keystore {
namespace {

struct UnlockedAccount {
  std::string name;
  SecretKey32 key;
};

// Every operation swaps or copies under the lock, so a failure while it is held (an
// exception releases it through the guard) leaves the slot as it was, never half changed.
std::mutex slot_mutex;
std::optional<UnlockedAccount> slot;

}  // namespace

void set_unlocked_account(std::string_view name, SecretKey32 key) {
  std::optional<UnlockedAccount> fresh(UnlockedAccount{std::string(name), std::move(key)});
  {
    std::lock_guard lock(slot_mutex);
    slot.swap(fresh);
  }
  // The previous content (now in `fresh`) is released outside the lock, its key wiped.
}

void lock_account() {
  std::optional<UnlockedAccount> old;
  {
    std::lock_guard lock(slot_mutex);
    slot.swap(old);
  }
}

Result<SecretKey32> require_unlocked_key() {
  std::lock_guard lock(slot_mutex);
  if (!slot) return std::unexpected(std::string(kWalletLocked));
  return slot->key.clone();
}

std::optional<UnlockedStatus> unlocked_status() {
  std::lock_guard lock(slot_mutex);
  if (!slot) return std::nullopt;
  auto address = signer::checksum_address(slot->key.span());
  if (!address) return std::nullopt;
  return UnlockedStatus{slot->name, std::move(*address)};
}

}  // namespace corvane::keystore
