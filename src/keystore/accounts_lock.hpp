// One writer of the accounts at a time among all the wallet's processes of the user: an
// exclusive advisory lock (flock) on files whose places come from the user alone (the runtime
// folder /run/user/<uid>, and the home folder the password database gives for the uid), never
// from the environment, so every process of the user meets at them however it was started and
// whatever fails for it at the moment. The kernel drops the lock when its process ends, however
// it ends, so a lock file left behind never blocks.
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

  AccountsLock(AccountsLock&& other) noexcept
      : fd_(other.fd_), second_fd_(other.second_fd_), in_process_(other.in_process_) {
    other.fd_ = other.second_fd_ = -1;
    other.in_process_ = false;
  }
  AccountsLock& operator=(AccountsLock&&) = delete;
  AccountsLock(const AccountsLock&) = delete;
  ~AccountsLock();

 private:
  AccountsLock(int fd, int second_fd, bool in_process = false)
      : fd_(fd), second_fd_(second_fd), in_process_(in_process) {}
  int fd_;
  int second_fd_;
  bool in_process_;
};

// The lock file: <home>/.local/share/corvane-wallet/accounts.lock, the home taken from the
// password database for the uid (HOME and the XDG variables are not read). Its folder is made
// mode 0700 on first use and must be the user's alone; the file is opened for reading and
// writing, for reading only where writing is refused (a read-only file system, no permission).
// take() locks /run/user/<uid>/corvane-wallet/accounts.lock first wherever /run/user/<uid>
// exists, is the user's and is mode 0700, then the home's file as well where it locks (a home
// that fails for any reason but another process holding it is passed over: no such user, no
// home, a file system without locks). It refuses when neither place holds the lock.
Result<std::string> accounts_lock_path();

// The lock's places found under `root` instead: the home as <root>/home, the runtime folder as
// <root>/run/user/<uid>; empty: the system's again. Test tools point it at a folder of their
// own run, so that no test takes the user's lock.
void set_accounts_lock_root(std::string root);

// How long take() waits for another process (10 s unless set).
void set_accounts_lock_wait(std::chrono::milliseconds wait);

}  // namespace corvane::keystore
