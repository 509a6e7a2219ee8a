// Account flows, the unlocked slot, the account index and the API-key entries, on whichever
// store is installed (see tests/credstore/test_store.hpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/hex.hpp"
#include "common/utf8.hpp"
#include "fixtures.hpp"
#include "keystore/accounts.hpp"
#include "keystore/accounts_lock.hpp"
#include "keystore/credentials.hpp"
#include "keystore/index.hpp"
#include "keystore/keystore.hpp"
#include "keystore/record.hpp"
#include "keystore/seal.hpp"
#include "test_store.hpp"

namespace corvane::keystore {
namespace {

using credstore::FailureKind;
using credstore::MemoryBackend;
using testing::TestStore;

// Nine characters, so it clears the 8-character minimum that ValidationOfNewAccounts checks;
// put_record seals under it too, so unlock_account and reveal_account with it open those hand-made
// records.
constexpr const char* kPassword = "password1";

// A folder of this test run's own, where a store that other processes see keeps its accounts
// lock: the user's own is never taken.
class RunHome {
 public:
  // mkdtemp replaces the six X's in place, which is why the pattern is a mutable string passed by
  // data(); if no folder can be made there is no root for the lock, so construction throws.
  RunHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-lock-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload of remove_all keeps a failed removal from throwing out of the
  // destructor at program exit.
  ~RunHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // The path the accounts lock file takes under this root;
  // APrivateStoreTakesNoLockOutsideItsProcess opens it directly, which works only after a
  // shared-store flow has made the file.
  std::string lock_file() const { return path_ + "/home/.local/share/corvane-wallet/accounts.lock"; }

 private:
  std::string path_;
};

// A function-local static, so one folder serves the whole run: it is made on first use and removed
// when the program exits, and every SetUp points the lock root at it.
const RunHome& run_home() {
  static const RunHome home;
  return home;
}

class Accounts : public ::testing::Test {
 protected:
  // Order matters: the fresh store is installed first, then the lock root is pointed at the run
  // folder, then lock_account empties the unlocked slot so no earlier test's account is still
  // unlocked.
  void SetUp() override {
    store_ = TestStore::install();
    set_accounts_lock_root(run_home().path());
    lock_account();
  }
  // Emptying the slot again keeps a test that unlocked an account from leaving key material behind
  // for the next one.
  void TearDown() override { lock_account(); }

  // value() is taken on the read result, so a store read error is never folded into "absent": the
  // caller sees nullopt only for a missing entry, and otherwise the entry's text.
  std::optional<std::string> stored(std::string_view entry) { return read_credential(entry).value(); }

  // Maps an empty slot to "<locked>" so each expectation compares one string whether or not
  // anything is unlocked.
  std::string unlocked_name() {
    auto s = unlocked_status();
    return s ? s->name : "<locked>";
  }

