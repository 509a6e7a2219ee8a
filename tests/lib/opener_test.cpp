#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "lib/url_opener.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;

// A stand-in opener: waits for a release file, then records its argv (NUL-separated, after
// the count) in <dir>/argv.<pid>.
constexpr const char* kRecorder = R"(#!/bin/sh
dir="$CORVANE_TEST_OPENER_DIR"
echo $$ > "$dir/tmp.$$" && mv "$dir/tmp.$$" "$dir/pid.$$"
i=0
while [ ! -e "$dir/release" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
{ printf '%s\n' "$#"; for a in "$@"; do printf '%s\0' "$a"; done; } > "$dir/tmp.$$"
mv "$dir/tmp.$$" "$dir/argv.$$"
)";

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-opener-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path script = dir_ / "recorder.sh";
    std::ofstream(script) << kRecorder;
    fs::permissions(script, fs::perms::owner_all);
    set_url_opener(script.c_str());
    ::setenv("CORVANE_TEST_OPENER_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    set_url_opener("");
    fs::remove_all(dir_);
  }

  void release() { std::ofstream(dir_ / "release") << "go"; }

  struct Record {
    int pid = 0;
    std::vector<std::string> args;
  };

  std::vector<Record> records() const {
    std::vector<Record> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("argv.")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      Record r;
      r.pid = std::stoi(name.substr(5));
      const std::size_t nl = text.find('\n');
      const int count = std::stoi(text.substr(0, nl));
      std::size_t pos = nl + 1;
      while (pos < text.size()) {
        const std::size_t end = text.find('\0', pos);
        r.args.push_back(text.substr(pos, end - pos));
        pos = end + 1;
      }
      EXPECT_EQ(static_cast<int>(r.args.size()), count);
      out.push_back(std::move(r));
    }
    return out;
  }

  // Waits (bounded) until `n` records are there; the bound only keeps a broken run from hanging.
  std::vector<Record> wait_for_records(std::size_t n) const {
    for (int i = 0; i < 400; ++i) {
      auto r = records();
      if (r.size() >= n) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return records();
  }

  // The pids of the openers started so far, each written by the opener before it waits.
  std::vector<int> started() const {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("pid.")) out.push_back(std::stoi(name.substr(4)));
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(OpenerTest, EachUrlArrivesAsOneArgumentAndNothingWaits) {
  const std::string urls[] = {
      "https://example.org/a b?q=\"quoted\"&x='y'",
      "http://例え.jp/パス $(touch nope) `id` ; | & > <",
      "https://",
      "HTTPS://Example.org/Path",
      "Http://example.org",
  };
  for (const auto& url : urls) {
    ASSERT_TRUE(open_url(url).has_value());
  }
  // Every opener is still blocked on the release file, so the calls did not wait for them.
  EXPECT_TRUE(records().empty());
  release();
  auto got = wait_for_records(std::size(urls));
  ASSERT_EQ(got.size(), std::size(urls));
  std::vector<std::string> seen;
  for (const auto& r : got) {
    ASSERT_EQ(r.args.size(), 1u);
    seen.push_back(r.args[0]);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want(std::begin(urls), std::end(urls));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(fs::exists(dir_ / "nope"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "nope"));

  // Finished openers are reaped: no zombie stays behind in the process table.
  for (const auto& r : got) {
    const fs::path proc = "/proc/" + std::to_string(r.pid);
    int i = 0;
    while (fs::exists(proc) && i++ < 400) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(fs::exists(proc)) << "opener " << r.pid << " was not reaped";
  }
}

// The opener gets the standard handles and nothing else of this process: a descriptor opened
// here without close-on-exec does not reach it. The shell that runs the recorder opens its
// script for itself; every other descriptor of it is one of the three standard ones.
TEST_F(OpenerTest, TheOpenerInheritsOnlyTheStandardHandles) {
  const fs::path marker = dir_ / "inherited-marker";
  std::ofstream(marker) << "x";
  const int leaked = ::open(marker.c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  ASSERT_TRUE(open_url("https://example.org/fd").has_value());
  std::vector<int> pids;
  for (int i = 0; i < 400 && pids.empty(); ++i) {
    pids = started();
    if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(pids.size(), 1u);
  // The recorder waits for the release file, so its descriptors can be read now.
  std::set<int> fds;
  const fs::path fd_dir = "/proc/" + std::to_string(pids[0]) + "/fd";
  for (const auto& e : fs::directory_iterator(fd_dir)) {
    const int fd = std::stoi(e.path().filename().string());
    fds.insert(fd);
    if (fd <= 2) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    EXPECT_EQ(target, dir_ / "recorder.sh") << "descriptor " << fd << " of the opener";
  }
  ::close(leaked);
  release();
  EXPECT_EQ(fds.count(leaked), 0u) << "the opener inherited descriptor " << leaked;
  EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
  EXPECT_EQ(wait_for_records(1).size(), 1u);
}

TEST_F(OpenerTest, RefusesAnythingButHttpAndHttps) {
  const std::string refused[] = {" https://example.org", "mailto:a@b.c",        "file:///etc/passwd",
                                 "",                     "https:/example.org",  "javascript:alert(1)",
                                 "http:/",               "HTTPS:/example.org",  "httpx://example.org"};
  for (const auto& url : refused) {
    auto r = open_url(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), "only http(s) urls");
  }
  auto nul = open_url(std::string("https://example.org/\0tail", 25));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "nul byte found in provided data");
  release();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(records().empty());
}

TEST_F(OpenerTest, StartFailuresGiveTheSystemText) {
  set_url_opener("corvane-no-such-opener");
  EXPECT_EQ(open_url("https://example.org").error(), "program not found");

  const fs::path plain = dir_ / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  set_url_opener(plain.c_str());
  EXPECT_EQ(open_url("https://example.org").error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace corvane::lib
