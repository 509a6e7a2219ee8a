/*
 * Serves the embedded, brotli-compressed page to the local origin. serve_asset reduces a request
 * address to a table key, tries a fixed list of fallback keys, and decompresses the first entry
 * found through asset_get and brotli_decompress; media_type picks the Content-Type from the key's
 * extension or, failing that, from the body's first bytes. csp_hashes only reads the table's hash
 * lists.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <array>

namespace corvane::config {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  // Feeds the stream to the decoder in 4096-byte chunks and collects output in 4096-byte steps
  // until the decoder reports success or an error.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The compressed size is only a lower guess for the output; the vector grows as needed.
  out.reserve(stream.size());
  std::array<std::uint8_t, 4096> in_buf{};
  std::array<std::uint8_t, 4096> out_buf{};
  std::size_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // New input is loaded only when the decoder asks for it; when it reports a full output buffer,
    // the loop calls it again with the input it still holds.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == stream.size()) break;  // stream ends before the brotli data does
      const std::size_t n = std::min(in_buf.size(), stream.size() - offset);
      std::copy_n(stream.data() + offset, n, in_buf.data());
      offset += n;
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_buf.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_SUCCESS) break;
  }
  // Success alone is not enough: any undecoded bytes left in the chunk or in the stream make the
  // result fail, and an empty stream fails because the loop stops before decoding anything.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && offset == stream.size();
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> asset_get(const EmbeddedAssetTable& table, std::string_view key) {
  auto it = table.assets.find(key);
  if (it == table.assets.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::string> csp_hashes(const EmbeddedAssetTable& table, std::string_view key) {
  // Hashes that apply to every document come first, then those of the given key; a key with no
  // entry gets just the global list.
  std::vector<std::string> out = table.global_hashes;
  if (auto it = table.document_hashes.find(key); it != table.document_hashes.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' decodes only with two hex digits after it; otherwise it is copied as it stands, so
    // "%zz" stays "%zz".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte fixes the sequence length; bytes 0x80 to 0xC1 and 0xF5 to 0xFF leave len at 0
    // and are always replaced.
    if (c < 0x80) len = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07u;
    bool ok = len > 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = cont(i + k);
      if (ok) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    // Three-byte forms below U+0800 are overlong and U+D800 to U+DFFF are surrogates; both are
    // rejected.
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
      while (i < s.size() && cont(i) && len > 1) ++i, --len;  // the rest of a broken sequence
    }
  }
  return out;
}

std::string media_type(std::string_view key, const std::vector<std::uint8_t>& body) {
  auto ext_of = [](std::string_view k) -> std::string_view {
    auto slash = k.rfind('/');
    auto dot = k.rfind('.');
    // The extension is the text after the last dot, and only when that dot lies in the last path
    // segment: "/a.b/c" has none.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return k.substr(dot + 1);
  };
  const std::string_view ext = ext_of(key);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain";
  // With no known extension, a body whose first 64 bytes start with '<' after leading whitespace
  // is taken for HTML.
  std::string_view head(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 64));
  while (!head.empty() && (head.front() == ' ' || head.front() == '\n' || head.front() == '\r' || head.front() == '\t')) head.remove_prefix(1);
  if (head.starts_with("<")) return "text/html";
  return "application/octet-stream";
}

}  // namespace

krell::HttpResponse serve_asset(const EmbeddedAssetTable& table, std::string_view url, std::string_view origin) {
  // 1. The path: after the origin, up to the first "?" or "#".
  std::string_view path = url;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find_first_of("/?#");
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  // 2. One trailing "/" goes.
  if (path.ends_with('/')) path.remove_suffix(1);
  // 3. Percent-decoded as UTF-8.
  std::string decoded = valid_utf8(percent_decode(path));
  // 4. One leading "/" goes; nothing left means the start page.
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  // 5. Candidates in order; the first the table holds (and that decompresses) answers.
  const std::string candidates[] = {decoded, decoded + ".html", decoded + "/index.html", "index.html"};
  for (const std::string& c : candidates) {
    const std::string key = "/" + c;
    if (auto body = asset_get(table, key)) {
      krell::HttpResponse r;
      r.status = 200;
      r.headers = {{"Content-Type", media_type(key, *body)}, {"Access-Control-Allow-Origin", std::string(origin)}};
      r.body = std::move(*body);
      return r;
    }
  }
  // 7. Nothing found.
  krell::HttpResponse r;
  // Reached when no candidate is in the table or every entry found fails to decompress.
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}};
  const std::string text = "asset not found: " + decoded;
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace corvane::config