  // Writes a record sealed from `plaintext` straight into "account-<name>".
  void put_record(std::string_view name, std::string_view plaintext, std::string_view kind) {
    // Goes around the account flows: the record gets no index entry, its kind and plaintext are
    // not checked, and its address is the fixed "0x0", which lets RecordsOfOtherShapes store
    // shapes that create or import would refuse.
    auto text = seal_secret({reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, kPassword,
                            kind, "0x0");
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(write_credential(account_entry_name(name), *text).has_value());
  }

  TestStore store_;
};

// Turns hex into the raw bytes held in a string; value() makes a bad hex input fail the test at
// once. A 62-digit input gives 31 bytes and a 66-digit one gives 33.
std::string hex_key_bytes(std::string_view hex) {
  auto b = hex_decode(hex).value();
  return std::string(b.begin(), b.end());
}

TEST_F(Accounts, CreateStoresAPhraseAccount) {
  auto created = create_account("alice", kPassword);
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string phrase(created->phrase.view());
  // 23 single spaces and no double space mean exactly 24 words, each one space apart.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  EXPECT_EQ(phrase.find("  "), std::string::npos);

  const Keystore record = parse_keystore(stored("account-alice").value()).value();
  EXPECT_EQ(record.v, 2);
  EXPECT_EQ(record.kind, "mnemonic");
  EXPECT_EQ(record.address, created->address);
  // The stored ct is hex, two characters per byte, of the phrase bytes plus 16 more; a phrase of
  // 150 bytes would give 2 * 166 = 332 characters.
  EXPECT_EQ(record.ct.size(), 2 * (phrase.size() + 16));
  EXPECT_EQ(load_account_index(), std::vector<std::string>{"alice"});
  EXPECT_FALSE(unlocked_status().has_value()) << "creating does not unlock";

  auto revealed = reveal_account("alice", kPassword);
  ASSERT_TRUE(revealed.has_value());
  // The record says "mnemonic" but reveal reports "phrase": the stored kind and the revealed kind
  // use different words.
  EXPECT_EQ(revealed->kind, "phrase");
  EXPECT_EQ(revealed->secret.view(), phrase);
  EXPECT_EQ(unlock_account("alice", kPassword).value(), created->address);

  auto second = create_account("bob", kPassword);
  ASSERT_TRUE(second.has_value());
  // A second create draws a new phrase rather than reusing the first, and its name goes after
  // alice in the index.
  EXPECT_NE(second->phrase.view(), phrase);
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(Accounts, ValidationOfNewAccounts) {
  ASSERT_TRUE(import_account("taken", testing::kRawKeyHex, kPassword).has_value());
  std::string four_wide;
  // These two passwords are 16 bytes each, yet the four-wide one fails and the two-byte one
  // passes, so length is counted neither in bytes (16) nor in UTF-16 units (8 for the four-wide
  // one) but in characters: 4 against 8.
  for (int i = 0; i < 4; ++i) four_wide += "\xf0\x9f\x98\x80";  // 16 bytes, 4 characters
  std::string eight_two_byte;
  for (int i = 0; i < 8; ++i) eight_two_byte += "\xc3\xa9";  // 16 bytes, 8 characters
  struct Case {
    std::string name, password, error;  // empty error: passes
  };
  // Names that are empty or only white space are refused; the password is not trimmed, so eight
  // spaces pass; " taken" differs from "taken", so the duplicate check compares names exactly.
  const Case cases[] = {
      {"", kPassword, "name your account"},
      {"   ", kPassword, "name your account"},
      {"\t\n", kPassword, "name your account"},
      {"\xe3\x80\x80", kPassword, "name your account"},
      {" ", "short", "name your account"},  // the name is tested first
      {"n", "seven77", "use a password of at least 8 characters"},
      {"n", "eight888", ""},
      {"n", eight_two_byte, ""},
      {"n", four_wide, "use a password of at least 8 characters"},
      {"n", "        ", ""},
      {"taken", kPassword, "an account called \"taken\" already exists"},
      {" taken", kPassword, ""},
  };
  // A passing case yields "" so it compares equal to an empty expected error in the same
  // EXPECT_EQ.
  for (const auto& c : cases) {
    auto r = validate_new_account(c.name, c.password);
    EXPECT_EQ(r ? "" : r.error(), c.error) << "[" << c.name << "] [" << c.password << "]";
  }
  // The three ways give the same texts.
  EXPECT_EQ(create_account("", kPassword).error(), "name your account");
  // Import refuses a taken name with the same text as validate_new_account, even though the phrase
  // itself is valid.
  EXPECT_EQ(import_account("taken", testing::zero_entropy_phrase(), kPassword).error(),
            "an account called \"taken\" already exists");
  // " taken" is a new name here, so the import succeeds; create then refuses it and quotes the
  // name verbatim, leading space included.
  ASSERT_TRUE(import_account(" taken", testing::zero_entropy_phrase(), kPassword).has_value());
  EXPECT_EQ(create_account(" taken", kPassword).error(), "an account called \" taken\" already exists");
}

TEST_F(Accounts, ImportRawKeyTextVariants) {
  const std::string hex = testing::kRawKeyHex;
  std::string mixed = hex;
  // Uppercases every third character (indices 0, 3, 6, …) to show hex digits are accepted in mixed
  // case.
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
  struct Case {
    std::string secret, result;
  };
  // A leading "0x" is stripped even twice, but "0X" is not; surrounding white space is trimmed; a
  // wrong length falls through to phrase parsing, hence the phrase error; an all-zero key and the
  // group order are refused when the key is checked.
  const Case cases[] = {
      {hex, testing::kRawKeyAddress},
      {"0x" + hex, testing::kRawKeyAddress},
      {"0x0x" + hex, testing::kRawKeyAddress},
      {mixed, testing::kRawKeyAddress},
      {" \t0x" + hex + "\n", testing::kRawKeyAddress},
      {"0X" + hex, "that recovery phrase is not valid"},
      {hex.substr(1), "that recovery phrase is not valid"},
      {hex + "0", "that recovery phrase is not valid"},
      {std::string(64, '0'), "signature error"},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", "signature error"},  // the group order
  };
  // Each case gets its own name (raw0, raw1, …) so a success never makes a later case fail as a
  // duplicate.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "raw" + std::to_string(n++);
    auto r = import_account(name, c.secret, kPassword);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.secret;
    EXPECT_EQ(stored("account-" + name).has_value(), r.has_value()) << "an entry only for an import that worked";
    if (!r) continue;
    const Keystore record = parse_keystore(*stored("account-" + name)).value();
    EXPECT_EQ(record.kind, "raw");
    // 96 hex characters are 48 bytes: the 32-byte key plus the same 16 extra bytes seen for
    // phrases.
    EXPECT_EQ(record.ct.size(), 96u);
    auto revealed = reveal_account(name, kPassword).value();
    EXPECT_EQ(revealed.kind, "key");
    // Whatever case and prefix were imported, the key is revealed as "0x" followed by lowercase
    // hex.
    EXPECT_EQ(revealed.secret.view(), "0x" + hex) << "lowercase whatever the case imported";
  }
}

TEST_F(Accounts, ImportPhrase) {
  const std::string phrase = testing::zero_entropy_phrase();
  // White space around the phrase is dropped before sealing, so the revealed secret is the bare
  // phrase.
  EXPECT_EQ(import_account("p1", " \n" + phrase + "\t ", kPassword).value(), testing::kZeroEntropyAddress);
  EXPECT_EQ(reveal_account("p1", kPassword).value().secret.view(), phrase) << "stored without the white space";
  EXPECT_EQ(parse_keystore(*stored("account-p1"))->kind, "mnemonic");
  // Nothing stops one secret, and so one address, being held under two names.
  EXPECT_EQ(import_account("p2", phrase, kPassword).value(), testing::kZeroEntropyAddress) << "same phrase, two names";
  // One extra word makes the phrase invalid, and a refused import leaves no entry behind.
  EXPECT_EQ(import_account("p3", phrase + " abandon", kPassword).error(), "that recovery phrase is not valid");
  EXPECT_FALSE(stored("account-p3").has_value());
  // The name check runs before the secret is looked at: both a non-phrase and a valid key get the
  // duplicate-name error.
  EXPECT_EQ(import_account("p1", "not a phrase", kPassword).error(), "an account called \"p1\" already exists");
  EXPECT_EQ(import_account("p1", "0x" + std::string(testing::kRawKeyHex), kPassword).error(),
            "an account called \"p1\" already exists");
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(Accounts, MigrateLegacyKey) {
  // With no legacy entry, even an empty name is answered with "no v1 key", so the presence of the
  // key is checked before the name.
  EXPECT_EQ(migrate_legacy_key("", kPassword).error(), "no v1 key found on this machine");
  const std::string hex = testing::kRawKeyHex;
  struct Case {
    std::string legacy, result;
  };
  // Unlike import, migration reads the legacy entry as hex only and passes the decoder's own
  // messages through: 63 digits are odd, 62 are the wrong length, the 'z' sits at zero-based
  // position 3, and an empty entry counts as zero bytes rather than as no key.
  const Case cases[] = {
      {hex.substr(1), "Odd number of digits"},
      {hex.substr(2), "a private key is 32 bytes (64 hex characters)"},
      {"abcz" + hex.substr(4), "Invalid character 'z' at position 3"},
      {"", "a private key is 32 bytes (64 hex characters)"},
      {std::string(64, '0'), "signature error"},
      {"  0x" + hex + "\n", testing::kRawKeyAddress},
  };
  // Names m0 to m5 keep each attempt apart; only m5, the last case, succeeds.
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(write_credential("owner-signer", c.legacy).has_value());
    const std::string name = "m" + std::to_string(n++);
    auto r = migrate_legacy_key(name, kPassword);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.legacy;
    // Neither a failure nor a success touches the legacy entry; only an unlock removes it.
    EXPECT_EQ(stored("owner-signer"), c.legacy) << "left unchanged";
  }
  // The legacy entry is still present, so a second migration under a new name works, and a repeat
  // under that name is refused.
  EXPECT_EQ(migrate_legacy_key("again", kPassword).value(), testing::kRawKeyAddress);
  EXPECT_EQ(migrate_legacy_key("again", kPassword).error(), "an account called \"again\" already exists");
  // Only the two successful migrations were listed, in the order they ran.
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"m5", "again"}));
  EXPECT_EQ(unlock_account("again", kPassword).value(), testing::kRawKeyAddress);
}

