// Drives the real command dispatcher over JSON lines, as the window shell would.
//   stdin, one request per line:  {"cmd":NAME,"args":VALUE}   (args absent: {})
//                                 {"cmd":NAME,"bytes":[0..255,...]}  (a raw byte payload)
//   stdout, one line per request: {"ok":RESULT} or {"err":TEXT}; a request's "id", when given,
//                                 is echoed as a last member, {"ok":RESULT,"id":ID}.
// A name the dispatcher declines answers {"err":"Command NAME not found"}. Synchronous commands
// answer in request order; slack_call answers when its call ends. At the end of input the
// harness waits for every pending answer, then exits.
// Options: --store memory (default) | secret-service; --seed ENTRY=TEXT (repeatable) writes a
// credential entry before the first request; --fail-write ENTRY (repeatable, memory store only)
// makes every later write of that entry fail with the memory store's fault text;
// --locked-store (memory store only) makes every operation fail as on a locked keyring; the
// request {"cmd":"harness:clear-faults"} ends these faults and answers {"ok":null};
// --lock-wait-ms MS bounds the wait for the accounts lock; --hold-accounts-lock takes that lock
// before the first request, answers the line {"held":"accounts-lock"} and keeps it while it runs.
// --record-folder DIR keeps the shell's record there; without it the record lives in a folder of
// its own under the temporary folder, removed at exit.
// The memory store is locked within the process; --shared-lock makes it take the user's lock
// all the same, as a store other processes see does. --lock-root DIR finds the lock's places
// under DIR instead of the system's (DIR/home, DIR/run/user/<uid>: a test run's own).
// Environment: CORVANE_SLACK_BASE (with CORVANE_SLACK_CA_FILE) points the Slack relay at a
// loopback server.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "keystore/accounts_lock.hpp"
#include "lib/dispatch.hpp"
#include "lib/record.hpp"
#include "lib/slack_relay.hpp"
#include "platform/credstore/credstore.hpp"

namespace {

using corvane::json_append_string;
using corvane::lib::CommandAnswer;

std::mutex out_mutex;
std::condition_variable all_answered;
std::size_t pending = 0;

void write_line(const CommandAnswer& answer, const std::string& id_json) {
  std::string line;
  if (answer) {
    line = "{\"ok\":" + *answer;
  } else {
    line = "{\"err\":";
    json_append_string(line, answer.error());
  }
  if (!id_json.empty()) line += ",\"id\":" + id_json;
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void answer_now(const CommandAnswer& answer, const std::string& id_json) {
  std::lock_guard lock(out_mutex);
  write_line(answer, id_json);
}

int usage(const char* why) {
  std::fprintf(stderr,
               "corvane-dispatch: %s\nusage: corvane-dispatch [--store memory|secret-service] [--seed ENTRY=TEXT]... "
               "[--fail-write ENTRY]... [--locked-store] [--lock-wait-ms MS] [--hold-accounts-lock] "
               "[--shared-lock] [--lock-root DIR] [--record-folder DIR]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace credstore = corvane::credstore;
  std::string store = "memory";
  std::vector<std::pair<std::string, std::string>> seeds;
  std::vector<std::string> failing_writes;
  bool hold_lock = false;
  bool locked_store = false;
  std::string record_folder;
  bool shared_lock = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--store" || arg == "--seed" || arg == "--fail-write" || arg == "--lock-wait-ms" || arg == "--lock-root" ||
         arg == "--record-folder") &&
        i + 1 >= argc)
      return usage("missing value");
    if (arg == "--store") {
      store = argv[++i];
    } else if (arg == "--seed") {
      const std::string seed = argv[++i];
      const std::size_t eq = seed.find('=');
      if (eq == std::string::npos) return usage("--seed wants ENTRY=TEXT");
      seeds.emplace_back(seed.substr(0, eq), seed.substr(eq + 1));
    } else if (arg == "--fail-write") {
      failing_writes.emplace_back(argv[++i]);
    } else if (arg == "--lock-wait-ms") {
      corvane::keystore::set_accounts_lock_wait(std::chrono::milliseconds(std::atoll(argv[++i])));
    } else if (arg == "--record-folder") {
      record_folder = argv[++i];
    } else if (arg == "--lock-root") {
      corvane::keystore::set_accounts_lock_root(argv[++i]);
    } else if (arg == "--shared-lock") {
      shared_lock = true;
    } else if (arg == "--locked-store") {
      locked_store = true;
    } else if (arg == "--hold-accounts-lock") {
      hold_lock = true;
    } else {
      return usage("unknown option");
    }
  }
  std::string own_record;
  if (record_folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-record-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return usage("cannot make a record folder");
    own_record = record_folder = pattern;
  }
  corvane::lib::set_record_folder(record_folder);
  struct RemoveOwn {
    const std::string& folder;
    ~RemoveOwn() {
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
  } remove_own{own_record};
  credstore::MemoryBackend* memory = nullptr;
  if (store == "memory") {
    auto backend = credstore::make_memory_backend();
    memory = backend.get();
    if (shared_lock) backend->stand_in_for_shared_store();
    credstore::install_backend(std::move(backend));
  } else if (store == "secret-service") {
    if (!failing_writes.empty() || locked_store) return usage("--fail-write and --locked-store need the memory store");
    credstore::install_backend(credstore::make_secret_service_backend());
  } else {
    return usage("unknown store");
  }
  if (const char* base = std::getenv("CORVANE_SLACK_BASE"); base != nullptr && *base != '\0') {
    const char* ca_file = std::getenv("CORVANE_SLACK_CA_FILE");
    corvane::lib::set_slack_settings({base, ca_file != nullptr ? ca_file : ""});
  }
  for (const auto& [entry, text] : seeds) {
    auto opened = credstore::open_entry(credstore::kServiceName, entry);
    auto written = opened ? credstore::write_entry(*opened, text) : credstore::Outcome<void>(std::unexpected(opened.error()));
    if (!written) {
      std::fprintf(stderr, "corvane-dispatch: seeding %s failed: %s\n", entry.c_str(), written.error().text.c_str());
      return 1;
    }
  }
  for (const auto& entry : failing_writes)
    memory->inject({credstore::MemoryBackend::Op::write, entry, credstore::FailureKind::platform, ""});
  if (locked_store) memory->inject({std::nullopt, std::nullopt, credstore::FailureKind::locked, ""});

