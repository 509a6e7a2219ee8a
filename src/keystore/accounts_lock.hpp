// One writer of the accounts at a time among all the wallet's processes of the user: an
// exclusive advisory lock (flock) on one file per user, whose place comes from the user alone
// (the home folder the password database gives for the uid, else the runtime folder
// /run/user/<uid>), never from the environment, so every process of the user meets at it
// however it was started. The kernel drops the lock
// when its process ends, however it ends, so a lock file left behind never blocks.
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

// The lock file: <home>/.local/share/corvane-wallet/accounts.lock, the home taken from the
// password database for the uid (HOME and the XDG variables are not read). Its folder is made
// mode 0700 on first use and must be the user's alone; the file is opened for reading only.
// When that place fails for any reason but another process holding the lock (no such user, no
// home, a file system without locks), take() locks /run/user/<uid>/corvane-wallet/accounts.lock
// instead, where /run/user/<uid> exists, is the user's and is mode 0700; else it refuses.
Result<std::string> accounts_lock_path();

// How long take() waits for another process (10 s unless set).
void set_accounts_lock_wait(std::chrono::milliseconds wait);

}  // namespace corvane::keystore
