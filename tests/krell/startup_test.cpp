// Start-up failures: each ends the process with 101 after its text on standard error.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "krell/process.hpp"
#include "lib/run.hpp"
#include "platform/credstore/credstore.hpp"

namespace corvane::lib {
namespace {

// Holds the exit code, or -1 when the child did not exit normally, and everything it wrote to
// standard error.
struct Outcome {
  int code = -1;
  std::string err;
};

// Runs start-up in a child process so that each failure can end it.
Outcome run_in_child(const StartupSteps& steps) {
  const std::string scratch = testing_process::make_scratch("startup");
  const std::string errfile = scratch + "/stderr";
  // The child sends stderr to a file and ends through _Exit with run_with's result. _Exit runs no
  // atexit handlers or static destructors inherited from the forked test process.
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen(errfile.c_str(), "w", stderr);
    std::_Exit(run_with(steps));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing_process::slurp(errfile)};
}

// Uses the program's own steps, with an in-memory credential store and a run_app that succeeds at
// once. Each case then changes only the step it is about.
StartupSteps offline_steps() {
  StartupSteps s = program_steps();
  s.install_credentials = [] { credstore::install_backend(credstore::make_memory_backend()); };
  s.run_app = [](krell::App&) -> std::expected<void, std::string> { return {}; };
  return s;
}

TEST(Startup, FailuresAndTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(StartupSteps&)> change;
    int code;
    std::string err;
  };
  // A context build that fails and one that throws must give the same text. The application and
  // set-up failures put their own error after a fixed prefix. A context_stack of 1 makes thread
  // creation fail, yet the expected text still names the 8 MiB stack.
  const Case cases[] = {
      {"runs to the end", [](StartupSteps&) {}, 0, ""},
      {"thread cannot start", [](StartupSteps& s) { s.context_stack = 1; }, 101,
       "unable to create thread with 8MiB stack: Invalid argument\n"},
      {"context build fails",
       [](StartupSteps& s) {
         s.build_context = [](const config::EmbeddedAssetTable&) -> std::expected<krell::Context, std::string> {
           return std::unexpected(std::string("bad version"));
         };
       },
       101, "the generated Krell `Context` panicked during creation\n"},
      {"context build throws",
       [](StartupSteps& s) {
         s.build_context = [](const config::EmbeddedAssetTable&) -> std::expected<krell::Context, std::string> {
           throw std::runtime_error("out of memory");
         };
       },
       101, "the generated Krell `Context` panicked during creation\n"},
      {"application build fails",
       [](StartupSteps& s) {
         s.build_app = [](krell::Builder, krell::Context) -> std::expected<krell::App, std::string> {
           return std::unexpected(std::string("no windows"));
         };
       },
       101, "error while running Corvane Wallet: no windows\n"},
      {"set-up fails",
       [](StartupSteps& s) {
         s.run_app = [](krell::App&) -> std::expected<void, std::string> {
           return std::unexpected(std::string("cannot create the web view"));
         };
       },
       101, "Failed to setup app: cannot create the web view\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartupSteps s = offline_steps();
    // change edits a fresh copy of the steps each time, so no case carries over into the next.
    c.change(s);
    const Outcome o = run_in_child(s);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Startup, ContextThreadNameAndStack) {
  StartupSteps s = offline_steps();
  const std::string scratch = testing_process::make_scratch("startup-thread");
  const std::string record = scratch + "/thread";
  auto inner = s.build_context;
  // Runs on the thread that builds the context. It records the name the program gives the thread,
  // the operating system's name for it and its stack size, then builds as before.
  s.build_context = [inner, record](const config::EmbeddedAssetTable& a) {
    pthread_attr_t attr;
    std::size_t stack = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    char os_name[32] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    std::ofstream(record) << current_thread_name() << "\n" << os_name << "\n" << stack << "\n";
    return inner(a);
  };
  ASSERT_EQ(run_in_child(s).code, 0);
  // 8388608 is 8 × 1024 × 1024. The operating system's name is the first 15 characters of the
  // program's name, because Linux keeps at most 15 plus the terminator.
  EXPECT_EQ(testing_process::slurp(record), "generated krell context creation\ngenerated krell\n8388608\n");
  // 32 characters, as many as the full name recorded above.
  EXPECT_EQ(kContextThreadName.size(), 32u);
}

TEST(Startup, WithoutADisplayTheWalletEndsWith101) {
  const char* exe = CORVANE_WALLET_EXE;
  const std::string scratch = testing_process::make_scratch("startup-nodisplay");
  // An empty value removes DISPLAY and WAYLAND_DISPLAY from the inherited environment, leaving no
  // display to open. The extra option must not change the outcome.
  const auto f = testing_process::run_program({exe, "--ignored-option"},
                                              {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_DATA_HOME", scratch}},
                                              scratch);
  EXPECT_EQ(f.code, 101);
  EXPECT_TRUE(f.err.starts_with("Failed to setup app: cannot open a display")) << f.err;
}

}  // namespace
}  // namespace corvane::lib
