// The real window killed with every process of the program, at moments after the page's put to
// the shell's record was answered: the next start reads the fact back from the record.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "krell/process.hpp"

namespace {

using json = nlohmann::json;
using corvane::testing_process::make_scratch;
using corvane::testing_process::Running;

// Every live process below `root` in the process tree, and `root` itself.
std::vector<pid_t> program_processes(pid_t root) {
  std::vector<pid_t> found{root};
  for (pid_t pid : corvane::testing_process::processes_below(root)) found.push_back(pid);
  return found;
}

json record_report(Running& probe) {
  const std::string head = "REPORT record ";
  auto line = probe.line_starting(head);
  return line ? json::parse(line->substr(head.size()), nullptr, false) : json();
}

TEST(RecordKill, AFactPutIsReadBackAfterEveryProcessIsKilled) {
  const char* probe = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe, nullptr);
  const std::string home = make_scratch("window-record");
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}};
  struct Moment {
    int sig;
    int after_ms;
  };
  const Moment table[] = {{SIGKILL, 0}, {SIGTERM, 0}, {SIGKILL, 150}, {SIGTERM, 150},
                          {SIGKILL, 400}, {SIGTERM, 400}, {SIGKILL, 1000}, {SIGTERM, 1000}};
  std::string kept;  // the fact the last start put
  int lost_in_storage = 0;  // starts whose local storage had not the last fact: why the record is kept
  for (const Moment& m : table) {
    SCOPED_TRACE(std::string(strsignal(m.sig)) + " " + std::to_string(m.after_ms) + " ms after the put");
    Running shell({probe, home + "/s.png", "--scenario", "record"}, env, make_scratch("window-record-run"));
    ASSERT_TRUE(shell.started());
    const json r = record_report(shell);
    ASSERT_TRUE(r["fact"].is_string()) << shell.end_within(std::chrono::seconds(1)).err;
    if (!kept.empty()) {
      EXPECT_EQ(r["before"]["record"], kept);
      lost_in_storage += r["before"]["stored"] != kept;
    }
    kept = r["fact"].get<std::string>();
    // the moment of the kill is what the table varies
    std::this_thread::sleep_for(std::chrono::milliseconds(m.after_ms));
    for (pid_t pid : program_processes(shell.pid())) kill(pid, m.sig);
    const auto ended = shell.end_within(std::chrono::seconds(30));
    EXPECT_EQ(ended.code, m.sig == SIGTERM ? 0 : -1) << ended.err;
  }
  Running last({probe, home + "/s.png", "--scenario", "record"}, env, make_scratch("window-record-last"));
  const json r = record_report(last);
  EXPECT_EQ(r["before"]["record"], kept);
  lost_in_storage += r["before"]["stored"] != kept;
  RecordProperty("local_storage_lost", lost_in_storage);
  for (pid_t pid : program_processes(last.pid())) kill(pid, SIGKILL);
  last.end_within(std::chrono::seconds(30));
}

}  // namespace
