// The blocks the bridge's request reader and answer path, and the commands that read or make a
// secret, give back to the heap hold no secret: every block freed while a request is read, a
// command runs and an answer is checked is searched for the secret's bytes before it goes. Replaces the global allocation functions, so it runs without
// the sanitizers (which replace them too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "keystore/keystore.hpp"
#include "lib/dispatch.hpp"
#include "lib/slack_relay.hpp"
#include "platform/credstore/credstore.hpp"
#include "platform/krell/message.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_COUNTS_FREED_BLOCKS 0
#else
#define CORVANE_COUNTS_FREED_BLOCKS 1
#endif

namespace {

// The secret looked for, and how many freed blocks held it; set and read by one test at a time.
const char* g_needle = nullptr;
std::size_t g_needle_size = 0;
std::atomic<int> g_holding{0};

constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

#if CORVANE_COUNTS_FREED_BLOCKS
namespace {

// Each block carries its size in front of it.
[[gnu::noinline]] void* acquire(std::size_t size) noexcept {
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = size;
  return static_cast<char*>(raw) + kHeader;
}

[[gnu::noinline]] void release(void* p) noexcept {
  if (p == nullptr) return;
  char* raw = static_cast<char*>(p) - kHeader;
  const std::size_t size = *reinterpret_cast<std::size_t*>(raw);
  const char* needle = g_needle;
  if (needle != nullptr && size >= g_needle_size &&
      std::string_view(static_cast<const char*>(p), size).find(std::string_view(needle, g_needle_size)) != std::string_view::npos)
    ++g_holding;
  std::free(raw);
}

void* acquire_or_throw(std::size_t size) {
  void* p = acquire(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return acquire_or_throw(size); }
void* operator new[](std::size_t size) { return acquire_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return acquire(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return acquire(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace corvane::krell {
namespace {

// Counts the freed blocks that hold `needle` while `work` runs.
template <class Work>
int freed_holding(std::string_view needle, Work&& work) {
  g_needle = needle.data();
  g_needle_size = needle.size();
  g_holding = 0;
  work();
  g_needle = nullptr;
  return g_holding.load();
}

// The message text in a block of the test's own (never handed to operator delete).
struct Text {
  explicit Text(std::string_view t) : size(t.size()), data(static_cast<char*>(std::malloc(t.size()))) {
    std::memcpy(data, t.data(), t.size());
  }
  ~Text() {
    secure_wipe(data, size);
    std::free(data);
  }
  std::string_view view() const { return {data, size}; }
  std::size_t size;
  char* data;
};

TEST(FreedBlocks, TheCountSeesASecretLeftInAFreedBlock) {
  if (!CORVANE_COUNTS_FREED_BLOCKS) GTEST_SKIP() << "the sanitizers own the allocation functions";
  const Text secret("a secret of more than fifteen bytes");
  EXPECT_EQ(freed_holding(secret.view(), [&] { std::string copy(secret.view()); }), 1);
  EXPECT_EQ(freed_holding(secret.view(), [&] { std::string copy(secret.view()); secure_wipe(copy); }), 0);
}

TEST(FreedBlocks, RequestsAndAnswersLeaveNoSecretBehind) {
  if (!CORVANE_COUNTS_FREED_BLOCKS) GTEST_SKIP() << "the sanitizers own the allocation functions";
  const std::string phrase = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  struct Case {
    const char* what;
    std::string secret;   // as it is read
    std::string request;  // a request, or an answer for an answer case
    bool answer;
  };
  const Case cases[] = {
      {"a password", "pw-Kx81-zz", R"({"cmd":"account_unlock","args":{"name":"main","password":"pw-Kx81-zz"}})", false},
      {"a phrase", phrase, R"({"cmd":"account_import","args":{"name":"r","secret":")" + phrase + R"(","password":"p"}})", false},
      {"a password with escapes, as read", "pass\"w\\rd",
       R"({"cmd":"account_unlock","args":{"password":"pass\"w\\rd","name":"n"}})", false},
      {"the raw text of that password", R"(pass\"w\\rd)",
       R"({"cmd":"account_unlock","args":{"password":"pass\"w\\rd","name":"n"}})", false},
      {"an API key, the last string", "qk_live_0123456789abcdef", R"({"cmd":"apikey_store","args":{"name":"rail","key":"qk_live_0123456789abcdef"}})", false},
      {"a refused request", "pw-refused-77", R"({"cmd":"account_unlock","args":{"password":"pw-refused-77"},})", false},
      {"a request cut short", "pw-cut-short-5", R"({"cmd":"account_unlock","args":{"password":"pw-cut-short-5")", false},
      {"a request too deep", "pw-deep-deep-9",
       R"({"cmd":"x","args":{"password":"pw-deep-deep-9","n":)" + std::string(200, '[') + std::string(200, ']') + "}}", false},
      {"an answer with a phrase", phrase, R"({"address":"0xF278cF59F82eDcf871d630F28EcC8056f25C1cdb","phrase":")" + phrase + R"("})", true},
      {"an exported key", "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
       R"("0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318")", true},
      {"an answer that does not read", phrase, R"({"phrase":")" + phrase + R"(")", true},
  };
  for (const Case& c : cases) {
    const Text secret(c.secret);
    const Text text(c.request);
    const int held = freed_holding(secret.view(), [&] {
      if (c.answer) {
        CommandAnswer answer(std::string(text.view()));
        std::string envelope = reply_envelope(answer);
        secure_wipe(envelope);  // as the backend does once WebKit has its copy
        wipe_answer(answer);
      } else {
        auto message = parse_page_message(text.view());
        if (message) wipe_args(message->args);
      }
    });
    EXPECT_EQ(held, 0) << c.what;
  }
}

// A request read as the bridge reads it, run as the dispatcher runs it, answered as the window
// answers (the answer wiped once the page has its copy).
void run_command(std::string_view text, bool slack) {
  auto message = parse_page_message(text);
  ASSERT_TRUE(message.has_value()) << message.error();
  CommandRequest request{std::move(message->name), std::move(message->args), [](CommandAnswer answer) {
                           std::string envelope = reply_envelope(answer);
                           secure_wipe(envelope);
                           wipe_answer(answer);
                         }};
  if (slack) {
    lib::slack_call_task(std::move(request));
  } else {
    ASSERT_TRUE(lib::dispatch_command(request));
  }
}

TEST(FreedBlocks, CommandsThatReadOrMakeASecretLeaveNoneBehind) {
  if (!CORVANE_COUNTS_FREED_BLOCKS) GTEST_SKIP() << "the sanitizers own the allocation functions";
  const std::string key = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  const std::string api_key = "qk_live_stored_0123456789abcdef";
  auto memory = credstore::make_memory_backend();
  memory->seed_text("apikey-rail", api_key);
  credstore::install_backend(std::move(memory));
  ASSERT_TRUE(keystore::import_account("k", key, "password-1").has_value());
  ASSERT_TRUE(keystore::unlock_account("k", "password-1").has_value());
  lib::set_slack_settings(lib::SlackSettings{"https://127.0.0.1:9"});  // nothing answers there
  struct Case {
    const char* what;
    std::string secret;
    std::string request;
    bool slack;
  };
  const Case cases[] = {
      {"an API key read from the store", api_key, R"({"cmd":"apikey_get","args":{"name":"rail"}})", false},
      {"the exported key", "0x" + key, R"({"cmd":"signer_export","args":{}})", false},
      {"a Slack bot token", "xoxb-1234-5678-abcdefabcdef",
       R"({"cmd":"slack_call","args":{"method":"auth.test","token":"xoxb-1234-5678-abcdefabcdef","body":"{}"}})", true},
  };
  for (const Case& c : cases) {
    const Text secret(c.secret);
    const Text text(c.request);
    EXPECT_EQ(freed_holding(secret.view(), [&] { run_command(text.view(), c.slack); }), 0) << c.what;
  }
  keystore::lock_account();
  lib::set_slack_settings(lib::SlackSettings{});
}

}  // namespace
}  // namespace corvane::krell
