#include "keystore/accounts_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace corvane::keystore {
namespace {

std::atomic<std::chrono::milliseconds::rep> lock_wait_ms{10'000};

std::string env_dir(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

std::string cannot_lock(const std::string& path, int error) {
  return "the accounts cannot be locked for this change, so nothing was changed: " + path + ": " + std::strerror(error);
}

}  // namespace

std::string accounts_lock_path() {
  if (std::string runtime = env_dir("XDG_RUNTIME_DIR"); !runtime.empty())
    return runtime + "/corvane-wallet-accounts.lock";
  std::string data = env_dir("XDG_DATA_HOME");
  if (data.empty()) {
    const std::string home = env_dir("HOME");
    data = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
  }
  return data + "/corvane-wallet/accounts.lock";
}

void set_accounts_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms = wait.count(); }

Result<AccountsLock> AccountsLock::take() {
  const std::string path = accounts_lock_path();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ENOENT) {
    // The data directory and its folder of the wallet: made on first use, for this user only.
    for (std::size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
      ::mkdir(path.substr(0, cut).c_str(), 0700);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return std::unexpected(cannot_lock(path, errno));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms.load());
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::unexpected(error == EWOULDBLOCK ? std::string(kAccountsBusy) : cannot_lock(path, error));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return AccountsLock(fd);
}

AccountsLock::~AccountsLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the file drops the lock
}

}  // namespace corvane::keystore
