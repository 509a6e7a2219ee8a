// The real window under a virtual display: the fixture page drives the bridge and reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "krell/process.hpp"
#include "lib/tls_server.hpp"

namespace {

using json = nlohmann::json;
using corvane::testing_process::run_program;

struct ProbeRun {
  corvane::testing_process::Finished process;
  std::map<std::string, json> reports;
};

ProbeRun run_probe(const std::string& data_home, const std::string& snapshot) {
  const char* probe = std::getenv("CORVANE_WINDOW_PROBE");
  EXPECT_NE(probe, nullptr);
  const std::string scratch = corvane::testing_process::make_scratch("window-run");
  ProbeRun r;
  r.process = run_program({"timeout", "90", probe, snapshot},
                          {{"XDG_DATA_HOME", data_home}, {"XDG_CACHE_HOME", data_home + "/cache"}}, scratch);
  std::istringstream lines(r.process.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("REPORT ")) continue;
    auto sp = line.find(' ', 7);
    r.reports[line.substr(7, sp - 7)] = json::parse(line.substr(sp + 1), nullptr, false);
  }
  return r;
}

TEST(Window, BridgeCommandsOriginAndStorage) {
  const std::string home = corvane::testing_process::make_scratch("window-home");
  const std::string build = std::getenv("CORVANE_BUILD_DIR") ? std::getenv("CORVANE_BUILD_DIR") : ".";
  const std::string shot = build + "/window-main.png";
  std::filesystem::remove(shot);

  ProbeRun first = run_probe(home, shot);
  ASSERT_EQ(first.process.code, 0) << first.process.err;
  ASSERT_TRUE(first.reports.contains("checks")) << first.process.out << first.process.err;
  const json& c = first.reports["checks"];
  EXPECT_EQ(c["early"], true);
  EXPECT_EQ(c["firstScript"], true);
  EXPECT_EQ(c["ethers"], "6.13.2");
  EXPECT_EQ(c["location"], "krell://localhost/index.html");
  // The private bus may hold no keyring: the state then says why the store could not be read.
  json state = c["walletState"];
  ASSERT_TRUE(state["value"].is_object()) << state;
  const json store = state["value"]["store"];
  EXPECT_TRUE(store == "readable" || store == "unavailable") << state;
  EXPECT_EQ(state["value"]["store_error"].is_null(), store == "readable") << state;
  state["value"].erase("store");
  state["value"].erase("store_error");
  EXPECT_EQ(state, json::parse(R"({"ok":true,"value":{"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false}})"));
  EXPECT_EQ(c["signerStatus"], json::parse(R"({"ok":true,"value":{"exists":false,"address":null}})"));
  EXPECT_EQ(c["argError"]["ok"], false);
  EXPECT_EQ(c["argError"]["type"], "string");
  EXPECT_EQ(c["argError"]["error"],
            "invalid args `password` for command `account_unlock`: command account_unlock missing required key password");
  EXPECT_EQ(c["notFound"], json::parse(R"({"ok":false,"type":"string","error":"Command no_such_command not found"})"));
  EXPECT_EQ(c["title"], json::parse(R"({"ok":true,"value":"Corvane Wallet"})"));
  EXPECT_EQ(c["refused"]["error"], "Command plugin:window|close not allowed by ACL");
  // Page script, in the page or in a frame, cannot reach the message handler.
  EXPECT_EQ(c["pageHandler"], "undefined");
  EXPECT_EQ(c["frameHandler"], "undefined");
  EXPECT_TRUE(c["stored"].is_null());
  EXPECT_NE(c["fontSans"].get<std::string>().find("Outfit"), std::string::npos);

  ASSERT_TRUE(first.reports.contains("edges")) << first.process.err;
  const json& e = first.reports["edges"];
  // Traps on Object.prototype ran for the page's own arguments, and saw nothing of the key.
  EXPECT_EQ(e["traps"]["answer"], json::parse(R"({"ok":true,"value":null})"));
  const std::string seen = e["traps"]["seen"].dump();
  EXPECT_NE(seen.find("name=probe-absent"), std::string::npos) << seen;
  EXPECT_FALSE(std::regex_search(seen, std::regex("[0-9a-f]{32}"))) << seen;
  // Every keyed request is answered: an unreadable one and a 200,000-deep one with an error.
  EXPECT_EQ(e["surrogate"], json::parse(R"({"ok":false,"type":"string","error":"bridge message is not valid JSON"})"));
  EXPECT_EQ(e["deep"], json::parse(R"({"ok":false,"error":"bridge message nests deeper than 128 levels"})"));
  EXPECT_EQ(e["afterDeep"], json::parse(R"({"ok":true,"value":{"exists":false,"address":null}})"));
  // A request that is valid JSON only up to a NUL is read whole, and refused.
  EXPECT_EQ(e["nul"], json::parse(R"({"ok":false,"error":"bridge message is not valid JSON"})"));

  ASSERT_TRUE(first.reports.contains("after-navigation"));
  EXPECT_EQ(first.reports["after-navigation"]["location"], "krell://localhost/index.html");
  EXPECT_EQ(first.reports["after-navigation"]["bridge"], true);
  EXPECT_NE(first.process.err.find("refused to show https://example.invalid in the window"), std::string::npos)
      << first.process.err;
  EXPECT_EQ(first.process.err.find("probe-query-secret"), std::string::npos) << first.process.err;

  ASSERT_TRUE(first.reports.contains("snapshot"));
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);

  ProbeRun second = run_probe(home, build + "/window-main-2.png");
  ASSERT_EQ(second.process.code, 0) << second.process.err;
  ASSERT_TRUE(second.reports.contains("checks"));
  EXPECT_EQ(second.reports["checks"]["stored"], c["nowStored"]);
  EXPECT_TRUE(c["nowStored"].is_string());
}

