/*
 * Tests a per-user record, one JSON object of text values kept in record.json, through the
 * record_get and record_put commands and through record_put called directly. Each test gets a
 * fresh temporary root, and the record folder is pointed two levels inside it, so the first put
 * must create it. The tests check that an empty value drops a key, and that refused keys, values,
 * folders and malformed files leave the file as it was. They also check the write, sync, rename
 * and folder-sync steps finish before the answer. Concurrent puts from forked processes must each
 * keep their own key, and record_default_folder follows XDG_DATA_HOME and HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dispatch_fixture.hpp"
#include "lib/record.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;
using corvane::testing::Call;

class Record : public corvane::testing::DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "record-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the writable buffer; a null result means no
    // folder was made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "data" / "corvane-wallet";
    set_record_folder(folder_.string());
  }
  void TearDown() override {
    // The observer and folder setting are process-wide, so they are reset before the root is
    // removed and before the base fixture tears down.
    set_record_step_observer(nullptr);
    set_record_folder("");
    fs::remove_all(root_);
    DispatchTest::TearDown();
  }

  std::string put(const std::string& key, const std::string& value) {
    return ok("record_put", {{"key", key}, {"value", value}});
  }
  nlohmann::json stored() { return nlohmann::json::parse(ok("record_get")); }
  // Reads record.json straight from disk, bypassing record_get; it gives an empty string when the
  // file does not exist.
  std::string file_text() {
    std::ifstream in(folder_ / "record.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(Record, PutKeepsGetReadsAnEmptyValueDrops) {
  EXPECT_EQ(stored(), nlohmann::json::object()) << "nothing written yet";
  EXPECT_EQ(put("corvane.ledger.0xab", "[{\"n\":1}]"), "null");
  EXPECT_EQ(put("kvd.kept.slack-mark.T1:D2", "{\"ts\":\"1.2\"}"), "null");
  // Putting an existing key replaces its value; putting an empty value below removes the key
  // entirely.
  EXPECT_EQ(put("corvane.ledger.0xab", "[]"), "null");
  EXPECT_EQ(stored(), (nlohmann::json{{"corvane.ledger.0xab", "[]"}, {"kvd.kept.slack-mark.T1:D2", "{\"ts\":\"1.2\"}"}}));
  EXPECT_EQ(put("corvane.ledger.0xab", ""), "null");
  EXPECT_EQ(stored(), (nlohmann::json{{"kvd.kept.slack-mark.T1:D2", "{\"ts\":\"1.2\"}"}}));
  // on disk, for this user alone, with no temporary file left beside it
  EXPECT_EQ(nlohmann::json::parse(file_text()), stored());
  struct stat st{};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The folder is created owner-only, 0700, and the file is 0600. The temporary record.json.new
  // must be gone once the put has answered.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder_ / "record.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(folder_ / "record.json.new"));
}

TEST_F(Record, TheFileIsOnDiskAndInPlaceBeforeThePutAnswers) {
  std::vector<std::string> steps;
  // The observer gets each disk step's name as it happens, so steps records their order alongside
  // the answer.
  set_record_step_observer([&](std::string_view s) { steps.emplace_back(s); });
  Call c;
  CommandRequest request{"record_put", nlohmann::json{{"key", "k"}, {"value", "v"}}, [&](CommandAnswer a) {
                           steps.emplace_back("answer");
                           // the answer finds the new text under the record's own name
                           steps.emplace_back(file_text());
                           c.answer = std::move(a);
                         }};
  ASSERT_TRUE(dispatch_command(request));
  ASSERT_TRUE(c.answer && c.answer->has_value());
  // The new text is written, synced, renamed over record.json and the folder synced, all before
  // the responder runs. The responder then already reads the new text.
  EXPECT_EQ(steps, (std::vector<std::string>{"write", "sync", "rename", "sync folder", "answer", "{\"k\":\"v\"}"}));
}

TEST_F(Record, BadKeysAndValuesChangeNothing) {
  ASSERT_EQ(put("kept", "1"), "null");
  const std::string before = file_text();
  const std::string too_long(kRecordKeyMax + 1, 'k');
  const std::string at_bound_key(kRecordKeyMax, 'k');
  // Every refused key gets this one message, whether empty, a path, containing a space, non-ASCII
  // UTF-8, holding an embedded NUL, or one character over the length bound.
  const std::string key_error = "a record key is 1 to 160 letters, digits or . _ : -";
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"", "x", key_error},
      {"../../.bashrc", "x", key_error},
      {"a/b", "x", key_error},
      {"/etc/passwd", "x", key_error},
      {"a b", "x", key_error},
      {"caf\xc3\xa9", "x", key_error},
      {std::string("a\0b", 3), "x", key_error},
      {too_long, "x", key_error},
      {"big", std::string(kRecordValueMax + 1, 'v'), "a record value is at most 256 KiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err("record_put", {{"key", c.key}, {"value", c.value}}), c.error) << c.key.size();
    // After each refusal the file text is compared with the text before it, so no refused put may
    // rewrite the file.
    EXPECT_EQ(file_text(), before) << c.key.size();
  }
  EXPECT_EQ(err("record_put", {{"key", "k"}}),
            "invalid args `value` for command `record_put`: command record_put missing required key value");
  EXPECT_EQ(err("record_put", {{"key", 7}, {"value", "v"}}),
            "invalid args `key` for command `record_put`: invalid type: integer `7`, expected a string");
  // the bounds themselves are taken
  EXPECT_EQ(put(at_bound_key, std::string(kRecordValueMax, 'v')), "null");
  EXPECT_EQ(stored()[at_bound_key].get<std::string>().size(), kRecordValueMax);
}

TEST_F(Record, AWholeRecordPastItsBoundIsRefused) {
  const std::string value(kRecordValueMax, 'v');
  std::size_t kept = 0;
  // Full-size values are added until one is refused; 16 is well past the expected count, so the
  // loop only stops early by a refusal.
  for (; kept < 16; ++kept) {
    Call c = call("record_put", nlohmann::json{{"key", "k" + std::to_string(kept)}, {"value", value}});
    ASSERT_TRUE(c.answer);
    if (!c.answer->has_value()) {
      EXPECT_EQ(c.answer->error(), "the record would pass its 2 MiB bound, so nothing was changed");
      break;
    }
  }
  // Keys and JSON punctuation add to the values, so one full value fewer fits than the plain
  // ratio. With the 2 MiB and 256 KiB of the messages, 8 - 1 = 7 are kept.
  EXPECT_EQ(kept, kRecordFileMax / kRecordValueMax - 1);
  EXPECT_EQ(stored().size(), kept);
  // dropping a key still works at the bound
  EXPECT_EQ(put("k0", ""), "null");
  EXPECT_EQ(stored().size(), kept - 1);
}

TEST_F(Record, AFolderThatCannotServeOrAnUnreadableFileRefuses) {
  // With no folder set, both commands refuse rather than write to some default place.
  set_record_folder("");
  EXPECT_EQ(err("record_put", {{"key", "k"}, {"value", "v"}}), "the record has no folder");
  EXPECT_EQ(err("record_get"), "the record has no folder");

  // A plain file stands where a folder must be created, so opening fails, and the error carries
  // the system's reason after the prefix.
  std::ofstream(root_ / "plain") << "a file";
  set_record_folder((root_ / "plain" / "corvane-wallet").string());
  EXPECT_TRUE(err("record_put", {{"key", "k"}, {"value", "v"}}).starts_with("the record could not be opened: "));

  // a record that is not a JSON object is left as it is, never written over
  set_record_folder(folder_.string());
  fs::create_directories(folder_);
  std::ofstream(folder_ / "record.json") << "{\"k\":";
  EXPECT_TRUE(err("record_put", {{"key", "k"}, {"value", "v"}}).ends_with("record.json is not a JSON object"));
  EXPECT_TRUE(err("record_get").ends_with("record.json is not a JSON object"));
  EXPECT_EQ(file_text(), "{\"k\":");
}

TEST_F(Record, ALeftoverOfAPutCutShortIsNotRead) {
  ASSERT_EQ(put("k", "old"), "null");
  // A half-written temporary file is ignored on reading, and the next put replaces it without
  // trouble.
  std::ofstream(folder_ / "record.json.new") << "{\"k\":\"ne";  // the process killed mid-write
  EXPECT_EQ(stored(), (nlohmann::json{{"k", "old"}}));
  EXPECT_EQ(put("k", "new"), "null");
  EXPECT_EQ(stored(), (nlohmann::json{{"k", "new"}}));
}

// Two processes of the same user (two sessions, say) share the folder: each put changes its own
// key alone, whatever the other writes meanwhile.
TEST_F(Record, PutsOfProcessesSharingTheFolderEachKeepTheirKey) {
  constexpr int kProcesses = 3;
  constexpr int kPuts = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children share the folder through the inherited setting and call record_put directly.
    // Each exits with its failure count, capped at 100 to fit an exit status, and _exit keeps the
    // child from running the test framework's exit handlers.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kPuts; ++i)
        if (!record_put("p" + std::to_string(p) + "." + std::to_string(i), "v")) ++failures;
      ::_exit(failures > 100 ? 100 : failures);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "puts refused in one process";
  }
  const nlohmann::json all = stored();
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kPuts; ++i) EXPECT_TRUE(all.contains("p" + std::to_string(p) + "." + std::to_string(i))) << p << "." << i;
  // 3 × 40 = 120 keys: exactly all of them, so no put dropped a key another process had written
  // meanwhile.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kPuts));
}

}  // namespace
}  // namespace corvane::lib

namespace corvane::lib {
namespace {

// The environment variable `name` set to `value` (null: unset) for the scope, then as it was.
class EnvSet {
 public:
  // The previous value is saved before changing it; name_ keeps only the pointer, so the name must
  // outlive the object.
  EnvSet(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it was unset before.
  ~EnvSet() {
    if (was_) ::setenv(name_, was_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

TEST(RecordFolder, TheUserDataFolderAsTheWebViewFindsIt) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string folder;
  };
  // An absolute XDG_DATA_HOME is used as it is. A relative one falls back to HOME's .local/share.
  // With no usable absolute base, the folder is empty.
  const Case cases[] = {
      {"/data/x", "/home/u", "/data/x/corvane-wallet"},
      {"relative/x", "/home/u", "/home/u/.local/share/corvane-wallet"},
      {nullptr, "/home/u", "/home/u/.local/share/corvane-wallet"},
      {nullptr, nullptr, ""},
      {"", "not-absolute", ""},
  };
  for (const Case& c : cases) {
    // Both variables are set per case and restored when the loop body ends, so no case leaks into
    // the next or into other tests.
    EnvSet xdg("XDG_DATA_HOME", c.xdg);
    EnvSet home("HOME", c.home);
    EXPECT_EQ(record_default_folder(), c.folder) << (c.xdg ? c.xdg : "(none)");
  }
}

}  // namespace
}  // namespace corvane::lib
