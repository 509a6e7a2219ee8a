// Runs a program with a changed environment: to its end, collecting its output, or in the
// background, talking to it over its standard input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::testing_process {

struct Finished {
  int code = -1;  // exit code, or -1 when killed by a signal
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every live process below `root` in the process tree (not `root` itself).
inline std::vector<pid_t> processes_below(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");  // pid (comm) state ppid ...
    const auto comm_end = stat.rfind(')');
    if (comm_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(comm_end + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (state != 'Z') parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    pid_t up = ppid;
    while (up != root && parent.contains(up)) up = parent[up];
    if (up == root) found.push_back(pid);
  }
  return found;
}

// The environment with `set` applied: it adds or replaces variables; an empty value removes one.
inline std::vector<std::string> changed_environment(const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    if (!set.contains(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (const auto& [k, v] : set) {
    if (!v.empty()) env.push_back(k + "=" + v);
  }
  return env;
}

// The pointers that exec wants, ending in a null pointer; they point into `strings`.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline Finished run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set,
                            const std::string& scratch) {
  std::vector<std::string> env = changed_environment(set);
  std::vector<std::string> argv_copy = argv;
  const std::vector<char*> envp = c_strings(env), args = c_strings(argv_copy);
  const std::string out = scratch + "/stdout", err = scratch + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Finished f;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    f.err = "cannot start " + argv[0];
    return f;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  f.out = slurp(out);
  f.err = slurp(err);
  return f;
}

// A program running in the background: lines go to its standard input, its standard output
// is read line by line, its standard error goes to `scratch`/stderr.
class Running {
 public:
  Running(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set, const std::string& scratch)
      : err_path_(scratch + "/stderr") {
    std::signal(SIGPIPE, SIG_IGN);  // a line sent after its end is lost, not fatal
    std::vector<std::string> env = changed_environment(set);
    std::vector<std::string> argv_copy = argv;
    const std::vector<char*> envp = c_strings(env), args = c_strings(argv_copy);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~Running() {
    if (pid_ > 0) finish();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (to_child_ >= 0 && done < text.size()) {
      const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads output lines until one starts with `prefix` and answers it; absent at the end of
  // the output. Every line read is kept for finish().
  std::optional<std::string> line_starting(const std::string& prefix) {
    while (auto line = next_line()) {
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  // Closes its standard input, waits for its end and collects the rest of its output.
  Finished finish() {
    Finished f;
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    while (next_line()) {
    }
    if (from_child_ >= 0) close(from_child_);
    from_child_ = -1;
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = 0;
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.out = out_ + pending_;
    f.err = slurp(err_path_);
    return f;
  }

  // Waits up to `bound` for its end with its standard input left open, reading its output the
  // while; then as finish(). Code -2 when it had not ended within the bound (it is killed).
  Finished end_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    bool eof = from_child_ < 0;
    while (pid_ > 0 && (ended = waitpid(pid_, &status, WNOHANG)) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{eof ? -1 : from_child_, POLLIN, 0};
      // woken by output; the child's end itself is looked at every 50 ms at most
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50))) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
        char buf[4096];
        const ssize_t n = read(from_child_, buf, sizeof buf);
        if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
        else eof = true;
      }
    }
    if (ended != pid_) {
      kill(pid_, SIGKILL);
      Finished f = finish();
      f.code = -2;
      return f;
    }
    pid_ = 0;
    Finished f = finish();
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
  }

 private:
  std::optional<std::string> next_line() {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        out_ += line + "\n";
        return line;
      }
      char buf[4096];
      const ssize_t n = from_child_ < 0 ? 0 : read(from_child_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string err_path_;
  pid_t pid_ = 0;
  int to_child_ = -1, from_child_ = -1;
  std::string pending_, out_;
};

inline std::string make_scratch(const std::string& name) {
  std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/" + name + "-XXXXXX";
  char* dir = mkdtemp(tmpl.data());
  return dir ? std::string(dir) : std::string();
}

}  // namespace corvane::testing_process
