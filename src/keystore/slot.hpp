// The unlocked slot: the name and key of at most one unlocked account, behind one lock.
#pragma once

#include <string_view>

#include "keystore/keystore.hpp"

namespace corvane::keystore {

inline constexpr std::string_view kWalletLocked = "wallet is locked";

// Replaces the slot's content with {name, key}; called by unlock_account only.
void set_unlocked_account(std::string_view name, SecretKey32 key);

}  // namespace corvane::keystore
