// The client layer's rules, on whichever store is installed (see test_store.hpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/credstore/credstore.hpp"
#include "test_store.hpp"

namespace corvane::credstore {
namespace {

using testing::TestStore;

// Installs a fresh store before each test and opens entries under kServiceName. The helpers open
// the entry anew on every call, so each read or write goes through open_entry again.
class Credstore : public ::testing::Test {
 protected:
  void SetUp() override { store_ = TestStore::install(); }

  // A failed open records a test failure and returns a default Entry, so the caller still gets a
  // value instead of the test stopping here.
  Entry open(std::string_view name) {
    auto e = open_entry(kServiceName, name);
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().text);
    return e ? *e : Entry{};
  }
  Outcome<std::string> read(std::string_view name) { return read_entry(open(name)); }
  Outcome<void> write(std::string_view name, std::string_view text) { return write_entry(open(name), text); }

  // Gives access to the memory backend, or null on the real store, for the tests that inspect
  // stored bytes or inject faults.
  TestStore store_;
};

TEST_F(Credstore, NeverWrittenReadsAsNoEntry) {
  auto r = read("apikey-never-written");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::no_entry);
  // Even a no_entry failure must carry a non-empty text.
  EXPECT_FALSE(r.error().text.empty());
}

TEST_F(Credstore, WriteCreatesThenReplaces) {
  ASSERT_TRUE(write("apikey-a", "first").has_value());
  EXPECT_EQ(read("apikey-a").value(), "first");
  ASSERT_TRUE(write("apikey-a", "second").has_value());
  EXPECT_EQ(read("apikey-a").value(), "second");
  ASSERT_TRUE(write("apikey-a", "second").has_value());  // the same value again
  EXPECT_EQ(read("apikey-a").value(), "second");
}

TEST_F(Credstore, RemoveDeletesOnlyItsEntry) {
  ASSERT_TRUE(write("owner-signer", "old key").has_value());
  ASSERT_TRUE(write("owner-signer2", "kept").has_value());
  ASSERT_TRUE(remove_entry(open("owner-signer")).has_value());
  EXPECT_EQ(read("owner-signer").error().kind, FailureKind::no_entry);
  EXPECT_EQ(read("owner-signer2").value(), "kept");
  EXPECT_TRUE(remove_entry(open("owner-signer")).has_value()) << "an absent entry is no failure";
  // Removing leaves the name free to be written again.
  ASSERT_TRUE(write("owner-signer", "again").has_value());
  EXPECT_EQ(read("owner-signer").value(), "again");
}

TEST_F(Credstore, TextsRoundTrip) {
  // Each text goes to its own entry, so one case cannot read another's value. The text with a NUL
  // is built with an explicit length of 10 because the literal alone would end at the NUL.
  const std::string cases[] = {
      "",                                   // empty text: zero bytes, not absent
      "plain ascii",
      "caf\xc3\xa9 \xe2\x82\xac",           // two- and three-byte characters
      "clef \xf0\x9d\x84\x9e smile \xf0\x9f\x98\x80",  // outside the BMP: surrogate pairs
      std::string("nul\0inside", 10),
      "\"quotes\" and \\backslash\\\n",
  };
  int n = 0;
  for (const auto& text : cases) {
    const std::string name = "apikey-roundtrip-" + std::to_string(n++);
    ASSERT_TRUE(write(name, text).has_value()) << name;
    auto back = read(name);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().text;
    EXPECT_EQ(*back, text) << name;
  }
}

TEST_F(Credstore, StoredFormIsUtf16le) {
  // Only the memory backend exposes the raw stored bytes, so the test is skipped on the Secret
  // Service.
  CORVANE_MEMORY_STORE_ONLY(store_);
  ASSERT_TRUE(write("apikey-form", "A\xc3\xa9\xf0\x9d\x84\x9e").has_value());  // A, é, U+1D11E
  // Each code unit is two bytes, low byte first. The first two characters take one unit each and
  // the last takes two, so four units make eight bytes.
  const std::vector<std::uint8_t> expected = {0x41, 0x00, 0xe9, 0x00, 0x34, 0xd8, 0x1e, 0xdd};
  EXPECT_EQ(store_.memory()->stored("apikey-form"), expected);
  ASSERT_TRUE(write("apikey-empty", "").has_value());
  // An empty value is stored as zero bytes, not left absent.
  EXPECT_EQ(store_.memory()->stored("apikey-empty"), std::vector<std::uint8_t>{});
  // The stored target is the entry name, a dot and the service name.
  EXPECT_EQ(store_.memory()->stored_target("apikey-form"), "apikey-form.corvane-wallet");
}

