/*
 * Tests seal_secret and open_secret, which encrypt a secret under a password into record text and
 * recover it. sealed_record seals a secret and parses the text into a Keystore, so tests can
 * change single fields and write them back with serialize_keystore before opening. The cases cover
 * field sizes, fresh randomness on each seal, the single "wrong password" answer for any failed
 * authentication, per-field hex decoding errors, and committed golden records that must still open
 * and rewrite byte for byte.
 */
#include "keystore/seal.hpp"

#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "fixtures.hpp"
#include "keystore/record.hpp"

namespace corvane::keystore {
namespace {

// Thirty-two distinct bytes, as long as a raw key.
const std::vector<std::uint8_t> kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Kind and address are fixed. A failed seal is recorded by EXPECT_TRUE, and the text is still used
// afterwards.
Keystore sealed_record(std::span<const std::uint8_t> secret, std::string_view password) {
  auto text = seal_secret(secret, password, "raw", "0xabc");
  EXPECT_TRUE(text.has_value());
  return parse_keystore(*text).value();
}

TEST(Seal, WritesTheRecordFields) {
  auto text = seal_secret(kSecret, "pw", "raw", "0x3p3129C1180R1J07z1x0F7g8012u854713r78m52");
  ASSERT_TRUE(text.has_value());
  // 256 characters, the same length as the compact raw record in the record tests.
  EXPECT_EQ(text->size(), 256u);
  EXPECT_TRUE(text->starts_with("{\"v\":2,"));
  const Keystore r = parse_keystore(*text).value();
  // In hex digits: salt 32 (16 bytes), nonce 24 (12 bytes), and ciphertext 96 (48 bytes, the 32
  // secret bytes plus a 16-byte tag).
  EXPECT_EQ(r.salt.size(), 32u);
  EXPECT_EQ(r.nonce.size(), 24u);
  EXPECT_EQ(r.ct.size(), 96u);
  EXPECT_EQ(r.kind, "raw");
  // Decoding and re-encoding in lowercase must reproduce the text, so the ciphertext is written in
  // lowercase.
  EXPECT_EQ(hex_encode_lower(hex_decode(r.ct).value()), r.ct) << "lowercase hex";

  // An empty secret can be sealed and opens to empty plaintext.
  const Keystore empty = sealed_record({}, "pw");
  EXPECT_EQ(empty.ct.size(), 32u) << "the tag alone";
  auto opened = open_secret(serialize_keystore(empty), "pw");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->plaintext.empty());
}

TEST(Seal, FreshSaltAndNonceEachTime) {
  const Keystore a = sealed_record(kSecret, "same password");
  const Keystore b = sealed_record(kSecret, "same password");
  // Two seals of the same secret and password differ in salt, nonce and ciphertext, yet both open.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ct, b.ct);
  for (const auto& r : {a, b}) {
    auto opened = open_secret(serialize_keystore(r), "same password");
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(kSecret.begin(), kSecret.end(), opened->plaintext.span().begin(), opened->plaintext.span().end()));
    EXPECT_EQ(opened->kind, "raw");
  }
}

TEST(Open, WrongPasswordAndAlteredBytes) {
  const Keystore r = sealed_record(kSecret, "right password");
  EXPECT_EQ(open_secret(serialize_keystore(r), "wrong password!").error(), "wrong password");
  EXPECT_EQ(open_secret(serialize_keystore(r), "").error(), "wrong password");
  // Advances the hex digit at 2 * byte (the high nibble of that byte) by one, modulo 16, so f
  // becomes 0. It expects lowercase digits.
  auto flip = [](std::string hex, std::size_t byte) {
    const char digits[] = "0123456789abcdef";
    const char c = hex[2 * byte];
    hex[2 * byte] = digits[(std::string_view(digits).find(c) + 1) % 16];
    return hex;
  };
  Keystore salt = r, nonce = r, ct_first = r, ct_tag = r;
  salt.salt = flip(r.salt, 0);
  // Nonce byte 11 is its last byte. Ciphertext byte 0 is the first, and byte 47 is the last byte
  // of the tag.
  nonce.nonce = flip(r.nonce, 11);
  ct_first.ct = flip(r.ct, 0);
  ct_tag.ct = flip(r.ct, 47);
  // Every alteration, including a changed salt that derives a different key, gives the same answer
  // as a wrong password.
  for (const auto& altered : {salt, nonce, ct_first, ct_tag})
    EXPECT_EQ(open_secret(serialize_keystore(altered), "right password").error(), "wrong password");
}