  std::optional<corvane::keystore::AccountsLock> held;
  if (hold_lock) {
    auto taken = corvane::keystore::AccountsLock::take();
    if (!taken) {
      std::fprintf(stderr, "corvane-dispatch: %s\n", taken.error().c_str());
      return 1;
    }
    held.emplace(std::move(*taken));
    const std::string said = "{\"held\":\"accounts-lock\"}\n";
    std::fwrite(said.data(), 1, said.size(), stdout);
    std::fflush(stdout);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      answer_now(std::unexpected(std::string("harness: a request is {\"cmd\":NAME,\"args\":VALUE}")), "");
      continue;
    }
    const std::string id_json = request.contains("id") ? request["id"].dump() : std::string();
    if (request["cmd"] == "harness:clear-faults") {
      if (memory != nullptr) memory->clear_faults();
      answer_now(memory != nullptr ? CommandAnswer(std::string("null")) : std::unexpected(std::string("harness: no memory store")),
                 id_json);
      continue;
    }
    corvane::lib::CommandRequest command;
    command.name = request["cmd"].get<std::string>();
    if (request.contains("bytes")) {
      std::vector<std::uint8_t> bytes;
      if (request["bytes"].is_array()) {
        for (const auto& b : request["bytes"]) bytes.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
      }
      command.args = std::move(bytes);
    } else {
      command.args = request.contains("args") ? std::move(request["args"]) : nlohmann::json::object();
    }
    {
      std::lock_guard lock(out_mutex);
      ++pending;
    }
    command.respond = [id_json](CommandAnswer answer) {
      std::lock_guard lock(out_mutex);
      write_line(answer, id_json);
      --pending;
      all_answered.notify_all();
    };
    const std::string name = command.name;
    if (!corvane::lib::dispatch_command(command)) {
      std::lock_guard lock(out_mutex);
      --pending;
      CommandAnswer declined = std::unexpected("Command " + name + " not found");
      write_line(declined, id_json);
    }
  }
  std::unique_lock lock(out_mutex);
  all_answered.wait(lock, [] { return pending == 0; });
  return 0;
}