// One wallet per user session: a second start hands over to the window already open and ends.
TEST(Window, ASecondStartLeavesTheFirstWindowAndEnds) {
  const char* probe = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe, nullptr);
  const std::string home = corvane::testing_process::make_scratch("window-once");
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}};
  corvane::testing_process::Running first({"timeout", "90", probe, home + "/first.png", "--hold"}, env,
                                          corvane::testing_process::make_scratch("window-first"));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.line_starting("REPORT held ")) << first.finish().err;

  const auto second = run_program({"timeout", "60", probe, home + "/second.png"}, env,
                                  corvane::testing_process::make_scratch("window-second"));
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out.find("REPORT"), std::string::npos) << "the second start showed a page of its own:\n" << second.out;
  EXPECT_FALSE(std::filesystem::exists(home + "/second.png"));

  first.send("snapshot " + home + "/still-open.png");
  const auto shot = first.line_starting("REPORT held-snapshot ");
  ASSERT_TRUE(shot) << first.finish().err;
  EXPECT_EQ(json::parse(shot->substr(std::string_view("REPORT held-snapshot ").size())), json::parse(R"({"ok":true})"));
  EXPECT_GT(std::filesystem::file_size(home + "/still-open.png"), 1000u);
  first.send("quit");
  const auto ended = first.finish();
  EXPECT_EQ(ended.code, 0) << ended.err;
}

// The live WebKitWebProcess processes below `root` in the process tree.
std::vector<pid_t> web_processes_below(pid_t root) {
  std::vector<pid_t> found;
  for (pid_t pid : corvane::testing_process::processes_below(root)) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe.filename() == "WebKitWebProcess") found.push_back(pid);
  }
  return found;
}

// The next report of one of `phases`, read past every other; absent at the end of the output.
std::optional<std::pair<std::string, json>> next_report(corvane::testing_process::Running& probe,
                                                        std::initializer_list<std::string_view> phases) {
  while (auto line = probe.line_starting("REPORT ")) {
    const auto space = line->find(' ', 7);
    std::string phase = line->substr(7, space - 7);
    if (std::ranges::find(phases, phase) != phases.end()) {
      return std::pair{std::move(phase), json::parse(line->substr(space + 1), nullptr, false)};
    }
  }
  return std::nullopt;
}

