// Starts the wallet's start-up path with a fixture page and prints what the page reports:
//   window_probe SNAPSHOT.png [--hold]
// Each report is one stdout line "REPORT <phase> <json>". Commands other than the probe's own
// go to the real dispatcher, with an in-memory credential store.
// With --hold the page's quit only reports "REPORT held {}"; the window then stays until a
// line "quit" (or the end) on stdin, and a line "snapshot PATH" reports "REPORT held-snapshot"
// with {"ok":true} once the window "main" has been written to PATH; a line "notice" reports
// "REPORT notice" with what the windows show (see krell/widgets.hpp) once a native button is
// shown, and a line "press LABEL" clicks that button and reports "REPORT pressed {"ok":...}".
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/assets.hpp"
#include "krell/widgets.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "platform/credstore/credstore.hpp"
#include "platform/krell/gtk/backend.hpp"

namespace corvane::config {
EmbeddedAssetTable fixture_assets();
}

int main(int argc, char** argv) {
  using namespace corvane;
  const std::string snapshot = argc > 1 ? argv[1] : "window.png";
  const bool hold = argc > 2 && std::string(argv[2]) == "--hold";
  lib::StartupSteps steps = lib::program_steps();
  steps.install_credentials = [] { credstore::install_backend(credstore::make_memory_backend()); };
  steps.assets = [] { return config::fixture_assets(); };
  steps.hook = [snapshot, hold](lib::CommandRequest& r) {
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
    std::thread([post = krell::gtk::main_loop_poster()] {
      std::string line;
      while (std::getline(std::cin, line) && line != "quit") {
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