TEST_F(Credstore, IndexTargetName) {
  CORVANE_MEMORY_STORE_ONLY(store_);
  // The key keeps service and entry apart and also joins them as the target "entry.service".
  auto e = open_entry(kServiceName, "accounts-index");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->key.target, "accounts-index.corvane-wallet");
  EXPECT_EQ(e->key.entry, "accounts-index");
  EXPECT_EQ(e->key.service, "corvane-wallet");
}

TEST_F(Credstore, ValueLimitInCodeUnits) {
  struct Case {
    std::string text;
    bool fits;
  };
  const std::string astral = "\xf0\x9f\x98\x80";  // two code units
  // The limit counts UTF-16 code units, not bytes. 1278 letters plus one two-unit character are
  // 1280 units and fit, and one more letter makes 1281. The last case is 3840 bytes of UTF-8 but
  // only 1280 units, because each three-byte character is one unit.
  Case cases[] = {
      {std::string(1280, 'x'), true},
      {std::string(1281, 'x'), false},
      {std::string(1278, 'x') + astral, true},
      {std::string(1279, 'x') + astral, false},
      {[] { std::string s; for (int i = 0; i < 1280; ++i) s += "\xe2\x82\xac"; return s; }(), true},  // 3840 bytes
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "apikey-limit-" + std::to_string(n++);
    // Takes the backend's write count before the attempt so that a refused value can be shown
    // never to reach the store. The real store has no counter, so there this stays 0.
    const std::size_t writes_before = store_.memory() ? store_.memory()->writes() : 0;
    auto w = write(name, c.text);
    EXPECT_EQ(w.has_value(), c.fits) << name;
    if (c.fits) continue;
    EXPECT_EQ(w.error().kind, FailureKind::too_long);
    EXPECT_EQ(w.error().text, "the value is too long: at most 1280 UTF-16 code units");
    // A refused write leaves no entry behind.
    EXPECT_EQ(read(name).error().kind, FailureKind::no_entry) << "nothing is written";
    if (store_.memory()) {
      EXPECT_EQ(store_.memory()->writes(), writes_before) << "the store is not called";
    }
  }
}

TEST_F(Credstore, EntryNameLimitOnOpenReadAndWrite) {
  // 506 'k's after the 7-byte prefix give 513 bytes, the longest name open_entry accepts.
  const std::string longest = "apikey-" + std::string(506, 'k');  // 513 bytes
  EXPECT_TRUE(open_entry(kServiceName, longest).has_value());
  ASSERT_TRUE(write(longest, "v").has_value());
  EXPECT_EQ(read(longest).value(), "v");

  const std::string too_long = longest + "k";  // 514 bytes
  auto e = open_entry(kServiceName, too_long);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, FailureKind::too_long);
  EXPECT_EQ(e.error().text, "the entry name is too long: at most 513 bytes of UTF-8");
  // Counted in bytes: 257 two-byte characters are 514 bytes.
  std::string wide;
  for (int i = 0; i < 257; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(open_entry(kServiceName, wide).error().kind, FailureKind::too_long);
  // Dropping one two-byte character leaves 512 bytes, within the limit.
  EXPECT_TRUE(open_entry(kServiceName, wide.substr(2)).has_value());
}

TEST_F(Credstore, NamesAreExact) {
  // Names are compared exactly as given: a blank or a capital letter makes a different entry.
  ASSERT_TRUE(write("account- bob", "with blank").has_value());
  ASSERT_TRUE(write("account-bob", "without").has_value());
  ASSERT_TRUE(write("account-Bob", "capital").has_value());
  EXPECT_EQ(read("account- bob").value(), "with blank");
  EXPECT_EQ(read("account-bob").value(), "without");
  EXPECT_EQ(read("account-Bob").value(), "capital");
}

TEST_F(Credstore, NamesTheStoreCannotHoldAreRefused) {
  // A name holding a NUL byte (length 10 given explicitly) or a byte that is not valid UTF-8 is
  // refused as invalid_attribute when the entry is opened.
  for (std::string_view name : {std::string_view("apikey-a\0b", 10), std::string_view("apikey-\xff")}) {
    auto e = open_entry(kServiceName, name);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().kind, FailureKind::invalid_attribute);
  }
}

