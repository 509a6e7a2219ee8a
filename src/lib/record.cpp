/*
 * Keeps a small key-to-text record as one JSON object file in a per-user folder that several
 * processes may share. Every get or put takes the in-process mutex, opens the folder, takes a
 * shared or exclusive flock on a separate lock file and reads the whole file. A put then changes
 * one member and replaces the file through a temporary file written beside it. set_record_folder
 * must be called before any get or put, and an optional observer is told each stage of a
 * replacement by name.
 */
#include "lib/record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane::lib {
namespace {

// Guards g_folder and g_observer and serialises this process's gets and puts.
std::mutex g_lock;
std::string g_folder;
std::function<void(std::string_view)> g_observer;

constexpr std::string_view kTempFile = "record.json.new";

// Tells the observer, when one is set, which replacement stage comes next.
void step(std::string_view name) {
  if (g_observer) g_observer(name);
}

std::string failed(std::string_view what, const std::string& path, int error) {
  return "the record could not be " + std::string(what) + ": " + path + ": " + std::strerror(error);
}

bool key_allowed(std::string_view key) {
  // Allowed keys are made only of ASCII letters, digits and . _ : -, so "ui:theme-2" passes while
  // "a b" and "é" fail.
  if (key.empty() || key.size() > kRecordKeyMax) return false;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

constexpr std::string_view kLockFile = "record.lock";

// The folder opened, and the lock taken on its lock file: other processes of the user share the
// folder, and a put reads, changes and replaces the whole file. Both are let go at the end of
// the scope.
class Folder {
 public:
  Folder(int dir, int lock) : dir_(dir), lock_(lock) {}
  Folder(Folder&& o) noexcept : dir_(std::exchange(o.dir_, -1)), lock_(std::exchange(o.lock_, -1)) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder& operator=(Folder&&) = delete;
  // Closing the lock file's descriptor releases its flock; a moved-from Folder holds -1 and closes
  // nothing.
  ~Folder() {
    if (lock_ >= 0) ::close(lock_);
    if (dir_ >= 0) ::close(dir_);
  }
  int dir() const { return dir_; }

 private:
  int dir_;
  int lock_;
};

// The folder, made for this user alone when missing, opened and locked, `exclusive` for a put.
// The lock file is opened for writing (a network file system locks no file open for reading
// alone); a folder where it cannot be made or locked is served unlocked.
std::expected<Folder, std::string> open_folder(bool exclusive) {
  if (g_folder.empty()) return std::unexpected(std::string("the record has no folder"));
  int dir = ::open(g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT) {
    // Each ancestor is made in turn and its errors are ignored. For
    // /home/u/.local/share/corvane-wallet this tries /home, /home/u, /home/u/.local and so on,
    // then the folder itself.
    for (std::size_t cut = g_folder.find('/', 1); cut != std::string::npos; cut = g_folder.find('/', cut + 1))
      ::mkdir(g_folder.substr(0, cut).c_str(), 0700);
    ::mkdir(g_folder.c_str(), 0700);
    dir = ::open(g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) return std::unexpected(failed("opened", g_folder, errno));
  const int lock = ::openat(dir, std::string(kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock >= 0) {
    // Retries only when a signal interrupts the wait; any other failure leaves the folder served
    // unlocked.
    while (::flock(lock, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  return Folder(dir, lock);
}

// The record's object as stored; {} when there is no file yet.
std::expected<nlohmann::json, std::string> read_record(int dir) {
  const std::string path = g_folder + "/" + std::string(kRecordFile);
  int fd = ::openat(dir, std::string(kRecordFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file reads as an empty object.
    if (errno == ENOENT) return nlohmann::json::object();
    return std::unexpected(failed("read", path, errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(failed("read", path, error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A file longer than kRecordFileMax is read only up to the first chunk that passes the bound,
    // and that text is then parsed as it stands.
    if (text.size() > kRecordFileMax) break;
  }
  ::close(fd);
  // Parsing without exceptions yields a discarded value on bad JSON, which the object check below
  // turns into an error.
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::unexpected("the record cannot be read: " + path + " is not a JSON object");
  return object;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `text` beside the record, flushes it, renames it over the record, flushes the folder.
std::expected<void, std::string> replace(int dir, const std::string& text) {
  const std::string temp(kTempFile);
  const std::string temp_path = g_folder + "/" + temp;
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failed("written", temp_path, errno));
  step("write");
  if (!write_all(fd, text)) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(failed("written", temp_path, error));
  }
  step("sync");
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(failed("flushed to disk", temp_path, error));
  }
  ::close(fd);
  step("rename");
  // The rename replaces the record in one step, so a reader sees either the whole old file or the
  // whole new one.
  if (::renameat(dir, temp.c_str(), dir, std::string(kRecordFile).c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(failed("renamed into place", temp_path, error));
  }
  step("sync folder");
  // Flushing the folder makes the rename itself durable.
  if (::fsync(dir) != 0) return std::unexpected(failed("flushed to disk", g_folder, errno));
  return {};
}

}  // namespace

void set_record_folder(std::string folder) {
  std::lock_guard guard(g_lock);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  g_folder = std::move(folder);
}

const std::string& record_folder() { return g_folder; }

std::string record_default_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only absolute paths are used; with neither variable set to one, the result is an empty folder,
  // which open_folder refuses.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/corvane-wallet";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/corvane-wallet";
  return {};
}

void set_record_step_observer(std::function<void(std::string_view)> observer) {
  std::lock_guard guard(g_lock);
  g_observer = std::move(observer);
}

std::expected<void, std::string> record_put(std::string_view key, std::string_view value) {
  if (!key_allowed(key))
    return std::unexpected(std::string("a record key is 1 to 160 letters, digits or . _ : -"));
  if (value.size() > kRecordValueMax) return std::unexpected(std::string("a record value is at most 256 KiB"));
  std::lock_guard guard(g_lock);
  auto folder = open_folder(true);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto object = read_record(folder->dir());
  if (!object) return std::unexpected(std::move(object.error()));
  const std::string k(key);
  // An empty value removes the key rather than storing an empty text.
  if (value.empty()) object->erase(k);
  else (*object)[k] = std::string(value);
  const std::string text = object->dump();
  // The size is checked on the new text before anything is written, so an oversized put leaves the
  // file untouched.
  if (text.size() > kRecordFileMax)
    return std::unexpected(std::string("the record would pass its 2 MiB bound, so nothing was changed"));
  return replace(folder->dir(), text);
}

std::expected<std::string, std::string> record_get() {
  std::lock_guard guard(g_lock);
  auto folder = open_folder(false);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto object = read_record(folder->dir());
  if (!object) return std::unexpected(std::move(object.error()));
  // only texts are handed on: a member of another type is none of the record's
  nlohmann::json out = nlohmann::json::object();
  for (auto it = object->begin(); it != object->end(); ++it)
    if (it->is_string() && key_allowed(it.key())) out[it.key()] = *it;
  return out.dump();
}

}  // namespace corvane::lib