TEST_F(Accounts, LegacyKeyIsRemovedOnceItsAccountUnlocks) {
  const std::string legacy = "  0x" + std::string(testing::kRawKeyHex) + "\n";
  ASSERT_TRUE(write_credential("owner-signer", legacy).has_value());
  ASSERT_TRUE(import_account("other", testing::zero_entropy_phrase(), kPassword).has_value());
  ASSERT_TRUE(migrate_legacy_key("main", kPassword).has_value());
  // Each step that is not "the migrated account, listed, unlocked with its password" keeps it.
  EXPECT_EQ(stored("owner-signer"), legacy) << "after the migration";
  EXPECT_EQ(unlock_account("main", "wrong password").error(), "wrong password");
  EXPECT_EQ(stored("owner-signer"), legacy) << "after a failed unlock";
  EXPECT_TRUE(unlock_account("other", kPassword).has_value());
  EXPECT_EQ(stored("owner-signer"), legacy) << "after an unlock of an account with another key";
  // The right password on the migrated, listed account is the one step that removes the legacy
  // entry.
  EXPECT_EQ(unlock_account("main", kPassword).value(), testing::kRawKeyAddress);
  EXPECT_EQ(stored("owner-signer"), std::nullopt);
  EXPECT_EQ(unlocked_name(), "main");
  // With the entry already gone, the same unlock still succeeds.
  EXPECT_EQ(unlock_account("main", kPassword).value(), testing::kRawKeyAddress) << "nothing left to remove";
  // Once the legacy entry is removed, migration reports there is no key to migrate.
  EXPECT_EQ(migrate_legacy_key("again", kPassword).error(), "no v1 key found on this machine");
}

TEST_F(Accounts, LegacyKeyStaysWhenTheMigrationOrTheRemovalFails) {
  // Fault injection exists only on the memory backend, so other stores skip this test.
  CORVANE_MEMORY_STORE_ONLY(store_);
  MemoryBackend& mem = *store_.memory();
  using Op = MemoryBackend::Op;
  const std::string legacy = testing::kRawKeyHex;
  mem.seed_text("owner-signer", legacy);

  // The index write fails: the record is written but the name is not listed.
  mem.inject({Op::write, "accounts-index", FailureKind::platform, "store failure 7"});
  // The store's failure text comes back verbatim as the migration's error.
  EXPECT_EQ(migrate_legacy_key("main", kPassword).error(), "store failure 7");
  mem.clear_faults();
  // The record was written before the failed index write, so it remains and unlocks.
  EXPECT_TRUE(mem.stored("account-main").has_value());
  EXPECT_EQ(unlock_account("main", kPassword).value(), testing::kRawKeyAddress);
  EXPECT_EQ(stored("owner-signer"), legacy) << "an unlisted account does not hold it safely";

  // The index cannot be read at the unlock.
  ASSERT_TRUE(migrate_legacy_key("second", kPassword).has_value());
  // The unlock needs the index only to decide whether to remove the legacy key; a failed read
  // keeps the key but does not fail the unlock.
  mem.inject({Op::read, "accounts-index", FailureKind::platform, "store failure 8"});
  EXPECT_EQ(unlock_account("second", kPassword).value(), testing::kRawKeyAddress);
  mem.clear_faults();
  EXPECT_EQ(stored("owner-signer"), legacy);

  // The removal itself fails: the unlock still succeeds, and the next one removes it.
  mem.inject({Op::remove, "owner-signer", FailureKind::platform, "store failure 9"});
  EXPECT_EQ(unlock_account("second", kPassword).value(), testing::kRawKeyAddress);
  EXPECT_EQ(unlocked_name(), "second");
  EXPECT_EQ(stored("owner-signer"), legacy);
  mem.clear_faults();
  EXPECT_EQ(unlock_account("second", kPassword).value(), testing::kRawKeyAddress);
  EXPECT_EQ(stored("owner-signer"), std::nullopt);
}