// The page's web process is killed: the window loads the page again in a new web process, whose
// page finds the account the shell still holds unlocked. Ended a fourth time within a minute of
// three reloads, the window shows a native notice instead, until its button is pressed.
TEST(Window, ADeadPageIsLoadedAgainAndAPageThatKeepsEndingGetsANotice) {
  const char* probe_path = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe_path, nullptr);
  const std::string home = corvane::testing_process::make_scratch("window-reload");
  corvane::testing_process::Running probe({"timeout", "120", probe_path, home + "/shot.png", "--hold"},
                                          {{"XDG_DATA_HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}},
                                          corvane::testing_process::make_scratch("window-reload-run"));
  ASSERT_TRUE(probe.started());
  const auto account = next_report(probe, {"account"});
  ASSERT_TRUE(account) << probe.finish().err;
  ASSERT_EQ(account->second["made"], true);
  const json address = account->second["address"];
  ASSERT_TRUE(address.is_string());
  ASSERT_TRUE(next_report(probe, {"held"}));
  const json unlocked{{"ok", true},
                      {"value",
                       {{"accounts", {"probe"}}, {"unlocked", "probe"}, {"address", address}, {"legacy_key_present", false}, {"legacy_key_locked", false},
                        {"store", "readable"}, {"store_error", nullptr}}}};
  const json signer{{"ok", true}, {"value", {{"exists", true}, {"address", address}}}};

  std::vector<pid_t> web = web_processes_below(probe.pid());
  ASSERT_EQ(web.size(), 1u);
  // Sees the page loaded again (in a web process other than `web`) and idle.
  auto page_is_back = [&] {
    const auto again = next_report(probe, {"reloaded"});
    ASSERT_TRUE(again) << probe.finish().err;
    EXPECT_EQ(again->second["location"], "krell://localhost/index.html");
    EXPECT_EQ(again->second["walletState"], unlocked);
    EXPECT_EQ(again->second["signerStatus"], signer);
    ASSERT_TRUE(next_report(probe, {"held"}));
    const std::vector<pid_t> now = web_processes_below(probe.pid());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], web[0]);
    web = now;
  };
  for (int end = 1; end <= 3; ++end) {
    SCOPED_TRACE("end " + std::to_string(end));
    ASSERT_EQ(kill(web[0], SIGKILL), 0);
    page_is_back();
    if (HasFatalFailure()) return;
  }

  ASSERT_EQ(kill(web[0], SIGKILL), 0);
  probe.send("notice");
  const auto shown = next_report(probe, {"notice", "reloaded"});
  ASSERT_TRUE(shown) << probe.finish().err;
  ASSERT_EQ(shown->first, "notice") << "the page was loaded a fourth time";
  EXPECT_EQ(shown->second, json::parse(R"({"texts":["The page stopped unexpectedly","Reason: the page's process crashed.",
    "Your accounts and keys are kept as they were.","Try again"],"buttons":["Try again"],"page":false})"));

  probe.send("press Try again");
  const auto pressed = next_report(probe, {"pressed"});
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->second, json::parse(R"({"ok":true})"));
  page_is_back();
  if (HasFatalFailure()) return;

  probe.send("quit");
  const auto ended = probe.finish();
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_NE(ended.err.find("krell: the page's process crashed; loading the page again\n"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("krell: the page's process crashed after 3 reloads within 60 s; the window shows a notice instead\n"),
            std::string::npos)
      << ended.err;
}

// A loopback Slack host that holds every relay until the test lets the document that sent it
// ("doc" in its body) have its answers; each answer is the request's own body.
class HeldRelays {
 public:
  explicit HeldRelays(const std::string& dir)
      : server_(dir, [this](const corvane::testing::HttpRequest& r, const corvane::testing::Send& send) { hold(r, send); }) {}
  ~HeldRelays() {
    std::lock_guard lock(mutex_);
    all_released_ = true;
    changed_.notify_all();
  }
  HeldRelays(const HeldRelays&) = delete;
  HeldRelays& operator=(const HeldRelays&) = delete;

