/*
 * Converts 32 bytes of entropy into a 24-word English recovery phrase, and converts such a phrase
 * back into an account key. The word list is split once from the linked text into a table by index
 * and an index permutation sorted by word bytes, which binary-search lookups use. key_from_phrase
 * checks the words, their count, the checksum and canonical spelling, then stretches the phrase
 * into a 64-byte seed. It then walks the BIP-32 path one private child at a time with
 * libsecp256k1, wiping each parent key once its child exists.
 */
#include "keystore/phrase.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/utf8.hpp"

namespace corvane::keystore {

extern const char kBip39EnglishText[];
extern const std::size_t kBip39EnglishTextSize;

namespace {

// Indices at or above this bit are hardened; parse_path sets it for a trailing apostrophe, so 44'
// becomes 0x8000002C.
constexpr std::uint32_t kHardened = 0x80000000u;

struct WordList {
  std::array<std::string_view, 2048> words;
  std::array<std::uint16_t, 2048> by_text;  // indices sorted by word bytes
};

const WordList& word_list() {
  static const WordList list = [] {
    WordList l{};
    std::string_view text(kBip39EnglishText, kBip39EnglishTextSize);
    std::size_t start = 0;
    for (std::size_t i = 0; i < l.words.size(); ++i) {
      const std::size_t end = text.find('\n', start);
      l.words[i] = text.substr(start, end - start);
      start = end + 1;
    }
    for (std::size_t i = 0; i < l.by_text.size(); ++i) l.by_text[i] = static_cast<std::uint16_t>(i);
    // Sorting the indices rather than the words keeps words[] in list order, so lookups can search
    // by text yet still return the list position.
    std::sort(l.by_text.begin(), l.by_text.end(),
              [&l](std::uint16_t a, std::uint16_t b) { return l.words[a] < l.words[b]; });
    return l;
  }();
  return list;
}

const secp256k1_context* curve() {
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

struct ExtendedKey {
  SecretKey32 key;
  SecretKey32 chain_code;
  std::uint8_t depth = 0;
  std::uint32_t child_number = 0;
};

void hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::span<std::uint8_t, 64> out) {
  unsigned int len = 64;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
}

// Indices of a path such as m/44'/60'/0'/0/0.
bool parse_path(std::string_view path, std::vector<std::uint32_t>& out) {
  // After the leading m, each component is a slash, a decimal index below 2^31 and an optional
  // apostrophe. m alone yields no indices and so gives the master key. m//0 or a trailing slash
  // fails on an empty component.
  if (path.substr(0, 1) != "m") return false;
  path.remove_prefix(1);
  while (!path.empty()) {
    if (path[0] != '/') return false;
    path.remove_prefix(1);
    std::size_t end = path.find('/');
    std::string_view part = path.substr(0, end);
    path.remove_prefix(part.size());
    bool hardened = false;
    if (!part.empty() && part.back() == '\'') {
      hardened = true;
      part.remove_suffix(1);
    }
    std::uint32_t index = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
    // from_chars must consume the whole component, so 1x, +1 and 1'' are refused; the hardened bit
    // comes only from the apostrophe.
    if (part.empty() || ec != std::errc() || p != part.data() + part.size() || index >= kHardened) return false;
    out.push_back(hardened ? index | kHardened : index);
  }
  return true;
}

// Private child derivation; the parent's key is wiped by the caller.
bool derive_child(const ExtendedKey& parent, std::uint32_t index, ExtendedKey& child) {
  std::array<std::uint8_t, 37> data{};
  std::size_t data_len = 0;
  // A hardened child hashes 0x00 and the parent private key, a normal child the parent's
  // compressed public key; both are 33 bytes, followed by the big-endian index for 37 bytes in
  // all.
  if (index & kHardened) {
    data[0] = 0;
    std::memcpy(data.data() + 1, parent.key.data(), 32);
    data_len = 33;
  } else {
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_create(curve(), &point, parent.key.data())) return false;
    std::size_t len = 33;
    secp256k1_ec_pubkey_serialize(curve(), data.data(), &len, &point, SECP256K1_EC_COMPRESSED);
    data_len = 33;
  }
  data[data_len + 0] = static_cast<std::uint8_t>(index >> 24);
  data[data_len + 1] = static_cast<std::uint8_t>(index >> 16);
  data[data_len + 2] = static_cast<std::uint8_t>(index >> 8);
  data[data_len + 3] = static_cast<std::uint8_t>(index);
  SecretArray<64> i;
  hmac_sha512(parent.chain_code.span(), std::span(data.data(), data_len + 4), i.span());
  secure_wipe(data.data(), data.size());
  std::memcpy(child.key.data(), parent.key.data(), 32);
  // child = IL + parent (mod n); fails when IL >= n or the sum is zero.
  if (!secp256k1_ec_seckey_tweak_add(curve(), child.key.data(), i.data())) {
    child.key.wipe();
    return false;
  }
  std::memcpy(child.chain_code.data(), i.data() + 32, 32);
  child.depth = static_cast<std::uint8_t>(parent.depth + 1);
  child.child_number = index;
  return true;
}

}  // namespace

std::string_view bip39_english_text() { return {kBip39EnglishText, kBip39EnglishTextSize}; }

