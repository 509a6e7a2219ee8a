#include "lib/url_opener.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace corvane::lib {
namespace {

// A URL's scheme is case-insensitive: "HTTPS://" is as much a web address as "https://".
bool has_scheme(std::string_view url, std::string_view scheme_and_slashes) {
  if (url.size() < scheme_and_slashes.size()) return false;
  for (std::size_t i = 0; i < scheme_and_slashes.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme_and_slashes[i]) return false;
  }
  return true;
}

std::string os_error_text(int error) {
  if (error == ENOENT) return "program not found";
  char buf[256];
  const char* message = strerror_r(error, buf, sizeof buf);  // GNU form
  return std::string(message) + " (os error " + std::to_string(error) + ")";
}

// Waits for the opener in the background so it never stays a zombie; the caller does not wait.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the child stays unreaped until the process ends.
  }
}

std::mutex opener_mutex;
std::string& configured_opener() {
  static std::string program{kDefaultUrlOpener};
  return program;
}

std::string opener_program() {
  std::lock_guard lock(opener_mutex);
  return configured_opener();
}

}  // namespace

void set_url_opener(std::string program) {
  std::lock_guard lock(opener_mutex);
  configured_opener() = program.empty() ? std::string(kDefaultUrlOpener) : std::move(program);
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!has_scheme(url, "https://") && !has_scheme(url, "http://")) {
    return std::unexpected(std::string(kOnlyHttpUrls));
  }
  // An argument cannot carry a NUL byte: the program would get a shorter address than sent.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNulInArgument));
  std::string program = opener_program();
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return std::unexpected(os_error_text(e));
  // The calling thread may have signals blocked; the opener starts with none blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  // The opener gets the standard handles only: every other descriptor of this process (the
  // dispatcher's, the credential store's, any a library left open without close-on-exec) is
  // closed in the child before the program starts.
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    posix_spawnattr_destroy(&attr);
    return std::unexpected(os_error_text(e));
  }
  if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return std::unexpected(os_error_text(e));
  }

  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return std::unexpected(os_error_text(error));
  reap_later(pid);
  return {};
}

}  // namespace corvane::lib
