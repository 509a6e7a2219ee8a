#include "platform/krell/message.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include "common/hex.hpp"
#include "common/secret.hpp"
#include "common/utf8.hpp"

namespace corvane::krell {

namespace {

using json = nlohmann::json;

// The four hex digits at raw[i..i+4) as a UTF-16 unit.
bool hex4(std::string_view raw, std::size_t i, char32_t& unit) {
  std::uint8_t bytes[2];
  if (i + 4 > raw.size() || !hex_decode_into(raw.substr(i, 4), bytes)) return false;
  unit = static_cast<char32_t>(bytes[0]) << 8 | bytes[1];
  return true;
}

// Decodes the content of one JSON string (RFC 8259: no raw control character, the escapes of
// the standard, surrogates in pairs, well-formed UTF-8) into `out`, which holds it without
// growing: the decoded text is never longer than the raw one.
bool decode_string(std::string_view raw, std::string& out) {
  if (find_utf8_error(raw)) return false;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == raw.size()) return false;
    switch (raw[i]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t unit = 0;
        if (!hex4(raw, i + 1, unit)) return false;
        i += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          char32_t low = 0;
          if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' || !hex4(raw, i + 3, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        break;
      }
      default: return false;
    }
  }
  return true;
}

// The strings of a JSON text, read here into buffers that are wiped, and the text the JSON
// library reads instead: each string replaced by its number in reading order. The library's
// lexer keeps copies of the token it read (of a string, its raw bytes) that no caller can reach
// to wipe; with this it never holds a byte of a string.
class MaskedStrings {
 public:
  MaskedStrings() = default;
  MaskedStrings(const MaskedStrings&) = delete;
  MaskedStrings& operator=(const MaskedStrings&) = delete;
  ~MaskedStrings() {
    for (auto& s : strings_) secure_wipe(s);
  }

  // False when a string is ill-formed or not closed; the rest is the library's to check.
  bool read(std::string_view text) {
    // Room for every string up front: the list never moves a short string's bytes.
    strings_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '"')) / 2 + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t quote = text.find('"', pos);
      masked_.append(text.substr(pos, quote == std::string_view::npos ? std::string_view::npos : quote - pos));
      if (quote == std::string_view::npos) break;
      std::size_t end = quote + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return false;
      std::string& decoded = strings_.emplace_back();
      if (!decode_string(text.substr(quote + 1, end - quote - 1), decoded)) return false;
      masked_.push_back('"');
      masked_.append(std::to_string(strings_.size() - 1));
      masked_.push_back('"');
      pos = end + 1;
    }
    return true;
  }

  std::string_view masked() const { return masked_; }

  // The string that `placeholder`, as the library read it, stands for.
  std::string& operator[](std::string_view placeholder) {
    std::size_t n = 0;
    std::from_chars(placeholder.data(), placeholder.data() + placeholder.size(), n);
    return strings_.at(n);
  }

 private:
  std::string masked_;
  std::vector<std::string> strings_;
};

// Receives the JSON library's parse events for a masked text and builds the document by
// moving every value into place; no step recurses. Each string and key comes from the
// masked strings, which wipe what is left of them.
class DocumentReader {
 public:
  // `keep` false: only read and check the text, build nothing.
  DocumentReader(MaskedStrings& strings, bool keep) : strings_(strings), keep_(keep) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& placeholder) { return put(std::move(strings_[placeholder])); }
  bool binary(json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& placeholder) {
    if (keep_) {
      member_ = &(*open_.back())[std::move(strings_[placeholder])];
      wipe_json_strings(*member_);  // a repeated key: the earlier value goes
    }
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

  MaskedStrings& strings_;
  bool keep_;
  json root_;
  std::vector<json*> open_;  // the arrays and objects being filled, innermost last
  json* member_ = nullptr;   // the object member whose value comes next
  json* last_ = nullptr;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Reads `text` into a document (`keep`), or only checks it; the error text when it is refused.
std::optional<std::string_view> read_json(std::string_view text, bool keep, json* document = nullptr) {
  // The library takes a NUL byte for the end of the input; JSON text never holds one raw.
  if (text.find('\0') != std::string_view::npos) return kUnreadableMessage;
  MaskedStrings strings;
  DocumentReader reader(strings, keep);
  bool read = strings.read(text);
  if (read) {
    try {
      read = json::sax_parse(strings.masked(), &reader, json::input_format_t::json, true, false);
    } catch (const std::exception&) {
      read = false;
    }
  }
  if (document != nullptr) *document = std::move(reader.document());
  wipe_json_strings(reader.document());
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
  json document;
  std::expected<PageMessage, std::string> out = std::unexpected(std::string());
  if (auto refused = read_json(body, true, &document)) {
    out = std::unexpected(std::string(*refused));
  } else if (auto taken = take_message(document); !taken) {
    out = std::unexpected(std::string(taken.error()));
  } else {
    out = std::move(*taken);
  }
  wipe_json_strings(document);
  return out;
}

std::string reply_envelope(const CommandAnswer& answer) {
  if (answer) {
    // The result is already JSON text: splice it in unchanged when it reads.
    if (read_json(*answer, false)) return json{{"ok", false}, {"error", kUnreadableResult}}.dump();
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
