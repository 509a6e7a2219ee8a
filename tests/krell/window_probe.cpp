// Starts the wallet's start-up path with a fixture page and prints what the page reports:
//   window_probe SNAPSHOT.png [--hold] [--scenario NAME]
// Each report is one stdout line "REPORT <phase> <json>". Commands other than the probe's own
// go to the real dispatcher, with an in-memory credential store (the Secret Service of the session
// bus with CORVANE_CREDSTORE=secret-service, for a test that starts the probe again on a keyring
// of its own); CORVANE_SLACK_BASE and
// CORVANE_SLACK_CA_FILE point the Slack relay at a test server. The page asks for NAME with
// probe_scenario ("checks" when none is given). "REPORT relay-answered {}" is written each
// time a slack_call's answer is handed to the shell.
// probe_context_menu {x, y} right-clicks the page there and answers the labels of the
// context menu shown (see krell/widgets.hpp).
// With --hold the page's quit only reports "REPORT held {}"; the window then stays until a
// line "quit" (or the end) on stdin, and a line "snapshot PATH" reports "REPORT held-snapshot"
// with {"ok":true} once the window "main" has been written to PATH; a line "notice" reports
// "REPORT notice" with what the windows show (see krell/widgets.hpp) once a native button is
// shown, a line "press LABEL" clicks that button and reports "REPORT pressed {"ok":...}", and a
// line "go" answers the page's probe_wait calls made so far and every later one at once (the
// page may ask after the test has said go).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.hpp"
#include "krell/widgets.hpp"
#include "lib/dispatch.hpp"
#include "lib/record.hpp"
#include "lib/run.hpp"
#include "lib/slack_relay.hpp"
#include "platform/credstore/credstore.hpp"
#include "platform/krell/gtk/backend.hpp"

namespace corvane::config {
EmbeddedAssetTable fixture_assets();
}

int main(int argc, char** argv) {
  using namespace corvane;
  const std::string snapshot = argc > 1 ? argv[1] : "window.png";
  bool hold = false;
  std::string scenario = "checks";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hold") hold = true;
    if (arg == "--scenario" && i + 1 < argc) scenario = argv[++i];
  }
  lib::StartupSteps steps = lib::program_steps();
  steps.install_credentials = [] {
    const char* store = std::getenv("CORVANE_CREDSTORE");
    const bool service = store && std::string(store) == "secret-service";
    credstore::install_backend(service ? credstore::make_secret_service_backend() : credstore::make_memory_backend());
    lib::set_record_folder(lib::record_default_folder());
    if (const char* base = std::getenv("CORVANE_SLACK_BASE")) {
      const char* ca = std::getenv("CORVANE_SLACK_CA_FILE");
      // A held answer is released by the test, not by a limit.
      using std::chrono::seconds;
      lib::set_slack_settings({base, ca ? ca : "", lib::SlackLimits{seconds(120), 1, seconds(120)}});
    }
  };
  steps.assets = [] { return config::fixture_assets(); };
  auto waiting = std::make_shared<std::vector<lib::Responder>>();  // main thread only
  auto gone = std::make_shared<bool>(false);                         // main thread only: "go" seen
  steps.hook = [snapshot, hold, scenario, waiting, gone](lib::CommandRequest& r) {
    if (r.name == "probe_scenario") {
      r.respond(nlohmann::json(scenario).dump());
      return true;
    }
    if (r.name == "probe_wait") {
      if (*gone) r.respond(std::string("null"));
      else waiting->push_back(std::move(r.respond));
      return true;
    }
    if (r.name == "probe_context_menu") {
      const auto& a = std::get<nlohmann::json>(r.args);
      testing_widgets::context_menu_at(a.value("x", 0.0), a.value("y", 0.0), [respond = r.respond](nlohmann::json items) {
        respond(items.dump());
      });
      return true;
    }
    if (r.name == "slack_call") {
      r.respond = [inner = std::move(r.respond)](lib::CommandAnswer answer) {
        inner(std::move(answer));
        std::printf("REPORT relay-answered {}\n");
        std::fflush(stdout);
      };
    }
    if (r.name == "probe_report") {
      const auto& a = std::get<nlohmann::json>(r.args);
      std::printf("REPORT %s %s\n", a.value("phase", "").c_str(), a.value("data", "").c_str());
      std::fflush(stdout);
      r.respond(std::string("null"));
      return true;
    }
    if (r.name == "probe_snapshot") {
      krell::gtk::snapshot_main_window(snapshot, [respond = r.respond](std::expected<void, std::string> done) {
        respond(done ? lib::CommandAnswer("null") : lib::CommandAnswer(std::unexpected(done.error())));
      });
      return true;
    }
    if (r.name == "probe_quit") {
      r.respond(std::string("null"));
      if (hold) {
        std::printf("REPORT held {}\n");
        std::fflush(stdout);
      } else {
        krell::gtk::close_all_windows();
      }
      return true;
    }
    return lib::dispatch_command(r);
  };
  if (hold) {
    std::thread([post = krell::gtk::main_loop_poster(), waiting, gone] {
      std::string line;
      while (std::getline(std::cin, line) && line != "quit") {
        if (line == "go") {
          post([waiting, gone] {
            *gone = true;
            for (auto& respond : std::exchange(*waiting, {})) respond(std::string("null"));
          });
        }
        if (line == "notice") {
          post([] {
            testing_widgets::when_a_button_shows([](nlohmann::json seen) {
              std::printf("REPORT notice %s\n", seen.dump().c_str());
              std::fflush(stdout);
            });
          });
        }
        if (line.starts_with("press ")) {
          post([label = line.substr(6)] {
            std::printf("REPORT pressed %s\n", nlohmann::json{{"ok", testing_widgets::click(label)}}.dump().c_str());
            std::fflush(stdout);
          });
        }
        if (!line.starts_with("snapshot ")) continue;
        post([path = line.substr(9)] {
          krell::gtk::snapshot_main_window(path, [](std::expected<void, std::string> done) {
            nlohmann::json report{{"ok", done.has_value()}};
            if (!done) report["error"] = done.error();
            std::printf("REPORT held-snapshot %s\n", report.dump().c_str());
            std::fflush(stdout);
          });
        });
      }
      post([] { krell::gtk::close_all_windows(); });
    }).detach();
  }
  return lib::run_with(steps);
}
