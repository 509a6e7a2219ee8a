/*
 * Relays one Slack Web API call for the page over libcurl. slack_call_task decodes method, token
 * and body, and slack_relay checks them and posts the body over HTTPS to base + "/api/" + method.
 * The answer or error text then goes back through command_reply once. spawn_slack_call runs that
 * task on a detached thread, so the blocking call holds only its worker. Settings live in one
 * mutex-guarded static that each call copies at its start. Per call, the header and body callbacks
 * share an Exchange that decides whether a failure counts as a send or a read error.
 */
#include "lib/slack_relay.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "common/json_text.hpp"
#include "common/secret.hpp"
#include "common/utf8.hpp"
#include "lib/command_args.hpp"
#include "lib/results.hpp"
#include "platform/krell/message.hpp"

namespace corvane::lib {
namespace {

constexpr std::size_t kMaxMethodLength = 60;
constexpr long kMaxRedirects = 10;

std::mutex settings_mutex;
SlackSettings& configured_settings() {
  static SlackSettings settings;
  return settings;
}

// What a header value may hold: tab, visible ASCII, space and bytes from 0x80 up.
bool header_value_ok(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string builder_error() { return "network: builder error"; }

std::string for_url(std::string_view kind, std::string_view url) {
  std::string out(kind);
  out += " for url (";
  out += url;
  out += ')';
  return out;
}

struct Exchange {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  int status = 0;
  bool head_done = false;  // the final response head (not 1xx, not a redirect) has been read
};

// Keeps the body within max_body. With 10 bytes left under the cap, a 20-byte chunk sets too_large
// and returns an error, which makes curl_easy_perform fail. The subtraction cannot wrap, because
// the body never grows past the cap.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > exchange->max_body - exchange->body.size()) {
    exchange->too_large = true;
    return CURL_WRITEFUNC_ERROR;  // ends this call alone
  }
  exchange->body.append(data, n);
  return n;
}

// Called once per header line, for every response along the redirect chain.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange->head_done = false;
    exchange->body.clear();  // a redirect's body is not the answer
    const std::size_t space = line.find(' ');
    // Reads the three characters after the first space: "HTTP/1.1 302 Found" gives 302 and "HTTP/2
    // 200" gives 200. A line with no space gives 0.
    exchange->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    const int s = exchange->status;
    const bool interim = s >= 100 && s < 200;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    exchange->head_done = !interim && !redirect;
  }
  return size * count;
}

// Owns the easy handle and the header list; before freeing the list it wipes each node's text,
// which includes the bearer token.
struct CurlEasy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlEasy() {
    for (curl_slist* node = headers; node != nullptr; node = node->next) secure_wipe(node->data, std::strlen(node->data));
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  CurlEasy() = default;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
};

bool add_header(curl_slist*& list, const char* line) {
  curl_slist* next = curl_slist_append(list, line);
  if (next == nullptr) return false;
  list = next;
  return true;
}

// curl_global_init is not thread-safe, so it runs once, before any easy handle, on whichever
// worker gets here first.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void set_slack_settings(SlackSettings settings) {
  std::lock_guard lock(settings_mutex);
  configured_settings() = std::move(settings);
}

// Returns a copy, so a later set_slack_settings cannot change a call already under way.
SlackSettings effective_slack_settings() {
  std::lock_guard lock(settings_mutex);
  return configured_settings();
}

bool slack_method_ok(std::string_view method) {
  if (method.empty() || method.size() > kMaxMethodLength) return false;
  for (char c : method) {
    const bool ok = c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  // For example, "a\xFFb" gives "a", U+FFFD, "b". A trailing incomplete sequence has no error
  // length, so the rest is dropped behind one U+FFFD.
  while (!bytes.empty()) {
    const std::optional<Utf8Error> error = find_utf8_error(bytes);
    if (!error) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, error->valid_up_to));
    out += kReplacement;
    // An incomplete sequence at the end is one invalid sequence.
    bytes.remove_prefix(error->error_len ? error->valid_up_to + *error->error_len : bytes.size());
  }
  return out;
}

