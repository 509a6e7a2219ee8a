/*
 * Checks that each result record of the wallet library encodes to one exact JSON text, byte for
 * byte, by comparing encoder output with literal strings. The WalletState cases cover empty and
 * filled accounts, escaping of quotes, backslashes, newlines and control bytes, non-ASCII names
 * passed through unchanged, and each store access value with its optional error. The signer,
 * secret and plain encoders are checked the same way.
 */
#include <gtest/gtest.h>

#include "lib/results.hpp"

namespace corvane::lib {
namespace {

constexpr const char* kAddr = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";

TEST(Encodings, WalletState) {
  // Each case pairs a state with the only text it may produce. Key order is part of that text, so
  // an encoder that reorders keys fails. The fifth case gives a seventh initializer, seen as
  // legacy_key_locked true; the others give six and encode it as false.
  const struct {
    WalletState state;
    std::string json;
  } cases[] = {
      {{}, R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})"},
      {{{"main", "spare"}, "main", kAddr, true, keystore::StoreAccess::readable, std::nullopt},
       std::string(R"({"accounts":["main","spare"],"unlocked":"main","address":")") + kAddr +
           R"(","legacy_key_present":true,"legacy_key_locked":false,"store":"readable","store_error":null})"},
      {{{"q\"uote", "back\\slash", "new\nline", std::string("\x01", 1), "Zoë"}, " spaced ", kAddr, false,
        keystore::StoreAccess::readable, std::nullopt},
       std::string(R"({"accounts":["q\"uote","back\\slash","new\nline","\u0001","Zoë"],"unlocked":" spaced ",)") +
           R"("address":")" + kAddr + R"(","legacy_key_present":false,"legacy_key_locked":false,"store":"readable","store_error":null})"},
      {{{}, std::nullopt, std::nullopt, false, keystore::StoreAccess::locked, "the keyring is \"locked\""},
       R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":false,"store":"locked",)"
       R"("store_error":"the keyring is \"locked\""})"},
      {{{"main"}, std::nullopt, std::nullopt, false, keystore::StoreAccess::readable, std::nullopt, true},
       R"({"accounts":["main"],"unlocked":null,"address":null,"legacy_key_present":false,"legacy_key_locked":true,)"
       R"("store":"readable","store_error":null})"},
      {{{}, std::nullopt, std::nullopt, true, keystore::StoreAccess::unavailable, "no bus"},
       R"({"accounts":[],"unlocked":null,"address":null,"legacy_key_present":true,"legacy_key_locked":false,"store":"unavailable",)"
       R"("store_error":"no bus"})"},
  };
  for (const auto& c : cases) {
    // The encoder is handed a moved value, so each case is copied and the copy is moved, leaving
    // the const table intact.
    WalletState copy = c.state;
    EXPECT_EQ(encode_wallet_state(std::move(copy)), c.json);
  }
}

TEST(Encodings, SignerRecords) {
  // An empty status writes address as null, not as an empty string.
  EXPECT_EQ(encode_signer_status({}), R"({"exists":false,"address":null})");
  EXPECT_EQ(encode_signer_status({true, kAddr}), std::string(R"({"exists":true,"address":")") + kAddr + "\"}");
  EXPECT_EQ(encode_generated_signer({kAddr}), std::string(R"({"address":")") + kAddr + "\"}");
}

TEST(Encodings, SecretRecords) {
  const std::string phrase = "abandon abandon art";
  // Secret bytes come out as plain JSON strings. The revealed form is a two-element array of kind
  // and text rather than an object.
  EXPECT_EQ(encode_created_account({kAddr, SecretBytes(phrase)}),
            std::string(R"({"address":")") + kAddr + R"(","phrase":"abandon abandon art"})");
  const std::string key = "0x" + std::string(64, 'a');
  EXPECT_EQ(encode_revealed_secret({"key", SecretBytes(key)}), R"(["key",")" + key + R"("])");
  EXPECT_EQ(encode_revealed_secret({"phrase", SecretBytes(phrase)}), R"(["phrase","abandon abandon art"])");
}

TEST(Encodings, PlainForms) {
  EXPECT_EQ(encode_null(), "null");
  // An empty string still encodes as two quotes, and a quote inside text is backslash-escaped.
  EXPECT_EQ(encode_text(""), R"("")");
  EXPECT_EQ(encode_text("a\"b"), R"("a\"b")");
  EXPECT_EQ(encode_optional_text(std::nullopt), "null");
  EXPECT_EQ(encode_optional_text(std::string("k-1")), R"("k-1")");
}

}  // namespace
}  // namespace corvane::lib