  std::string base() const { return server_.base(); }
  const std::string& ca_file() const { return server_.ca_file(); }

  // Waits until `count` relays have come in all told; false after a minute without.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_ >= count; });
  }

  void release(const std::string& doc) {
    std::lock_guard lock(mutex_);
    released_.insert(doc);
    changed_.notify_all();
  }

 private:
  void hold(const corvane::testing::HttpRequest& r, const corvane::testing::Send& send) {
    const json body = json::parse(r.body, nullptr, false);
    const std::string doc = body.is_object() ? body.value("doc", "") : "";
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return all_released_ || released_.contains(doc); });
    lock.unlock();
    send(corvane::testing::TlsServer::response(200, r.body));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  std::set<std::string> released_;
  bool all_released_ = false;
  corvane::testing::TlsServer server_;  // last: its workers use the members above
};

// Twenty relays are in flight when the page reloads, and one more is asked as the old document
// goes; the new document makes twenty of its own under the same bridge ids. The shell lets
// the old document's calls go as the new document starts loading, and their answers, which
// come first, reach no document: each of the new document's calls settles with its own
// answer, and it sees no answer it did not ask for.
TEST(Window, RelaysInFlightAcrossAReloadAnswerOnlyTheDocumentThatAsked) {
  const char* probe_path = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe_path, nullptr);
  constexpr int kRelays = 20;
  const std::string home = corvane::testing_process::make_scratch("window-relays");
  HeldRelays relays(corvane::testing_process::make_scratch("window-relays-host"));
  corvane::testing_process::Running probe({"timeout", "120", probe_path, home + "/shot.png", "--hold", "--scenario", "relays"},
                                          {{"XDG_DATA_HOME", home},
                                           {"XDG_CACHE_HOME", home + "/cache"},
                                           {"CORVANE_SLACK_BASE", relays.base()},
                                           {"CORVANE_SLACK_CA_FILE", relays.ca_file()}},
                                          corvane::testing_process::make_scratch("window-relays-run"));
  ASSERT_TRUE(probe.started());
  const auto old_sent = next_report(probe, {"relays-sent"});
  ASSERT_TRUE(old_sent) << probe.finish().err;
  EXPECT_EQ(old_sent->second["doc"], "old");
  ASSERT_TRUE(relays.wait_for(kRelays));
  probe.send("go");  // the page reloads itself
  // The old document's calls are let go as the new one starts loading, while it is still shown.
  std::vector<json> let_go;
  auto new_sent = next_report(probe, {"relays-sent", "old-settled"});
  for (; new_sent && new_sent->first == "old-settled"; new_sent = next_report(probe, {"relays-sent", "old-settled"})) {
    let_go.push_back(new_sent->second);
  }
  ASSERT_TRUE(new_sent) << probe.finish().err;
  EXPECT_EQ(new_sent->second["doc"], "new");
  EXPECT_EQ(let_go, std::vector<json>(kRelays, json::parse(R"({"ok":false,"type":"string","error":"the shell sent no answer"})")));
  ASSERT_TRUE(relays.wait_for(2 * kRelays + 1));  // and the one the old document sent as it went

  relays.release("old");
  relays.release("late");
  for (int n = 0; n <= kRelays; ++n) ASSERT_TRUE(next_report(probe, {"relay-answered"})) << probe.finish().err;
  relays.release("new");
  const auto settled = next_report(probe, {"relays"});
  ASSERT_TRUE(settled) << probe.finish().err;
  json own = json::array();
  for (int n = 1; n <= kRelays; ++n) own.push_back({{"ok", true}, {"value", json{{"doc", "new"}, {"n", n}}.dump()}});
  EXPECT_EQ(settled->second["settled"], own);
  EXPECT_EQ(settled->second["strays"], json::array());

  ASSERT_TRUE(next_report(probe, {"held"}));
  probe.send("quit");
  const auto ended = probe.finish();
  EXPECT_EQ(ended.code, 0) << ended.err;
}

