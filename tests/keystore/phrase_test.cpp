/*
 * Tests the English word list, phrase generation from 32 bytes of entropy, key recovery from a
 * phrase, and path derivation. address_of_phrase runs a phrase through key_from_phrase and
 * signer::checksum_address. When the phrase is refused it returns the error text instead, so one
 * string comparison covers both outcomes. Fixed entropy patterns and the shared zero-entropy
 * phrase link phrase text, key and address. Every refusal case expects the same single message.
 */
#include "keystore/phrase.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>

#include "common/hex.hpp"
#include "fixtures.hpp"
#include "signer/signer.hpp"

namespace corvane::keystore {
namespace {

// On refusal the error text stands in for the address, so a test comparing against an address
// fails and shows the reason.
std::string address_of_phrase(std::string_view phrase) {
  auto key = key_from_phrase(phrase);
  if (!key) return key.error();
  // The address is taken with value(), with no branch for an error.
  return signer::checksum_address(key->span()).value();
}

TEST(WordList, IsTheStandardEnglishList) {
  const std::string_view text = bip39_english_text();
  std::array<std::uint8_t, 32> digest{};
  // Hashing the compiled text pins its exact bytes, separators included.
  SHA256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest.data());
  EXPECT_EQ(hex_encode_lower(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  // The compiled-in text must also equal the data file byte for byte. CORVANE_SOURCE_ROOT is a
  // macro that gives the source tree root.
  std::ifstream in(std::string(CORVANE_SOURCE_ROOT) + "/src/keystore/data/bip39-english.txt", std::ios::binary);
  std::ostringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), text) << "the compiled list is the committed data file";

  EXPECT_EQ(bip39_word(0), "abandon");
  EXPECT_EQ(bip39_word(2047), "zoo");
  // Round trip over all 2048 indices. Each word must map back to its own index, which also shows
  // that no word appears twice. ASSERT stops at the first break instead of reporting up to 2048
  // failures.
  for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(bip39_word_index(bip39_word(i)), i);
  // Lookup is exact: a different case, a prefix, an extension or surrounding spaces all miss.
  for (std::string_view miss : {"", "Abandon", "aband", "abandonx", "zoo ", " zoo", "zzz"})
    EXPECT_FALSE(bip39_word_index(miss).has_value()) << miss;
}

TEST(Phrase, FromEntropy) {
  struct Case {
    std::uint8_t fill;
    std::string phrase;
  };
  const Case cases[] = {
      {0x00, testing::zero_entropy_phrase()},
      {0x7f, "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
             "legal winner thank year wave sausage worth title"},
      {0x80, "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
             "acoustic avoid letter advice cage absurd amount doctor acoustic bless"},
      {0xff, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> entropy;
    // Every byte gets the same value. 0x00, 0x7f, 0x80 and 0xff give all-zero, high-bit-clear,
    // high-bit-set and all-ones entropy.
    entropy.fill(c.fill);
    EXPECT_EQ(bip39_mnemonic_from_entropy(entropy).view(), c.phrase);
    // Each generated phrase must also be accepted back, so its final checksum word has to be
    // consistent.
    EXPECT_TRUE(key_from_phrase(c.phrase).has_value()) << c.phrase;
  }
}

TEST(Phrase, ZeroEntropyVector) {
  EXPECT_EQ(address_of_phrase(testing::zero_entropy_phrase()), testing::kZeroEntropyAddress);
}

TEST(Phrase, SurroundingWhiteSpaceIsAllowed) {
  const std::string p = testing::zero_entropy_phrase();
  // Leading and trailing white space is stripped before the words are read, including the
  // multibyte sequences at the ends of the last variant.
  for (const std::string& variant : {"  " + p, p + " \t", "\n" + p + "\r\n", "\xe3\x80\x80" + p + "\xc2\xa0"})
    EXPECT_EQ(address_of_phrase(variant), testing::kZeroEntropyAddress) << variant;
}

TEST(Phrase, Refusals) {
  const std::string p = testing::zero_entropy_phrase();
  // Only the first separator changes, so one bad gap sits in an otherwise valid phrase.
  auto replace_first_space = [&p](std::string_view with) {
    std::string s = p;
    s.replace(s.find(' '), 1, with);
    return s;
  };
  std::string capital = p;
  capital[0] = 'A';
  // Counts of 12, 23 and 25 words are all refused. The 12-word phrase is refused even though it is
  // valid, so only 24 words pass.
  std::string words12, words23, words25;
  for (int i = 0; i < 11; ++i) words12 += "abandon ";
  words12 += "about";  // a valid 12-word phrase
  for (int i = 0; i < 22; ++i) words23 += "abandon ";
  words23 += "abandon";
  words25 = p + " abandon";
  // Twenty-four "abandon" words differ from the valid phrase only in the last word, so only the
  // checksum fails.
  std::string bad_checksum;
  for (int i = 0; i < 23; ++i) bad_checksum += "abandon ";
  bad_checksum += "abandon";
  // Every refusal gives the same message, which does not say which rule failed. The last two cases
  // are a wrong final word and a single word.
  const std::string cases[] = {
      "", "   ", "\t\n", replace_first_space("  "), replace_first_space("\t"), replace_first_space("\n"), capital,
      words12, words23, words25, bad_checksum,
      p.substr(0, p.size() - 3) + "ability", "abandon"};
  for (const auto& c : cases) {
    auto r = key_from_phrase(c);
    ASSERT_FALSE(r.has_value()) << c;
    EXPECT_EQ(r.error(), "that recovery phrase is not valid") << c;
  }
}

TEST(Phrase, SamePhraseSameKey) {
  std::array<std::uint8_t, 32> entropy{};
  // i * 37 + 11 wraps modulo 256 and gives varied byte values.
  for (std::size_t i = 0; i < entropy.size(); ++i) entropy[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const SecretBytes phrase = bip39_mnemonic_from_entropy(entropy);
  auto a = key_from_phrase(phrase.view());
  auto b = key_from_phrase(phrase.view());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::equal(a->span().begin(), a->span().end(), b->span().begin()));
}

TEST(Bip32, PathParsing) {
  std::array<std::uint8_t, 64> seed{};
  seed[0] = 1;
  // Refused paths: empty, trailing slash, no leading m, a non-numeric part, a doubled hardened
  // mark, 2147483648 (2^31), and an empty segment.
  for (std::string_view bad : {"", "m/", "x/0", "m/a", "m/0''", "m/2147483648", "m//0"})
    EXPECT_FALSE(bip32_derive_path(seed, bad).has_value()) << bad;
  // "m" alone yields the master key, and the account path must give a different key.
  auto master = bip32_derive_path(seed, "m");
  auto account = bip32_derive_path(seed, kAccountPath);
  ASSERT_TRUE(master && account);
  EXPECT_FALSE(std::equal(master->span().begin(), master->span().end(), account->span().begin()));
}

}  // namespace
}  // namespace corvane::keystore
