// A session's end signals the window shell: it ends as when its windows are closed, its web
// view's data written out, with a normal exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "krell/process.hpp"

namespace {

using json = nlohmann::json;
using corvane::testing_process::make_scratch;
using corvane::testing_process::Running;

// The "checks" report of a run of the probe, read from its output.
json checks_of(Running& probe) {
  const std::string head = "REPORT checks ";
  auto line = probe.line_starting(head);
  return line ? json::parse(line->substr(head.size()), nullptr, false) : json();
}

TEST(EndSignals, TermIntAndHupCloseTheWindowAsTheUserWould) {
  const char* probe = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe, nullptr);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string home = make_scratch("window-signal");
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}};
    json stored;
    {
      Running shell({probe, home + "/s.png", "--hold"}, env, make_scratch("window-signal-run"));
      ASSERT_TRUE(shell.started());
      const json checks = checks_of(shell);
      ASSERT_TRUE(checks["nowStored"].is_string()) << shell.finish().err;
      stored = checks["nowStored"];
      ASSERT_TRUE(shell.line_starting("REPORT held ")) << shell.finish().err;
      ASSERT_EQ(kill(shell.pid(), sig), 0);
      const auto ended = shell.end_within(std::chrono::seconds(30));
      EXPECT_EQ(ended.code, 0) << "killed by the signal, or not ended: " << ended.code << "\n" << ended.err;
    }
    // what the page stored was written out as at a close: the next start reads it
    Running again({probe, home + "/again.png"}, env, make_scratch("window-signal-again"));
    const json checks = checks_of(again);
    EXPECT_EQ(checks["stored"], stored);
    EXPECT_EQ(again.end_within(std::chrono::seconds(60)).code, 0);
  }
}

}  // namespace