// Another process holds the accounts lock while the page presses Create twelve times, a second
// apart: the creates wait, one after another, off the main loop, so the shell answers the
// page's other calls all the while; once the lock is let go, long after the first press, each
// create is answered, the first with the account and the rest as a name taken, and the shell
// ends as it should.
TEST(Window, ACreateWaitingForTheLockNeverHoldsTheWindow) {
  const char* probe_path = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe_path, nullptr);
  constexpr int kPresses = 12;
  const std::string home = corvane::testing_process::make_scratch("window-held-lock");
  const std::string root = corvane::testing_process::make_scratch("window-held-lock-root");
  const std::filesystem::path folder = std::filesystem::path(root) / "home/.local/share/corvane-wallet";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const int held = ::open((folder / "accounts.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  corvane::testing_process::Running probe({"timeout", "90", probe_path, home + "/shot.png", "--hold", "--scenario", "held-create"},
                                          {{"XDG_DATA_HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}, {"CORVANE_PROBE_LOCK_ROOT", root}},
                                          corvane::testing_process::make_scratch("window-held-lock-run"));
  ASSERT_TRUE(probe.started());
  for (int n = 1; n <= kPresses; ++n) {
    const auto pressed = next_report(probe, {"pressed"});
    if (!pressed) ::close(held);
    ASSERT_TRUE(pressed) << "press " << n << ": " << probe.finish().err;
    EXPECT_EQ(pressed->second, (json{{"n", n}, {"settled", 0}}));
  }
  const auto waiting = next_report(probe, {"waiting"});
  ::close(held);  // the other process lets go
  ASSERT_TRUE(waiting) << probe.finish().err;
  EXPECT_EQ(waiting->second["settled"], 0);
  const auto created = next_report(probe, {"created"});
  ASSERT_TRUE(created) << probe.finish().err;
  json answers = json::array({{{"ok", true}, {"address", "string"}}});
  for (int n = 2; n <= kPresses; ++n)
    answers.push_back({{"ok", false}, {"type", "string"}, {"error", "an account called \"held\" already exists"}});
  EXPECT_EQ(created->second["answers"], answers);
  ASSERT_TRUE(next_report(probe, {"held"}));
  probe.send("quit");
  const auto ended = probe.finish();
  EXPECT_EQ(ended.code, 0) << ended.err;
}

// The window is no browser: right-clicked, the page offers no navigation; a text field and
// selected text offer editing only.
TEST(Window, TheContextMenuOffersEditingOnly) {
  const char* probe = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe, nullptr);
  const std::string home = corvane::testing_process::make_scratch("window-menus");
  const auto f = run_program({"timeout", "90", probe, home + "/shot.png", "--scenario", "menus"},
                             {{"XDG_DATA_HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}},
                             corvane::testing_process::make_scratch("window-menus-run"));
  ASSERT_EQ(f.code, 0) << f.err;
  std::istringstream lines(f.out);
  std::string line;
  json menus;
  while (std::getline(lines, line)) {
    if (line.starts_with("REPORT menus ")) menus = json::parse(line.substr(13), nullptr, false);
  }
  ASSERT_TRUE(menus.is_object()) << f.out << f.err;
  EXPECT_EQ(menus["page"], json::array());
  EXPECT_EQ(menus["field"], json::parse(R"(["Cut","Copy","Paste","Select All"])"));
  EXPECT_EQ(menus["selection"], json::parse(R"(["Copy"])"));
}

TEST(Window, UncreatableDataFolderIsASetupFailure) {
  const char* probe = std::getenv("CORVANE_WINDOW_PROBE");
  ASSERT_NE(probe, nullptr);
  const std::string scratch = corvane::testing_process::make_scratch("window-nodata");
  const auto f = run_program({"timeout", "60", probe, scratch + "/x.png"}, {{"XDG_DATA_HOME", "/dev/null/none"}}, scratch);
  EXPECT_EQ(f.code, 101);
  EXPECT_TRUE(f.err.starts_with("Failed to setup app: cannot create the web view's data folder /dev/null/none/corvane-wallet"))
      << f.err;
}

}  // namespace