TEST_F(Credstore, ValueThatIsNotUtf8IsRefused) {
  // The value ends in the lead byte of a two-byte UTF-8 sequence with nothing after it, so it is
  // not valid UTF-8.
  auto w = write("apikey-bad", "ok\xc3");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, FailureKind::bad_encoding);
}

TEST_F(Credstore, UndecodableStoredValueIsBadEncoding) {
  // seed_undecodable stores bytes that the installed backend cannot decode, so the read must
  // report bad_encoding with "not valid" in its text.
  store_.seed_undecodable("apikey-garbled");
  auto r = read("apikey-garbled");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, FailureKind::bad_encoding);
  EXPECT_NE(r.error().text.find("not valid"), std::string::npos) << r.error().text;
}

// A keyring whose unlock is refused (no prompt can be shown, or it is dismissed) keeps its
// entries: reading or removing one fails for want of access, never as if it were not there.
TEST_F(Credstore, EntryOfALockedKeyringIsNoAccessNotAbsent) {
  CORVANE_SECRET_SERVICE_ONLY(store_);
  // The helper stores the entry in a keyring of its own, locks it, and deletes the keyring at the
  // end of the test.
  testing::LockedKeyring locked("apikey-locked", "kept");
  auto r = read("apikey-locked");
  ASSERT_FALSE(r.has_value()) << "read as " << *r;
  EXPECT_EQ(r.error().kind, FailureKind::locked) << r.error().text;
  EXPECT_EQ(r.error().text, "no access to the Secret Service: the keyring holding the entry is locked");
  auto removed = remove_entry(open("apikey-locked"));
  ASSERT_FALSE(removed.has_value()) << "the locked entry was reported removed";
  EXPECT_EQ(removed.error().kind, FailureKind::locked) << removed.error().text;
  // A name held by no keyring still reads as no_entry, so locked is reported only for an entry
  // that exists.
  EXPECT_EQ(read("apikey-elsewhere").error().kind, FailureKind::no_entry) << "an entry of no keyring is absent";
}

// The default keyring changes under stored entries: an entry stays one item where it lives,
// and only a new entry goes to the new default.
TEST_F(Credstore, WriteReplacesTheEntryWhereItLives) {
  CORVANE_SECRET_SERVICE_ONLY(store_);
  ASSERT_TRUE(write("apikey-a", "first").has_value());
  testing::SecondKeyring other;
  other.make_default();
  // With the default moved to the second keyring, rewriting apikey-a must replace its item in
  // login rather than add one to the new default. The new apikey-b lands in the new default.
  ASSERT_TRUE(write("apikey-a", "second").has_value());
  ASSERT_TRUE(write("apikey-b", "new").has_value());
  EXPECT_EQ(testing::keyrings_holding("apikey-a"), std::vector<std::string>{testing::login_keyring()});
  EXPECT_EQ(testing::keyrings_holding("apikey-b"), std::vector<std::string>{other.path()});
  EXPECT_EQ(read("apikey-a").value(), "second");
  EXPECT_EQ(read("apikey-b").value(), "new");
}

// A newer copy in a locked keyring beside an older readable one: neither a read nor a write
// passes it by, and once it is unlocked it answers; a write then leaves one copy.
TEST_F(Credstore, ALockedCopyIsNeverPassedOver) {
  CORVANE_SECRET_SERVICE_ONLY(store_);
  testing::store_in_login("apikey-a", "older");
  // Waits for the next wall-clock second, so "newer" is stored with a later time than "older"
  // instead of possibly sharing its second.
  testing::next_second();
  testing::SecondKeyring other;
  other.store("apikey-a", "newer");
  // The newer copy becomes unreadable, and the read must not fall back to the older readable copy
  // in login.
  other.lock();
  auto r = read("apikey-a");
  ASSERT_FALSE(r.has_value()) << "read the older copy: " << *r;
  EXPECT_EQ(r.error().kind, FailureKind::locked) << r.error().text;
  auto w = write("apikey-a", "written");
  ASSERT_FALSE(w.has_value()) << "wrote beside the locked copy";
  EXPECT_EQ(w.error().kind, FailureKind::locked) << w.error().text;
  other.unlock();
  EXPECT_EQ(read("apikey-a").value(), "newer");
  // read_entry_copies returns the value of every copy in age order.
  auto copies = read_entry_copies(open("apikey-a"));
  EXPECT_EQ(copies.value(), (std::vector<std::string>{"older", "newer"})) << "oldest first";
  ASSERT_TRUE(write("apikey-a", "written").has_value());
  // The successful write leaves a single item, in the keyring of the newest copy; the older one in
  // login is gone.
  EXPECT_EQ(testing::keyrings_holding("apikey-a"), std::vector<std::string>{other.path()}) << "where it was written last";
  EXPECT_EQ(read("apikey-a").value(), "written");
}