TEST(Open, FieldTexts) {
  const Keystore good = sealed_record(kSecret, "pw");
  // Builds record text from good with salt, nonce and ciphertext replaced.
  auto with = [&good](std::string salt, std::string nonce, std::string ct) {
    Keystore r = good;
    r.salt = std::move(salt);
    r.nonce = std::move(nonce);
    r.ct = std::move(ct);
    return serialize_keystore(r);
  };
  struct Case {
    std::string record;
    std::string error;
  };
  // Hex errors use the decoder's messages with 0-based positions. After "0x" the x sits at
  // position 1, and the g follows the 96 digits of ciphertext. An empty or 15-byte ciphertext is
  // not a length error: opening fails as "wrong password". Only a nonce of a length other than 12
  // bytes has its own message.
  const Case cases[] = {
      {with("abc", good.nonce, good.ct), "Odd number of digits"},
      {with("0x" + good.salt, good.nonce, good.ct), "Invalid character 'x' at position 1"},
      {with(good.salt, good.nonce + "0", good.ct), "Odd number of digits"},
      {with(good.salt, good.nonce, good.ct + "g0"), "Invalid character 'g' at position 96"},
      // Field order: the salt's fault is reported before the ciphertext's.
      {with("zz", good.nonce, "abc"), "Invalid character 'z' at position 0"},
      {with(good.salt, good.nonce, ""), "wrong password"},
      {with(good.salt, good.nonce, std::string(30, 'a')), "wrong password"},
      {with(good.salt, good.nonce.substr(2), good.ct), "the stored nonce is not 12 bytes"},
      {with(good.salt, good.nonce + "00", good.ct), "the stored nonce is not 12 bytes"},
      {"{}", "missing field `v` at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_secret(c.record, "pw").error(), c.error) << c.record;
}

TEST(Open, AcceptsWhatTheReaderAccepts) {
  Keystore r = sealed_record(kSecret, "pw");
  // Uppercase hex still decodes. Changing v, kind and address does not stop opening, and kind is
  // passed back as stored.
  for (auto& ch : r.ct) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  r.v = 0;
  r.kind = "something else";
  r.address = "";
  auto opened = open_secret(serialize_keystore(r), "pw");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->kind, "something else");
  EXPECT_EQ(opened->plaintext.size(), kSecret.size());

  // A salt of any length is used as it decodes, the empty one included.
  for (std::string salt : {std::string(), std::string("00"), std::string(64, 'f')}) {
    Keystore s = sealed_record(kSecret, "pw");
    s.salt = salt;
    EXPECT_EQ(open_secret(serialize_keystore(s), "pw").error(), "wrong password") << "decrypted under another key";
  }
}

// Records sealed once and committed: a change of format or derivation fails here.
TEST(GoldenRecord, OpensInEveryRun) {
  const std::string mnemonic = testing::read_data_file("golden-mnemonic.json");
  const std::string raw = testing::read_data_file("golden-raw.json");
  // Checking sizes first pins the exact committed files before they are opened.
  ASSERT_EQ(mnemonic.size(), 571u);
  ASSERT_EQ(raw.size(), 256u);

  auto phrase = open_secret(mnemonic, testing::kGoldenPassword);
  ASSERT_TRUE(phrase.has_value()) << phrase.error();
  EXPECT_EQ(phrase->kind, "mnemonic");
  EXPECT_EQ(phrase->plaintext.view(), testing::zero_entropy_phrase());
  EXPECT_EQ(parse_keystore(mnemonic)->address, testing::kZeroEntropyAddress);

  auto key = open_secret(raw, testing::kGoldenPassword);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->kind, "raw");
  EXPECT_EQ(hex_encode_lower(key->plaintext.span()), testing::kRawKeyHex);
  // A single trailing space in the password is enough to fail.
  EXPECT_EQ(open_secret(raw, "golden record password ").error(), "wrong password");

  // Writing the parsed record again gives the stored text byte for byte.
  EXPECT_EQ(serialize_keystore(parse_keystore(raw).value()), raw);
  EXPECT_EQ(serialize_keystore(parse_keystore(mnemonic).value()), mnemonic);
}

}  // namespace
}  // namespace corvane::keystore
