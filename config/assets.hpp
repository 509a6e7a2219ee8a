// The embedded asset table (the brotli-compressed page) and how the local origin serves it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/krell/context.hpp"

namespace corvane::config {

struct EmbeddedAssetTable {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> assets;  // key -> brotli stream
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> document_hashes;
};

// The table compiled into this program (one entry, "/index.html").
EmbeddedAssetTable embedded_assets();

// Decompressed bytes of an entry; nothing when the key is absent or its stream is damaged.
std::optional<std::vector<std::uint8_t>> asset_get(const EmbeddedAssetTable& table, std::string_view key);
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The hashes for every document followed by the document's own.
std::vector<std::string> csp_hashes(const EmbeddedAssetTable& table, std::string_view key);

// Answers one request of the local origin: `url` is the whole request address.
krell::HttpResponse serve_asset(const EmbeddedAssetTable& table, std::string_view url, std::string_view origin);

}  // namespace corvane::config