TEST_F(Credstore, StoredUtf16Faults) {
  CORVANE_MEMORY_STORE_ONLY(store_);
  // None of these byte sequences decodes as UTF-16LE, and each must fail with the same fixed text.
  const std::vector<std::uint8_t> cases[] = {
      {0x41},                          // one byte
      {0x41, 0x00, 0x42},              // odd length
      {0x3d, 0xd8},                    // high surrogate at the end
      {0x3d, 0xd8, 0x41, 0x00},        // high surrogate then a letter
      {0x00, 0xde, 0x41, 0x00},        // low surrogate alone
      {0x3d, 0xd8, 0x3d, 0xd8},        // two high surrogates
  };
  int n = 0;
  for (const auto& bytes : cases) {
    const std::string name = "apikey-utf16-" + std::to_string(n++);
    store_.memory()->seed_stored(name, bytes);
    auto r = read(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind, FailureKind::bad_encoding) << name;
    EXPECT_EQ(r.error().text, "the stored value is not valid UTF-16LE text") << name;
  }
  // A high surrogate followed by a low one is a valid pair and decodes to a single four-byte UTF-8
  // character.
  store_.memory()->seed_stored("apikey-pair", {0x3d, 0xd8, 0x00, 0xde});  // U+1F600
  EXPECT_EQ(read("apikey-pair").value(), "\xf0\x9f\x98\x80");
}

TEST_F(Credstore, InjectedFaultsPassTheirTexts) {
  CORVANE_MEMORY_STORE_ONLY(store_);
  using Op = MemoryBackend::Op;
  struct Case {
    Op op;
    FailureKind kind;
    std::string text;
  };
  // Each fault applies to one operation on one entry name and supplies its own text, which must
  // come back unchanged. A no_entry on write still counts as a failure.
  const Case cases[] = {
      {Op::read, FailureKind::no_access, "no access to the store: session closed"},
      {Op::read, FailureKind::platform, "platform failure 1312"},
      {Op::write, FailureKind::no_access, "no access to the store: locked"},
      {Op::write, FailureKind::platform, "platform failure 5"},
      {Op::write, FailureKind::no_entry, "no matching entry found in secure storage"},  // not success
      {Op::remove, FailureKind::no_access, "no access to the store: locked"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's fault, so only the fault injected next applies.
    store_.memory()->clear_faults();
    store_.memory()->inject({c.op, "apikey-f", c.kind, c.text});
    if (c.op == Op::read) {
      auto r = read("apikey-f");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(r.error().text, c.text);
      EXPECT_TRUE(write("apikey-f", "x").has_value()) << "writes are not affected";
    } else {
      auto w = c.op == Op::write ? write("apikey-f", "x") : remove_entry(open("apikey-f"));
      ASSERT_FALSE(w.has_value());
      EXPECT_EQ(w.error().kind, c.kind);
      EXPECT_EQ(w.error().text, c.text);
      EXPECT_TRUE(write("apikey-other", "x").has_value()) << "other entries are not affected";
    }
  }
}

// With a null backend, opening still succeeds because it needs no store, but reading, writing and
// removing all fail as no_access. This test uses no fixture, so no TestStore is installed for it.
TEST(CredstoreWithoutBackend, EveryOperationFails) {
  install_backend(nullptr);
  auto e = open_entry(kServiceName, "apikey-x");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(read_entry(*e).error().kind, FailureKind::no_access);
  EXPECT_EQ(write_entry(*e, "v").error().kind, FailureKind::no_access);
  EXPECT_EQ(remove_entry(*e).error().kind, FailureKind::no_access);
}

// Converting UTF-8 to UTF-16LE and back must return the same text for the empty string, one- to
// four-byte characters and a mixed string.
TEST(Utf16le, ConversionsAreInverse) {
  const std::string texts[] = {"", "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf",
                               "\xf4\x8f\xbf\xbf", "mix \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 end"};
  for (const auto& t : texts) {
    const SecretBytes units = utf8_to_utf16le(t);
    auto back = utf16le_to_utf8(units.span());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace corvane::credstore