// Locking with nothing unlocked is harmless, even twice in a row.
TEST_F(Accounts, UnlockAndTheSlot) {
  EXPECT_EQ(require_unlocked_key().error(), "wallet is locked");
  EXPECT_FALSE(unlocked_status().has_value());
  lock_account();
  lock_account();
  EXPECT_FALSE(unlocked_status().has_value());

  ASSERT_TRUE(import_account("A", testing::zero_entropy_phrase(), kPassword).has_value());
  ASSERT_TRUE(import_account("B ", testing::kRawKeyHex, kPassword).has_value());
  // An unknown name is reported before any password is checked, even an empty one.
  EXPECT_EQ(unlock_account("nobody", kPassword).error(), "no such account");
  EXPECT_EQ(unlock_account("nobody", "").error(), "no such account");

  EXPECT_EQ(unlock_account("A", kPassword).value(), testing::kZeroEntropyAddress);
  EXPECT_EQ(unlock_account("A", "wrong one").error(), "wrong password");
  // "B" does not match "B ": names are never trimmed on lookup.
  EXPECT_EQ(unlock_account("B", kPassword).error(), "no such account") << "names are exact";
  EXPECT_EQ(unlocked_name(), "A") << "failed unlocks leave the slot";

  EXPECT_EQ(unlock_account("B ", kPassword).value(), testing::kRawKeyAddress);
  auto status = unlocked_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->name, "B ");
  EXPECT_EQ(status->address, testing::kRawKeyAddress);
  EXPECT_EQ(unlocked_status()->address, status->address);
  auto key = require_unlocked_key();
  ASSERT_TRUE(key.has_value());
  // The slot holds exactly the 32 bytes that were imported.
  EXPECT_EQ(hex_encode_lower(key->span()), testing::kRawKeyHex);

  EXPECT_EQ(unlock_account("B ", kPassword).value(), testing::kRawKeyAddress) << "the same account again";
  lock_account();
  EXPECT_EQ(require_unlocked_key().error(), "wallet is locked");
  // The key taken out earlier owns its bytes, so locking the slot does not spoil it.
  EXPECT_EQ(hex_encode_lower(key->span()), testing::kRawKeyHex) << "a copy taken before stays usable";
}

TEST_F(Accounts, RevealLeavesTheSlotAlone) {
  ASSERT_TRUE(import_account("A", testing::zero_entropy_phrase(), kPassword).has_value());
  ASSERT_TRUE(import_account("K", std::string(testing::kRawKeyHex), kPassword).has_value());
  auto phrase = reveal_account("A", kPassword);
  ASSERT_TRUE(phrase.has_value());
  EXPECT_EQ(phrase->kind, "phrase");
  EXPECT_FALSE(unlocked_status().has_value());
  // A reveal, failed or not, never fills or changes the slot, even while another account is
  // unlocked.
  ASSERT_TRUE(unlock_account("A", kPassword).has_value());
  auto key = reveal_account("K", kPassword);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->kind, "key");
  EXPECT_EQ(unlocked_name(), "A");
  EXPECT_EQ(reveal_account("K", "nope nope").error(), "wrong password");
  EXPECT_EQ(reveal_account("none", kPassword).error(), "no such account");
  EXPECT_EQ(unlocked_name(), "A");
}