CommandAnswer slack_relay(std::string_view method, std::string_view token, std::string_view body) {
  if (!slack_method_ok(method)) return std::unexpected(std::string(kBadMethod));
  const SlackSettings settings = effective_slack_settings();
  std::string url = settings.base;
  if (url.ends_with('/')) url.pop_back();
  url += "/api/";
  url += method;

  if (!header_value_ok(token)) return std::unexpected(builder_error());
  init_curl_once();
  CurlEasy curl;
  if (curl.handle == nullptr) return std::unexpected(builder_error());

  {
    std::string authorization;
    // sizeof counts the literal's terminating NUL, which leaves room for c_str. Reserving up front
    // means no growth leaves an unwiped copy of the token behind.
    authorization.reserve(sizeof "authorization: Bearer " + token.size());
    authorization += "authorization: Bearer ";
    authorization += token;
    const bool ok = add_header(curl.headers, authorization.c_str());
    // curl_slist_append keeps its own copy, so the local text is wiped at once; CurlEasy wipes the
    // list's copies later.
    secure_wipe(authorization.data(), authorization.size());
    if (!ok || !add_header(curl.headers, "content-type: application/json; charset=utf-8") ||
        !add_header(curl.headers, "Expect:")) {
      return std::unexpected(builder_error());
    }
  }

  // libcurl reads the payload in place, so body must stay alive until curl_easy_perform returns.
  const std::string_view payload = body.empty() ? std::string_view("{}") : body;
  Exchange exchange;
  exchange.max_body = settings.limits.max_body;
  CURL* h = curl.handle;
  bool set = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // HTTPS only, both for the first request and for each redirect it follows.
  set = set && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!settings.ca_file.empty()) set = set && curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK;
  // Timeouts then work without signals, as libcurl needs when several threads run transfers.
  set = set && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limits.total.count())) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.limits.low_speed_bytes) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.limits.low_speed_time.count())) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data()) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  set = set && curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  if (!set) return std::unexpected(builder_error());

  const CURLcode code = curl_easy_perform(h);
  // Checked before the code, because an oversized body shows up only as a write error.
  if (exchange.too_large) return std::unexpected(std::string(kReadTooLarge));
  switch (code) {
    case CURLE_OK:
      return encode_text(utf8_lossy(exchange.body));
    case CURLE_URL_MALFORMAT:
      return std::unexpected(builder_error());
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected("network: " + for_url("error following redirect", url));
    default:
      break;
  }
  // A failure after the final head, such as a timeout mid-body, is a read error; before it, it is
  // a send error naming the URL.
  if (exchange.head_done) return std::unexpected(std::string("read: request or response body error"));
  return std::unexpected("network: " + for_url("error sending request", url));
}

namespace {

CommandAnswer decode_and_relay(const CommandRequest& request) {
  static constexpr std::string_view kName = "slack_call";
  auto method = command_arg_string(kName, "method", request);
  if (!method) return std::unexpected(std::move(method.error()));
  auto token = command_arg_string(kName, "token", request);
  if (!token) return std::unexpected(std::move(token.error()));
  auto body = command_arg_string(kName, "body", request);
  if (!body) return std::unexpected(std::move(body.error()));
  return slack_relay(*method, *token, *body);
}

}  // namespace

void slack_call_task(CommandRequest request) {
  // Preset, so an exception from decoding or relaying still leaves an answer to send.
  CommandAnswer answer = std::unexpected(builder_error());
  try {
    answer = decode_and_relay(request);
  } catch (...) {
    // Out of memory mid-call: the page's call still settles.
  }
  krell::wipe_args(request.args);  // the bot token
  command_reply(request, std::move(answer));
}

void spawn_slack_call(CommandRequest request) {
  // Held by a shared pointer, so the request is still here to be answered if starting the thread
  // throws.
  auto task = std::make_shared<CommandRequest>(std::move(request));
  try {
    std::thread([task] { slack_call_task(std::move(*task)); }).detach();
  } catch (...) {
    command_reply(*task, std::unexpected(builder_error()));
  }
}

}  // namespace corvane::lib
