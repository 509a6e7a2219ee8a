#include "platform/krell/message.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "common/secret.hpp"

namespace corvane::krell {

namespace {

using json = nlohmann::json;

// Receives the JSON library's parse events and builds the document by moving every value into
// place; no step recurses. The library hands over its own scratch buffer for each string and
// key: the reader takes the text and wipes what is left there.
class DocumentReader {
 public:
  // `keep` false: only read and check the text, build nothing.
  explicit DocumentReader(bool keep) : keep_(keep) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) {
    put(std::move(value));
    secure_wipe(value);
    return true;
  }
  bool binary(json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& name) {
    if (keep_) {
      member_ = &(*open_.back())[std::move(name)];
      wipe_json_strings(*member_);  // a repeated key: the earlier value goes
    }
    secure_wipe(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string& last_token, const json::exception&) {
    // The library's copy of the token it stopped at, made for this call.
    secure_wipe(const_cast<std::string&>(last_token));
    return false;
  }

  bool too_deep() const { return too_deep_; }
  json& document() { return root_; }

 private:
  template <class V>
  bool put(V&& value) {
    if (!keep_) return true;
    if (open_.empty()) {
      root_ = json(std::forward<V>(value));
      last_ = &root_;
    } else if (open_.back()->is_array()) {
      last_ = &open_.back()->emplace_back(std::forward<V>(value));
    } else {
      *member_ = json(std::forward<V>(value));
      last_ = member_;
    }
    return true;
  }
  bool open(json container) {
    if (++depth_ > kMaxMessageDepth) {
      too_deep_ = true;
      return false;
    }
    if (keep_) {
      put(std::move(container));
      open_.push_back(last_);
    }
    return true;
  }
  bool close() {
    --depth_;
    if (keep_) open_.pop_back();
    return true;
  }

  bool keep_;
  json root_;
  std::vector<json*> open_;  // the arrays and objects being filled, innermost last
  json* member_ = nullptr;   // the object member whose value comes next
  json* last_ = nullptr;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Reads `text` into `reader`; the error text when it is refused.
std::optional<std::string_view> read_json(std::string_view text, DocumentReader& reader) {
  // The library takes a NUL byte for the end of the input; JSON text never holds one raw.
  if (text.find('\0') != std::string_view::npos) return kUnreadableMessage;
  bool read = false;
  try {
    read = json::sax_parse(text, &reader, json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    read = false;
  }
  if (reader.too_deep()) return kTooDeepMessage;
  if (!read) return kUnreadableMessage;
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string_view> bytes_of(const json& list) {
  if (!list.is_array()) return std::unexpected(kBytesNotAList);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list.size());
  for (const json& v : list) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
      secure_wipe(bytes.data(), bytes.size());
      return std::unexpected(kBytesNotBytes);
    }
    bytes.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  return bytes;
}

std::expected<PageMessage, std::string_view> take_message(json& m) {
  if (!m.is_object()) return std::unexpected(kNotAnObject);
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) return std::unexpected(kNoCommandName);
  PageMessage out;
  out.name = cmd->get<std::string>();
  if (auto b = m.find("bytes"); b != m.end()) {
    auto bytes = bytes_of(*b);
    if (!bytes) return std::unexpected(bytes.error());
    out.args = std::move(*bytes);
  } else if (auto a = m.find("args"); a != m.end()) {
    out.args = std::move(*a);
  } else {
    out.args = json::object();
  }
  return out;
}

}  // namespace

KeyedText split_invoke_key(std::string_view text) {
  const auto cut = text.find('\n');
  if (cut == std::string_view::npos) return KeyedText{std::nullopt, text};
  return KeyedText{text.substr(0, cut), text.substr(cut + 1)};
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view body) {
  DocumentReader reader(true);
  std::expected<PageMessage, std::string> out = std::unexpected(std::string());
  if (auto refused = read_json(body, reader)) {
    out = std::unexpected(std::string(*refused));
  } else if (auto taken = take_message(reader.document()); !taken) {
    out = std::unexpected(std::string(taken.error()));
  } else {
    out = std::move(*taken);
  }
  wipe_json_strings(reader.document());
  return out;
}

std::string reply_envelope(const CommandAnswer& answer) {
  if (answer) {
    // The result is already JSON text: splice it in unchanged when it reads.
    DocumentReader check(false);
    if (read_json(*answer, check)) return json{{"ok", false}, {"error", kUnreadableResult}}.dump();
    constexpr std::string_view head = R"({"ok":true,"value":)";
    std::string out;
    out.reserve(head.size() + answer->size() + 1);
    out.append(head).append(*answer).push_back('}');
    return out;
  }
  return json{{"ok", false}, {"error", answer.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void wipe_json_strings(json& value) {
  std::vector<json*> todo{&value};
  while (!todo.empty()) {
    json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      secure_wipe(v->get_ref<std::string&>());
    } else if (v->is_structured()) {
      for (json& child : *v) todo.push_back(&child);
    }
  }
}

void wipe_args(CommandArgs& args) {
  if (auto* value = std::get_if<json>(&args)) {
    wipe_json_strings(*value);
  } else {
    auto& bytes = std::get<std::vector<std::uint8_t>>(args);
    secure_wipe(bytes.data(), bytes.size());
    bytes.clear();
  }
}

void wipe_answer(CommandAnswer& answer) { secure_wipe(answer ? *answer : answer.error()); }

}  // namespace corvane::krell