TEST_F(Accounts, RecordsOfOtherShapes) {
  const std::string phrase = testing::zero_entropy_phrase();
  // Only the exact kind "raw" is read as a key: "RAW" and "something" both hold a phrase and
  // unlock to its address.
  put_record("upper", phrase, "RAW");
  put_record("other", phrase, "something");
  put_record("short", hex_key_bytes(std::string(testing::kRawKeyHex).substr(2)), "raw");
  put_record("long", hex_key_bytes(std::string(testing::kRawKeyHex) + "ab"), "raw");
  put_record("badtext", "abcde\xff", "mnemonic");
  put_record("notphrase", "just words", "mnemonic");
  put_record("zero", std::string(32, '\0'), "raw");

  EXPECT_EQ(unlock_account("upper", kPassword).value(), testing::kZeroEntropyAddress);
  EXPECT_EQ(unlock_account("other", kPassword).value(), testing::kZeroEntropyAddress);
  EXPECT_EQ(reveal_account("upper", kPassword)->kind, "phrase");
  // Unlock checks that a raw key is 32 bytes, while reveal does not: it returns "0x" plus 62 or 66
  // hex characters.
  EXPECT_EQ(unlock_account("short", kPassword).error(), "stored key is not 32 bytes");
  EXPECT_EQ(unlock_account("long", kPassword).error(), "stored key is not 32 bytes");
  EXPECT_EQ(reveal_account("short", kPassword)->secret.size(), 2u + 62u);
  EXPECT_EQ(reveal_account("long", kPassword)->secret.size(), 2u + 66u);
  // Bytes that are not UTF-8 fail both unlock and reveal; the bad byte is the sixth, at index 5.
  EXPECT_EQ(unlock_account("badtext", kPassword).error(), "invalid utf-8 sequence of 1 bytes from index 5");
  EXPECT_EQ(reveal_account("badtext", kPassword).error(), "invalid utf-8 sequence of 1 bytes from index 5");
  // Unlock checks that the text is a valid phrase, but reveal returns whatever text was sealed.
  EXPECT_EQ(unlock_account("notphrase", kPassword).error(), "that recovery phrase is not valid");
  EXPECT_EQ(reveal_account("notphrase", kPassword)->secret.view(), "just words");
  EXPECT_EQ(unlock_account("zero", kPassword).error(), "signature error");
  // The last unlock that succeeded was "other"; each later failure left the slot alone.
  EXPECT_EQ(unlocked_name(), "other") << "only the successful unlocks filled the slot";

  // A record lacking fields fails with the parser's own message, line and column included.
  ASSERT_TRUE(write_credential("account-garbled", "{\"v\":2}").has_value());
  EXPECT_EQ(unlock_account("garbled", kPassword).error(), "missing field `salt` at line 1 column 7");
}

TEST_F(Accounts, NoFlowChangesWhichAccountIsUnlocked) {
  ASSERT_TRUE(import_account("A", testing::zero_entropy_phrase(), kPassword).has_value());
  ASSERT_TRUE(unlock_account("A", kPassword).has_value());
  // A legacy entry is written so the migration below has a key to move.
  ASSERT_TRUE(write_credential("owner-signer", testing::kRawKeyHex).has_value());
  EXPECT_TRUE(create_account("C", kPassword).has_value());
  EXPECT_TRUE(import_account("I", testing::kRawKeyHex, kPassword).has_value());
  EXPECT_TRUE(migrate_legacy_key("M", kPassword).has_value());
  EXPECT_FALSE(create_account("A", kPassword).has_value());
  EXPECT_FALSE(import_account("X", "bad phrase", kPassword).has_value());
  EXPECT_FALSE(unlock_account("C", "wrong password").has_value());
  EXPECT_TRUE(reveal_account("I", kPassword).has_value());
  // After three successful flows and three failures, the slot still holds A with A's address.
  EXPECT_EQ(unlocked_name(), "A");
  EXPECT_EQ(unlocked_status()->address, testing::kZeroEntropyAddress);
}

TEST_F(Accounts, IndexGrowsAtTheEnd) {
  EXPECT_TRUE(load_account_index().empty());
  // One lock is taken for the whole test; the lambda shadows the library function so each call
  // passes that held lock.
  const auto held = AccountsLock::take().value();
  const auto add_to_account_index = [&](std::string_view name) { return keystore::add_to_account_index(held, name); };
  ASSERT_TRUE(add_to_account_index("first").has_value());
  // The index is stored as a compact JSON array of strings.
  EXPECT_EQ(stored("accounts-index"), "[\"first\"]");
  // Names differing only by case or by outer white space are each listed, and quotes, backslashes
  // and newlines are escaped in the stored text.
  const std::string names[] = {"First", " first", "first ", "with \"quote\"", "back\\slash", "line\nfeed", "caf\xc3\xa9"};
  for (const auto& n : names) ASSERT_TRUE(add_to_account_index(n).has_value());
  // Adding a name already listed leaves the list unchanged.
  ASSERT_TRUE(add_to_account_index("first").has_value());
  std::vector<std::string> expected = {"first"};
  expected.insert(expected.end(), std::begin(names), std::end(names));
  EXPECT_EQ(load_account_index(), expected);
  EXPECT_EQ(stored("accounts-index"),
            "[\"first\",\"First\",\" first\",\"first \",\"with \\\"quote\\\"\",\"back\\\\slash\",\"line\\nfeed\","
            "\"caf\xc3\xa9\"]");
}

TEST_F(Accounts, StoredIndexTexts) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // A well-formed list is kept as stored, duplicates included; any other text, trailing garbage
  // included, reads as an empty list.
  const Case cases[] = {
      {"[]", {}},
      {" [ \"a\" ,\n\"b\" ] ", {"a", "b"}},
      {"[\"a\",\"a\"]", {"a", "a"}},
      {"{}", {}},
      {"7", {}},
      {"\"a\"", {}},
      {"[1]", {}},
      {"[\"a\"] x", {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_credential("accounts-index", c.text).has_value());
    EXPECT_EQ(load_account_index(), c.names) << c.text;
  }
  ASSERT_TRUE(write_credential("accounts-index", "[\"a\",\"a\"]").has_value());
  ASSERT_TRUE(add_to_account_index(AccountsLock::take().value(), "a").has_value());
  // The stored text is left byte for byte as it was, duplicate and all.
  EXPECT_EQ(stored("accounts-index"), "[\"a\",\"a\"]") << "a listed name is not written again";
}

