// One writer of the accounts at a time among all the wallet's processes of the user: an
// exclusive advisory lock (flock) on one file per user, whose place comes from the user alone
// (the home folder the password database gives for the uid, else the runtime folder
// /run/user/<uid>), never from the environment, so every process of the user meets at it
// however it was started. The kernel drops the lock
// when its process ends, however it ends, so a lock file left behind never blocks.
// A store that no other process sees (the memory store) is locked within the process alone.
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

  AccountsLock(AccountsLock&& other) noexcept : fd_(other.fd_), in_process_(other.in_process_) {
    other.fd_ = -1;
    other.in_process_ = false;
  }
  AccountsLock& operator=(AccountsLock&&) = delete;
  AccountsLock(const AccountsLock&) = delete;
  ~AccountsLock();

 private:
  explicit AccountsLock(int fd, bool in_process = false) : fd_(fd), in_process_(in_process) {}
  int fd_;
  bool in_process_;
};

// The lock file: <home>/.local/share/corvane-wallet/accounts.lock, the home taken from the
// password database for the uid (HOME and the XDG variables are not read). Its folder is made
// mode 0700 on first use and must be the user's alone; the file is opened for reading and
// writing, for reading only where writing is refused (a read-only file system, no permission).
// When that place fails for any reason but another process holding the lock (no such user, no
// home, a file system without locks), take() locks /run/user/<uid>/corvane-wallet/accounts.lock
// instead, where /run/user/<uid> exists, is the user's and is mode 0700; else it refuses.
Result<std::string> accounts_lock_path();

// The lock's place found from `home` instead of the password database's home for the uid;
// empty: the password database's again. Test tools point it at a folder of their own run.
void set_accounts_lock_home(std::string home);

// How long take() waits for another process (10 s unless set).
void set_accounts_lock_wait(std::chrono::milliseconds wait);

}  // namespace corvane::keystore
