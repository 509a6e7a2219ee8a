#include "keystore/accounts_lock.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/credstore/credstore.hpp"

namespace corvane::keystore {
namespace {

std::atomic<std::chrono::milliseconds::rep> lock_wait_ms{10'000};

// Set: the folder the lock's places are found under, in place of the system's.
std::mutex root_mutex;
std::string lock_root;

std::string root_override() {
  std::lock_guard lock(root_mutex);
  return lock_root;
}

// The lock of a store no other process sees: held or not, within this process.
std::mutex in_process_mutex;
std::condition_variable in_process_freed;
bool in_process_held = false;

bool store_is_private() {
  auto backend = credstore::installed_backend();
  return backend && !backend->shared_with_other_processes();
}

bool take_in_process() {
  std::unique_lock lock(in_process_mutex);
  if (!in_process_freed.wait_for(lock, std::chrono::milliseconds(lock_wait_ms.load()), [] { return !in_process_held; }))
    return false;
  in_process_held = true;
  return true;
}

constexpr std::string_view kFolderInHome = "/.local/share/corvane-wallet";
constexpr std::string_view kLockFile = "accounts.lock";
constexpr std::string_view kRuntimeRoot = "/run/user/";
constexpr std::string_view kFolderInRuntime = "/corvane-wallet";

constexpr std::string_view kCannotLock = "the accounts cannot be locked for this change, so nothing was changed: ";

std::string cannot_lock(const std::string& path, std::string_view why) {
  return std::string(kCannotLock) + path + ": " + std::string(why);
}

// Both places' failures in one text, the lead-in said once.
std::string both_failed(const std::string& home, std::string_view runtime) {
  if (runtime.starts_with(kCannotLock)) runtime.remove_prefix(kCannotLock.size());
  return home + "; " + std::string(runtime);
}

std::string cannot_lock(const std::string& path, int error) { return cannot_lock(path, std::strerror(error)); }

// The home of the process's user as the password database holds it.
Result<std::string> user_home() {
  if (auto root = root_override(); !root.empty()) return root + "/home";
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  const std::string who = "user " + std::to_string(::getuid());
  if (rc != 0) return std::unexpected(cannot_lock(who, rc));
  if (found == nullptr) return std::unexpected(cannot_lock(who, "not in the password database"));
  if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/')
    return std::unexpected(cannot_lock(who, "the password database gives no home folder"));
  std::string home(entry.pw_dir);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home == "/" ? std::string() : home;
}

// The lock's folder, made on first use for this user only, opened; refused unless this user
// owns it and no one else may write in it.
Result<int> open_lock_folder(const std::string& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT) {
    for (std::size_t cut = folder.find('/', 1); cut != std::string::npos; cut = folder.find('/', cut + 1))
      ::mkdir(folder.substr(0, cut).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (dir < 0) return std::unexpected(cannot_lock(folder, errno));
  struct stat st{};
  if (::fstat(dir, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(dir);
    return std::unexpected(cannot_lock(folder, "the folder is not this user's alone"));
  }
  return dir;
}

// The lock file in `folder`, made when it is missing, opened for reading and writing (a network
// file system locks no file open for reading alone); for reading only where writing is refused,
// so an existing one on a read-only file system serves as well.
Result<int> open_lock_file(const std::string& folder) {
  auto dir = open_lock_folder(folder);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string file(kLockFile);
  int fd = ::openat(*dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::openat(*dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::openat(*dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  ::close(*dir);
  if (fd < 0) return std::unexpected(cannot_lock(folder + "/" + file, error));
  return fd;
}

// The user's runtime folder, /run/user/<uid>, when it exists as this user's alone (owned by
// the user, mode 0700); its absence is told apart (empty text) from a folder that is refused.
Result<std::string> runtime_folder() {
  const std::string folder = root_override() + std::string(kRuntimeRoot) + std::to_string(::getuid());
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(std::string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700)
    return std::unexpected(folder + ": not a folder of mode 0700 owned by this user");
  return folder + std::string(kFolderInRuntime);
}

using Deadline = std::chrono::steady_clock::time_point;

// Takes the lock on `fd`, waiting up to the deadline for another process. Closes `fd` on
// failure; EWOULDBLOCK when the wait ran out, else the failing call's errno.
int lock_within_bound(int fd, Deadline deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return error;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return 0;
}

// The lock in `folder`: its descriptor, or the failure's text and whether another process
// holds it.
struct Attempt {
  int fd = -1;
  bool busy = false;
  std::string failure;
};

Attempt lock_in(const std::string& folder, Deadline deadline) {
  auto opened = open_lock_file(folder);
  if (!opened) return Attempt{-1, false, std::move(opened.error())};
  if (const int error = lock_within_bound(*opened, deadline); error != 0)
    return Attempt{-1, error == EWOULDBLOCK, error == EWOULDBLOCK ? std::string(kAccountsBusy)
                                                                  : cannot_lock(folder + "/" + std::string(kLockFile), error)};
  return Attempt{*opened, false, {}};
}

}  // namespace

Result<std::string> accounts_lock_path() {
  auto home = user_home();
  if (!home) return std::unexpected(std::move(home.error()));
  return *home + std::string(kFolderInHome) + "/" + std::string(kLockFile);
}

void set_accounts_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms = wait.count(); }

void set_accounts_lock_root(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::lock_guard lock(root_mutex);
  lock_root = std::move(root);
}

Result<AccountsLock> AccountsLock::take() {
  if (store_is_private()) {
    if (!take_in_process()) return std::unexpected(std::string(kAccountsBusy));
    return AccountsLock(-1, -1, true);
  }
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms.load());
  // The runtime folder first, whenever it is there as the user's: every process of the user on
  // this machine meets at it, whatever its home answers at the moment. Then the home's as
  // well, where it locks, for processes of the user elsewhere or without a runtime folder.
  auto runtime = runtime_folder();
  Attempt local;
  if (runtime) {
    local = lock_in(*runtime, deadline);
    if (local.busy) return std::unexpected(std::move(local.failure));
  }
  auto place = accounts_lock_path();
  Attempt home;
  if (place) {
    home = lock_in(place->substr(0, place->size() - kLockFile.size() - 1), deadline);
  } else {
    home.failure = std::move(place.error());
  }
  if (home.busy) {
    if (local.fd >= 0) ::close(local.fd);
    return std::unexpected(std::move(home.failure));
  }
  if (local.fd >= 0 || home.fd >= 0) return AccountsLock(local.fd, home.fd);
  // Neither place holds it (no home, no such user, no locks on its file system, and no
  // runtime folder that serves).
  if (!runtime && runtime.error().empty()) return std::unexpected(std::move(home.failure));
  return std::unexpected(both_failed(home.failure, runtime ? local.failure : runtime.error()));
}

AccountsLock::~AccountsLock() {
  // closing a file drops its lock
  if (fd_ >= 0) ::close(fd_);
  if (second_fd_ >= 0) ::close(second_fd_);
  if (in_process_) {
    {
      std::lock_guard lock(in_process_mutex);
      in_process_held = false;
    }
    in_process_freed.notify_all();
  }
}

}  // namespace corvane::keystore