// Accounts made before and after the default keyring changed stay listed, in one index that
// lives where it was first written; the records of new accounts go to the new default.
TEST_F(Accounts, TheIndexStaysOneItemWhateverTheDefaultKeyring) {
  // Keyrings exist only in the Secret Service store, so other stores skip this test.
  CORVANE_SECRET_SERVICE_ONLY(store_);
  ASSERT_TRUE(create_account("first", kPassword).has_value());
  testing::SecondKeyring other;
  other.make_default();
  ASSERT_TRUE(create_account("second", kPassword).has_value());
  ASSERT_TRUE(create_account("third", kPassword).has_value());
  EXPECT_EQ(testing::keyrings_holding("accounts-index"), std::vector<std::string>{testing::login_keyring()});
  EXPECT_EQ(testing::keyrings_holding("account-third"), std::vector<std::string>{other.path()});
  // The index stays in the login keyring, so locking the second keyring does not stop the listing
  // from reading all three names.
  other.lock();
  const AccountListing listing = list_accounts();
  EXPECT_EQ(listing.store, StoreAccess::readable) << listing.error;
  EXPECT_EQ(listing.names, (std::vector<std::string>{"first", "second", "third"}));
  other.unlock();
  ASSERT_TRUE(create_account("fourth", kPassword).has_value());
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(testing::keyrings_holding("accounts-index"), std::vector<std::string>{testing::login_keyring()});
}

// Copies of the index that earlier writes left in two keyrings list every name, and the next
// change of the index leaves one copy holding them all.
TEST_F(Accounts, CopiesOfTheIndexAreMergedOnce) {
  CORVANE_SECRET_SERVICE_ONLY(store_);
  testing::store_in_login("accounts-index", "[\"a\",\"b\"]");
  testing::next_second();
  testing::SecondKeyring other;
  other.store("accounts-index", "[\"b\",\"c\"]");
  // The two copies are merged in order with the shared "b" once: a, b, then c.
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"a", "b", "c"}));
  // Adding a name already listed still rewrites the index, merging the copies into a single item.
  ASSERT_TRUE(add_to_account_index(AccountsLock::take().value(), "b").has_value());
  EXPECT_EQ(testing::keyrings_holding("accounts-index").size(), 1u);
  EXPECT_EQ(stored("accounts-index"), "[\"a\",\"b\",\"c\"]");
  ASSERT_TRUE(add_to_account_index(AccountsLock::take().value(), "d").has_value());
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Accounts, UnreadableIndexIsNeverReplaced) {
  ASSERT_TRUE(write_credential("accounts-index", "{\"not\":\"a list\"}").has_value());
  // The index is not a list, so the add is refused and the parser's message follows the prefix.
  auto added = add_to_account_index(AccountsLock::take().value(), "x");
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(),
            "the stored account list cannot be read, so no account was added: invalid type: map, expected a sequence "
            "at line 1 column 0");
  auto created = create_account("x", kPassword);
  ASSERT_FALSE(created.has_value());
  // create_account passes the index error through unchanged and writes no record, since a record
  // could not be listed.
  EXPECT_EQ(created.error(), added.error());
  EXPECT_FALSE(stored("account-x").has_value()) << "no record without a listing";
  EXPECT_EQ(stored("accounts-index"), "{\"not\":\"a list\"}");
  EXPECT_TRUE(load_account_index().empty());
}

TEST_F(Accounts, IndexThatWouldBeTooLong) {
  // 1,280 code units at most: fill the index close to the limit.
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back(std::string(100, static_cast<char>('a' + i)));
  // Each name costs 100 characters plus 2 quotes, so 12 * 102 = 1224, plus 11 commas and 2
  // brackets, is 1237 units.
  const std::string full = serialize_string_list(names);  // 12 * 102 + 11 + 2 = 1237 units
  ASSERT_TRUE(write_credential("accounts-index", full).has_value());
  // One more name adds a comma and two quotes: 1237 + 1 + 43 = 1281, one unit over the limit.
  auto added = add_to_account_index(AccountsLock::take().value(), std::string(41, 'z'));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), "the value is too long: at most 1280 UTF-16 code units");
  auto imported = import_account(std::string(41, 'z'), testing::kRawKeyHex, kPassword);
  EXPECT_EQ(imported.error(), added.error());
  EXPECT_FALSE(stored("account-" + std::string(41, 'z')).has_value()) << "the name stays free";
  EXPECT_EQ(stored("accounts-index"), full);
  // 40 characters give 1237 + 1 + 42 = 1280, exactly the limit.
  EXPECT_TRUE(import_account(std::string(40, 'z'), testing::kRawKeyHex, kPassword).has_value()) << "exactly 1280 fits";
  EXPECT_EQ(utf16_length(*stored("accounts-index")), 1280u);
}

// Another process of the wallet holds the accounts lock: nothing is stored until it lets go.
TEST_F(Accounts, AHeldLockRefusesWithinItsBound) {
  // A short wait keeps each refused flow below from stalling the test.
  set_accounts_lock_wait(std::chrono::milliseconds(50));
  ASSERT_TRUE(import_account("before", testing::kRawKeyHex, kPassword).has_value());
  {
    // A second take opens the lock file again, and a lock on that open file conflicts with other
    // takes even within this process.
    auto other = AccountsLock::take();  // a second open file: held as by another process
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_EQ(create_account("busy", kPassword).error(), kAccountsBusy);
    EXPECT_EQ(import_account("busy", testing::kRawKeyHex, kPassword).error(), kAccountsBusy);
    ASSERT_TRUE(write_credential("owner-signer", testing::kRawKeyHex).has_value());
    EXPECT_EQ(migrate_legacy_key("busy", kPassword).error(), kAccountsBusy);
    EXPECT_EQ(stored("account-busy"), std::nullopt);
    // The refused flows wrote neither a record nor an index entry.
    EXPECT_EQ(load_account_index(), std::vector<std::string>{"before"});
    // A taken name is refused even while the lock is held, so that check does not wait for the
    // lock.
    EXPECT_EQ(create_account("before", kPassword).error(), "an account called \"before\" already exists")
        << "a taken name is refused all the same";
  }
  // The long wait is restored so later flows are not refused while another holder lets go.
  set_accounts_lock_wait(std::chrono::milliseconds(10'000));
  EXPECT_TRUE(create_account("busy", kPassword).has_value());
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"before", "busy"}));
}

