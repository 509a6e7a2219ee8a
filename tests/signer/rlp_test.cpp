/*
 * Checks the RLP encoder against hand-built hex expectations. minimal_be_bytes turns a number into
 * big-endian bytes without leading zeros, rlp_encode_bytes puts a header in front of a byte
 * string, and strip_leading_zeros32 trims a 32-byte scalar. rlp_encode_transaction lists the six
 * transaction fields, then appends three items that the caller has already encoded. Results are
 * compared as lowercase hex through hex_of, so a mismatch shows the exact bytes, and the last test
 * hashes one encoded list with keccak256.
 */
#include "signer/rlp.hpp"

#include <gtest/gtest.h>

#include <string>

#include "signer/keccak.hpp"
#include "signer_test_util.hpp"

namespace corvane::signer {
namespace {

using testing::bytes_of;
using testing::eip155_example;
using testing::hex_of;
using testing::repeat;

// Widened to u128 so that kMax64 + 1 does not wrap: it becomes 2^64, which needs nine bytes, 01
// followed by eight 00.
constexpr u128 kMax64 = ~std::uint64_t{0};
constexpr u128 kMax128 = ~u128{0};

// Zero gives no bytes at all, not a single 00 byte, and that is why the RLP item for zero is 80.
TEST(Rlp, MinimalBigEndianBytes) {
  const struct {
    u128 value;
    std::string bytes;
  } cases[] = {
      {0, ""},
      {1, "01"},
      {0x100, "0100"},
      {0x0102030405060708ULL, "0102030405060708"},
      {kMax64, repeat("ff", 8)},
      {kMax64 + 1, "01" + repeat("00", 8)},
      {kMax128, repeat("ff", 16)},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(minimal_be_bytes(c.value)), c.bytes) << c.bytes;
}

// Traced: a single byte below 0x80 is its own item, so 0x7F gives 7f. 0x80 needs the header 0x80 +
// length 1 = 81, and 2^128 - 1 is 16 bytes, so its header is 0x80 + 16 = 90.
TEST(Rlp, ScalarItems) {
  const struct {
    u128 value;
    std::string item;
  } cases[] = {
      {0, "80"},
      {1, "01"},
      {0x7F, "7f"},
      {0x80, "8180"},
      {0xFF, "81ff"},
      {0x100, "820100"},
      {kMax64, "88" + repeat("ff", 8)},
      {kMax128, "90" + repeat("ff", 16)},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(rlp_encode_bytes(minimal_be_bytes(c.value))), c.item) << c.item;
}

// Strings of up to 55 bytes take the header 0x80 + length, so 55 gives b7. From 56 on, the header
// is 0xB7 + the count of length bytes, followed by the length itself: 56 gives b8 38, 256 gives b9
// 0100 and 65536 gives ba 010000.
TEST(Rlp, StringItems) {
  const struct {
    const char* name;
    std::string payload;  // hex
    std::string header;   // hex; the payload follows it unless `alone`
    bool alone;
  } cases[] = {
      {"empty", "", "80", false},
      {"byte 00 stands for itself", "00", "00", true},
      {"byte 7f stands for itself", "7f", "7f", true},
      {"byte 80", "80", "81", false},
      {"two bytes", "0001", "82", false},
      {"55 bytes", repeat("aa", 55), "b7", false},
      {"56 bytes", repeat("aa", 56), "b838", false},
      {"255 bytes", repeat("aa", 255), "b8ff", false},
      {"256 bytes", repeat("aa", 256), "b90100", false},
      {"65536 bytes", repeat("01", 65536), "ba010000", false},
  };
  for (const auto& c : cases) {
    // For bytes that stand for themselves, the header column already is the whole encoding, so the
    // payload is not appended a second time.
    const std::string expected = c.alone ? c.header : c.header + c.payload;
    EXPECT_EQ(hex_of(rlp_encode_bytes(bytes_of(c.payload))), expected) << c.name;
  }
}

// Only leading zero bytes go, and zeros after the first nonzero byte stay. An all-zero input
// yields the empty string.
TEST(Rlp, StripLeadingZeros32) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"all zero", repeat("00", 32), ""},
      {"two zeros", "0000" + std::string("01") + repeat("ab", 29), "01" + repeat("ab", 29)},
      {"no zero", "80" + repeat("00", 31), "80" + repeat("00", 31)},
      {"only last", repeat("00", 31) + "01", "01"},
      {"inner zeros kept", "00ff00" + repeat("00", 29), "ff00" + repeat("00", 29)},
  };
  for (const auto& c : cases) {
    const auto in = bytes_of(c.in);
    // Guards the fixed-extent span below, which would read past the end of a shorter vector.
    ASSERT_EQ(in.size(), 32u) << c.name;
    EXPECT_EQ(hex_of(strip_leading_zeros32(std::span<const std::uint8_t, 32>(in.data(), 32))), c.out) << c.name;
  }
  EXPECT_EQ(hex_of(rlp_encode_bytes(strip_leading_zeros32(std::array<std::uint8_t, 32>{}))), "80");
}