std::string_view bip39_word(std::size_t index) { return word_list().words.at(index); }

std::optional<std::uint16_t> bip39_word_index(std::string_view word) {
  const WordList& l = word_list();
  auto it = std::lower_bound(l.by_text.begin(), l.by_text.end(), word,
                             [&l](std::uint16_t i, std::string_view w) { return l.words[i] < w; });
  if (it == l.by_text.end() || l.words[*it] != word) return std::nullopt;
  return *it;
}

SecretBytes bip39_mnemonic_from_entropy(std::span<const std::uint8_t, 32> entropy) {
  // 256 bits of entropy plus an 8-bit checksum make 264 bits, exactly 24 words of 11 bits.
  SecretArray<33> bits;
  std::memcpy(bits.data(), entropy.data(), 32);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), digest);
  bits[32] = digest[0];
  secure_wipe(digest, sizeof digest);
  SecretBytes phrase;
  phrase.reserve(24 * 9);
  for (std::size_t w = 0; w < 24; ++w) {
    std::uint32_t index = 0;
    for (std::size_t b = 0; b < 11; ++b) {
      const std::size_t bit = w * 11 + b;
      // Bits run most significant first across byte borders: word 0 is byte 0 plus the top 3 bits
      // of byte 1, and word 23 ends on the last checksum bit.
      index = (index << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    if (w) phrase.push_back(' ');
    phrase.append(bip39_word(index));
  }
  return phrase;
}

Result<SecretKey32> bip32_derive_path(std::span<const std::uint8_t, 64> seed, std::string_view path) {
  std::vector<std::uint32_t> indices;
  if (!parse_path(path, indices)) return std::unexpected(std::string("invalid derivation path"));
  static constexpr char kSeedKey[] = "Bitcoin seed";
  SecretArray<64> master;
  // The master node's left 32 bytes become the key and the right 32 the chain code.
  hmac_sha512(std::span(reinterpret_cast<const std::uint8_t*>(kSeedKey), sizeof kSeedKey - 1), seed, master.span());
  ExtendedKey current;
  std::memcpy(current.key.data(), master.data(), 32);
  std::memcpy(current.chain_code.data(), master.data() + 32, 32);
  master.wipe();
  if (!secp256k1_ec_seckey_verify(curve(), current.key.data())) return std::unexpected(std::string(kCryptographicError));
  for (std::uint32_t index : indices) {
    ExtendedKey child;
    const bool ok = derive_child(current, index, child);
    // Wiped whether or not the child succeeded, so no intermediate key outlives its step.
    current.key.wipe();
    if (!ok) return std::unexpected(std::string(kCryptographicError));
    current = std::move(child);
  }
  return std::move(current.key);
}

Result<SecretKey32> key_from_phrase(std::string_view phrase) {
  // Only surrounding white space is trimmed; two inner spaces produce an empty word, which lookup
  // refuses, so words must be separated by single spaces.
  const std::string_view trimmed = trim_unicode_white_space(phrase);
  const auto invalid = [] { return std::unexpected(std::string(kInvalidPhrase)); };

  // Words at single spaces; each is looked up exactly and packed as 11 bits.
  SecretArray<33> packed;
  std::size_t words = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = trimmed.find(' ', start);
    const std::string_view word = trimmed.substr(start, end == std::string_view::npos ? end : end - start);
    const auto index = bip39_word_index(word);
    // The count is checked before packing because a 25th word's bits would start at bit 264, past
    // the 33 bytes.
    if (!index || words == 24) return invalid();
    for (std::size_t b = 0; b < 11; ++b) {
      const std::size_t bit = words * 11 + b;
      // Bits are only ORed in, so this relies on packed starting zeroed.
      if ((*index >> (10 - b)) & 1u) packed[bit / 8] = static_cast<std::uint8_t>(packed[bit / 8] | (0x80u >> (bit % 8)));
    }
    ++words;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (words != 24) return invalid();
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(packed.data(), 32, digest);
  // The last byte must equal the first byte of SHA-256 over the 32 entropy bytes.
  const bool checksum_ok = digest[0] == packed[32];
  secure_wipe(digest, sizeof digest);
  if (!checksum_ok) return invalid();

  SecretKey32 entropy(std::span<const std::uint8_t, 32>(packed.data(), 32));
  packed.wipe();
  // The phrase is rebuilt from the entropy and must equal the trimmed input; the rebuilt bytes are
  // what the seed is stretched from.
  const SecretBytes canonical = bip39_mnemonic_from_entropy(entropy.span());
  entropy.wipe();
  if (canonical.view() != trimmed) return invalid();

  static constexpr char kSalt[] = "mnemonic";
  SecretArray<64> seed;
  // BIP-39 seed: salt mnemonic with no passphrase, 2048 iterations of HMAC-SHA512, 64 bytes.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(canonical.data()), static_cast<int>(canonical.size()),
                        reinterpret_cast<const unsigned char*>(kSalt), sizeof kSalt - 1, 2048, EVP_sha512(), 64,
                        seed.data()) != 1)
    return std::unexpected(std::string(kCryptographicError));
  return bip32_derive_path(seed.span(), kAccountPath);
}

}  // namespace corvane::keystore
