// One writer of the accounts at a time among all the wallet's processes of the user: an
// exclusive advisory lock (flock) on a file in the user's runtime directory, or in the data
// directory where there is none. The kernel drops the lock when its process ends, however it
// ends, so a lock file left behind never blocks.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "keystore/keystore.hpp"

namespace corvane::keystore {

inline constexpr std::string_view kAccountsBusy =
    "another window of the wallet is changing the accounts, so nothing was changed: try again";

class AccountsLock {
 public:
  // Waits for the lock up to the bound (set_accounts_lock_wait); kAccountsBusy when another
  // process holds it that long, or the text of a lock file that cannot be opened.
  static Result<AccountsLock> take();

  AccountsLock(AccountsLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AccountsLock& operator=(AccountsLock&&) = delete;
  AccountsLock(const AccountsLock&) = delete;
  ~AccountsLock();

 private:
  explicit AccountsLock(int fd) : fd_(fd) {}
  int fd_;
};

// The lock file: $XDG_RUNTIME_DIR/corvane-wallet-accounts.lock, else
// <data dir>/corvane-wallet/accounts.lock ($XDG_DATA_HOME, else ~/.local/share).
std::string accounts_lock_path();

// How long take() waits for another process (10 s unless set).
void set_accounts_lock_wait(std::chrono::milliseconds wait);

}  // namespace corvane::keystore