// The memory store is seen by its own process alone: a lock file held by another process
// blocks it not, while a store standing in for one that others see waits for it.
TEST_F(Accounts, APrivateStoreTakesNoLockOutsideItsProcess) {
  // Only the memory store can be switched between private and shared, so other stores skip this
  // test.
  if (!store_.memory()) GTEST_SKIP() << "the memory store's own lock";
  set_accounts_lock_wait(std::chrono::milliseconds(50));
  ASSERT_TRUE(import_account("first", testing::kRawKeyHex, kPassword).has_value());
  // From here the memory store takes the lock file as a store seen by other processes would, so
  // the next import creates the file.
  store_.memory()->stand_in_for_shared_store();
  ASSERT_TRUE(import_account("shared", testing::kRawKeyHex, kPassword).has_value()) << "the lock file is made";
  // A separate open file with an exclusive lock stands in for another process; LOCK_NB keeps the
  // test from waiting if the lock is somehow already held.
  const int other = ::open(run_home().lock_file().c_str(), O_RDONLY | O_CLOEXEC);  // another open file
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(create_account("waits", kPassword).error(), kAccountsBusy) << "a shared store meets at the file";
  // A fresh private store is installed and the lock root set again, so the held file no longer
  // matters.
  TestStore::install();
  set_accounts_lock_root(run_home().path());
  EXPECT_TRUE(create_account("free", kPassword).has_value()) << "a private store does not";
  ::close(other);
  set_accounts_lock_wait(std::chrono::milliseconds(10'000));
}

// A record whose listing failed is an account: the next use of its name lists it, and only a
// migration of the very key it holds, under the password that opens it, completes; nothing
// overwrites it.
TEST_F(Accounts, AnUnlistedRecordIsListedAndNeverReplaced) {
  CORVANE_MEMORY_STORE_ONLY(store_);
  MemoryBackend& mem = *store_.memory();
  using Op = MemoryBackend::Op;
  mem.seed_text("owner-signer", testing::kRawKeyHex);
  // Every index write fails, so all three flows leave a sealed record that is not listed.
  mem.inject({Op::write, "accounts-index", FailureKind::platform, "store failure 3"});
  EXPECT_EQ(migrate_legacy_key("main", kPassword).error(), "store failure 3");
  EXPECT_EQ(import_account("other", testing::zero_entropy_phrase(), kPassword).error(), "store failure 3");
  EXPECT_EQ(migrate_legacy_key("spare", kPassword).error(), "store failure 3");
  mem.clear_faults();
  const auto main_record = stored("account-main");
  const auto other_record = stored("account-other");
  ASSERT_TRUE(main_record && other_record);
  // The records exist but none is listed.
  EXPECT_TRUE(load_account_index().empty());

  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string answer;
  };
  // Order matters: each case lists the name it touches, which is why the index ends as other,
  // main, spare; a later migration of "main" is refused once it is listed, and only the unlisted
  // "spare", opened with the password it was sealed under, completes.
  const Case cases[] = {
      {"a create of the name", [] { auto r = create_account("other", kPassword); return r ? r->address : r.error(); },
       "an account called \"other\" already exists"},
      {"a migration under the name of another key",
       [] { auto r = migrate_legacy_key("other", "another password"); return r ? *r : r.error(); },
       "an account called \"other\" already exists"},
      {"the migration again, with another password",
       [] { auto r = migrate_legacy_key("main", "another password"); return r ? *r : r.error(); },
       "an account called \"main\" already exists"},
      {"the migration once more, now that it is listed",
       [] { auto r = migrate_legacy_key("main", kPassword); return r ? *r : r.error(); },
       "an account called \"main\" already exists"},
      {"an import of the same key", [] { auto r = import_account("main", testing::kRawKeyHex, kPassword); return r ? *r : r.error(); },
       "an account called \"main\" already exists"},
      {"the migration again, with the password it was sealed under",
       [] { auto r = migrate_legacy_key("spare", kPassword); return r ? *r : r.error(); }, testing::kRawKeyAddress},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.answer) << c.what;
  EXPECT_EQ(load_account_index(), (std::vector<std::string>{"other", "main", "spare"}));
  // No case overwrote a record: main still opens only with the password of its first sealing.
  EXPECT_EQ(stored("account-main"), main_record) << "kept as the first migration sealed it";
  EXPECT_EQ(stored("account-other"), other_record);
  EXPECT_EQ(unlock_account("main", "another password").error(), "wrong password");
  EXPECT_EQ(unlock_account("main", kPassword).value(), testing::kRawKeyAddress);
  // main is now listed and unlocked with its own key, so the legacy entry is removed.
  EXPECT_EQ(stored("owner-signer"), std::nullopt) << "listed and unlocked: the older key is safe in it";
  EXPECT_EQ(unlock_account("other", kPassword).value(), testing::kZeroEntropyAddress);
}

TEST_F(Accounts, StoreFailures) {
  CORVANE_MEMORY_STORE_ONLY(store_);
  MemoryBackend& mem = *store_.memory();
  using Op = MemoryBackend::Op;

  // The index cannot be read: nothing is written, the stored index is kept.
  mem.seed_text("accounts-index", "[\"kept\"]");
  mem.inject({Op::read, "accounts-index", FailureKind::platform, "store failure 31"});
  // A failed index read gives an empty list, but the flow that must change the index refuses
  // instead.
  EXPECT_TRUE(load_account_index().empty());
  EXPECT_EQ(create_account("n1", kPassword).error(),
            "the stored account list cannot be read, so no account was added: store failure 31");
  EXPECT_FALSE(mem.stored("account-n1").has_value());
  mem.clear_faults();
  EXPECT_EQ(load_account_index(), std::vector<std::string>{"kept"});

  // The record cannot be written: the index is unchanged.
  mem.inject({Op::write, "account-n2", FailureKind::no_access, "no access: locked"});
  // A record that cannot be written leaves the index unchanged and returns the store's text.
  EXPECT_EQ(import_account("n2", testing::kRawKeyHex, kPassword).error(), "no access: locked");
  EXPECT_EQ(load_account_index(), std::vector<std::string>{"kept"});
  mem.clear_faults();

  // The index write fails after the record was written: the name is taken but not listed.
  mem.inject({Op::write, "accounts-index", FailureKind::platform, "store failure 5"});
  EXPECT_EQ(import_account("n3", testing::kRawKeyHex, kPassword).error(), "store failure 5");
  mem.clear_faults();
  EXPECT_TRUE(mem.stored("account-n3").has_value());
  EXPECT_EQ(load_account_index(), std::vector<std::string>{"kept"});
  // The unlisted record still takes the name and still unlocks.
  EXPECT_EQ(create_account("n3", kPassword).error(), "an account called \"n3\" already exists");
  EXPECT_EQ(unlock_account("n3", kPassword).value(), testing::kRawKeyAddress);

  // Reading the account's entry fails during the checks.
  mem.inject({Op::read, "account-n4", FailureKind::no_access, "no access: session"});
  // A failed read of the account's entry stops create, unlock and reveal alike with the store's
  // text.
  EXPECT_EQ(create_account("n4", kPassword).error(), "no access: session");
  EXPECT_EQ(unlock_account("n4", kPassword).error(), "no access: session");
  EXPECT_EQ(reveal_account("n4", kPassword).error(), "no access: session");
  // The same failure on the legacy entry stops the migration, and a direct read shows that exact
  // text.
  mem.inject({Op::read, "owner-signer", FailureKind::platform, "store failure 2"});
  EXPECT_EQ(migrate_legacy_key("n5", kPassword).error(), "store failure 2");
  EXPECT_EQ(read_credential("owner-signer").error(), "store failure 2");
}

TEST_F(Accounts, ApiKeys) {
  // A missing key is a success holding nullopt, not an error.
  EXPECT_EQ(get_api_key("never").value(), std::nullopt);
  ASSERT_TRUE(store_api_key("name", "one").has_value());
  ASSERT_TRUE(store_api_key("name", "two").has_value());
  EXPECT_EQ(get_api_key("name").value(), "two");
  // A stored empty value comes back as "", not as nullopt.
  ASSERT_TRUE(store_api_key("empty", "").has_value());
  EXPECT_EQ(get_api_key("empty").value(), "");
  // API-key names are not trimmed on lookup.
  EXPECT_EQ(get_api_key("name ").value(), std::nullopt);
  ASSERT_TRUE(store_api_key("_backup_verified", "1").has_value());
  // Each API key lives in an entry named "apikey-" followed by the name, even an empty name.
  EXPECT_EQ(stored("apikey-_backup_verified"), "1");
  ASSERT_TRUE(store_api_key("", "bare").has_value());
  EXPECT_EQ(stored("apikey-"), "bare");

  ASSERT_TRUE(import_account("shared", testing::kRawKeyHex, kPassword).has_value());
  // The API key "shared" and the account "shared" are separate entries, so neither disturbs the
  // other.
  ASSERT_TRUE(store_api_key("shared", "api").has_value());
  EXPECT_EQ(get_api_key("shared").value(), "api");
  EXPECT_EQ(unlock_account("shared", kPassword).value(), testing::kRawKeyAddress) << "a different entry";

  // "apikey-" adds 7 bytes: 506 + 7 = 513, the limit; 507 gives 514, refused on store and on read
  // alike.
  const std::string longest(506, 'k');
  ASSERT_TRUE(store_api_key(longest, "v").has_value());
  EXPECT_EQ(get_api_key(longest).value(), "v");
  const std::string too_long(507, 'k');
  const std::string text = "the entry name is too long: at most 513 bytes of UTF-8";
  EXPECT_EQ(store_api_key(too_long, "v").error(), text);
  EXPECT_EQ(get_api_key(too_long).error(), text);
  // 1281 units are one over the value limit, and the refused store leaves no entry.
  EXPECT_EQ(store_api_key("big", std::string(1281, 'x')).error(), "the value is too long: at most 1280 UTF-16 code units");
  EXPECT_EQ(get_api_key("big").value(), std::nullopt);
}

}  // namespace
}  // namespace corvane::keystore