// Zero fields encode as 80 and the recipient always as 94 plus its 20 bytes. The all-zero list
// therefore holds 3 + 21 + 1 + 1 + 3 = 29 bytes, and its header is c0 + 29 = dd. With 300 data
// bytes the maximal case totals 379 = 0x17b, so it gets the header f9 017b.
TEST(Rlp, TransactionLists) {
  LegacyTransaction zero;
  LegacyTransaction leading_zero_to;
  leading_zero_to.to = {0, 0, 0, 0x12};
  // Payload = 28 + the data item: 26 data bytes bring it to 55 (short header F7), 27 to 56.
  LegacyTransaction data26, data27, data1, data00;
  data26.data.assign(26, 0xaa);
  data27.data.assign(27, 0xaa);
  data1.data = {0x7f};
  data00.data = {0x00};
  LegacyTransaction max;
  max.nonce = ~std::uint64_t{0};
  max.gas_price = kMax128;
  max.gas_limit = ~std::uint64_t{0};
  max.to.fill(0xff);
  max.value = kMax128;
  max.data.assign(300, 0x01);

  const std::string zero_to = "94" + repeat("00", 20);
  const struct {
    const char* name;
    const LegacyTransaction& tx;
    std::string items;  // item7, item8, item9
    std::string encoded;
  } cases[] = {
      {"all zero", zero, "808080", "dd808080" + zero_to + "8080808080"},
      {"eip-155 preimage", eip155_example(), "018080",
       "ec" "09" "8504a817c800" "825208" "94" + repeat("35", 20) + "880de0b6b3a7640000" "80" "01" "80" "80"},
      {"recipient keeps its leading zeros", leading_zero_to, "808080",
       "dd808080" "9400000012" + repeat("00", 16) + "8080808080"},
      {"payload 55", data26, "808080", "f7808080" + zero_to + "80" "9a" + repeat("aa", 26) + "808080"},
      {"payload 56", data27, "808080", "f838808080" + zero_to + "80" "9b" + repeat("aa", 27) + "808080"},
      {"one data byte below 80", data1, "808080", "dd808080" + zero_to + "80" "7f" "808080"},
      {"data byte 00 is not a scalar", data00, "808080", "dd808080" + zero_to + "80" "00" "808080"},
      {"maximal fields", max, "808080",
       "f9017b" "88" + repeat("ff", 8) + "90" + repeat("ff", 16) + "88" + repeat("ff", 8) + "94" + repeat("ff", 20) +
           "90" + repeat("ff", 16) + "b9012c" + repeat("01", 300) + "808080"},
  };
  // Each items string holds three one-byte items, which are split into separate Bytes for item7,
  // item8 and item9.
  for (const auto& c : cases) {
    const auto items = bytes_of(c.items);
    const Bytes encoded = rlp_encode_transaction(c.tx, Bytes{items[0]}, Bytes{items[1]}, Bytes{items[2]});
    EXPECT_EQ(hex_of(encoded), c.encoded) << c.name;
  }
}

// The trailing items are not checked or re-encoded, so malformed or oversized items still land
// verbatim at the end of the list.
TEST(Rlp, TrailingItemsAreCopiedAsTheyAre) {
  const Bytes item7 = bytes_of("8201" "35");
  const Bytes item8 = bytes_of("a0" + repeat("11", 32));
  const Bytes item9 = bytes_of("9f" + repeat("22", 31));
  const Bytes encoded = rlp_encode_transaction(LegacyTransaction{}, item7, item8, item9);
  const std::string tail = hex_of(item7) + hex_of(item8) + hex_of(item9);
  const std::string hex = hex_of(encoded);
  EXPECT_EQ(hex.substr(hex.size() - tail.size()), tail);
  EXPECT_EQ(hex.substr(0, 4), "f85e");  // 26 + 3 + 33 + 32 = 94 > 55: the long list header
}

// The preimage ends in the items 01, 80, 80: the chain id, then empty placeholders for r and s.
TEST(Rlp, Eip155SigningHash) {
  const Bytes preimage = rlp_encode_transaction(eip155_example(), Bytes{0x01}, Bytes{0x80}, Bytes{0x80});
  EXPECT_EQ(hex_of(keccak256(preimage)), "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
}

}  // namespace
}  // namespace corvane::signer
