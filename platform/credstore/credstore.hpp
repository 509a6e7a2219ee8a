// Credential-store client: entries (service, entry name) holding one text each.
//
// The client layer (open_entry, read_entry, write_entry) applies the store's limits and
// encodings whatever backend is installed; a backend only keeps and returns the value in its
// stored form, UTF-16LE code units without terminator or byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.hpp"

namespace corvane::credstore {

inline constexpr std::string_view kServiceName = "corvane-wallet";
inline constexpr std::size_t kMaxEntryNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxValueUnits = 1280;

enum class FailureKind {
  no_entry,           // the store holds no such entry
  no_access,          // the store cannot be reached
  locked,             // the store is reached, but the keyring holding the entry is locked
  platform,           // any other failure of the store
  bad_encoding,       // the stored value (or the value given) is not text
  too_long,           // a limit is broken
  invalid_attribute,  // an entry attribute the store cannot hold
};

struct Failure {
  FailureKind kind;
  std::string text;  // one line of English
};

template <class T>
using Outcome = std::expected<T, Failure>;

Failure no_entry_failure();

// Where an entry lives. `target` is "<entry>.<service>", the label shown for it.
struct EntryKey {
  std::string service;
  std::string entry;
  std::string target;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The stored value as UTF-16LE bytes, or a failure (no_entry when there is none).
  virtual Outcome<SecretBytes> read(const EntryKey& key) = 0;
  // Every stored copy of the entry, oldest first (a store that keeps one item per entry has
  // at most one); no_entry when there is none. This default answers read() alone.
  virtual Outcome<std::vector<SecretBytes>> read_copies(const EntryKey& key);
  // Creates the entry or replaces its value.
  virtual Outcome<void> write(const EntryKey& key, std::span<const std::uint8_t> utf16le) = 0;
  // Deletes the entry; an entry that is not there is no failure.
  virtual Outcome<void> remove(const EntryKey& key) = 0;
  // Whether other processes may see and change what this store holds.
  virtual bool shared_with_other_processes() const { return true; }
};

// ---- Backends ----

// The desktop's Secret Service through libsecret: items with the attributes
// service = <service> and entry = <entry name>, labelled with the target name, holding the
// text as UTF-8 ("text/plain"). An entry is one item in whichever keyring holds it: a write
// replaces the secret of that item, and only an entry found in no keyring is created in the
// default one. Locked copies are unlocked first (the desktop's prompt); one left locked fails
// the call as locked, so an older readable copy is never answered nor written instead.
std::unique_ptr<Backend> make_secret_service_backend();

// An in-memory store for tests, with faults that can be switched on.
class MemoryBackend final : public Backend {
 public:
  enum class Op { read, write, remove };
  struct Fault {
    std::optional<Op> op;            // absent: every operation
    std::optional<std::string> entry;  // absent: every entry
    FailureKind kind = FailureKind::platform;
    std::string text;                // empty: a default text for the kind
  };

  Outcome<SecretBytes> read(const EntryKey& key) override;
  Outcome<void> write(const EntryKey& key, std::span<const std::uint8_t> utf16le) override;
  Outcome<void> remove(const EntryKey& key) override;
  // No other process sees it, unless made to stand in for a shared store.
  bool shared_with_other_processes() const override { return shared_; }
  void stand_in_for_shared_store() { shared_ = true; }

  // Faults stay in force until cleared; the first that matches a call answers it.
  void inject(Fault fault);
  void clear_faults();
  // Called with the entry name after each write that succeeded, outside the store's lock: a
  // stand-in for another process writing right after this one. Empty: none.
  void after_write(std::function<void(std::string_view entry)> observer);

  // Entries of the service "corvane-wallet", in their stored form.
  void seed_stored(std::string_view entry, std::vector<std::uint8_t> utf16le);
  void seed_text(std::string_view entry, std::string_view utf8);
  std::optional<std::vector<std::uint8_t>> stored(std::string_view entry) const;
  std::optional<std::string> stored_target(std::string_view entry) const;
  std::size_t entry_count() const;

  // Calls that reached this backend.
  std::size_t reads() const;
  std::size_t writes() const;

 private:
  struct Item {
    std::string target;
    std::vector<std::uint8_t> value;
  };
  std::optional<Failure> fault_for(Op op, const EntryKey& key) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Item> items_;
  std::vector<Fault> faults_;
  std::function<void(std::string_view)> after_write_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 0;
  bool shared_ = false;  // set before the store is installed
};

std::unique_ptr<MemoryBackend> make_memory_backend();

// ---- The process-wide backend ----

// Replaces the backend that every entry operation uses from then on.
void install_backend(std::unique_ptr<Backend> backend);
// The installed backend, or null before the first install.
std::shared_ptr<Backend> installed_backend();

// ---- The client layer ----

// An entry handle; opening it touches no stored data.
struct Entry {
  EntryKey key;
};

// Fails (too_long, invalid_attribute) when the names break the store's limits.
Outcome<Entry> open_entry(std::string_view service, std::string_view entry_name);
// The entry's text; kind no_entry when the store holds none.
Outcome<std::string> read_entry(const Entry& entry);
// The texts of every stored copy of the entry, oldest first; kind no_entry when there is none.
Outcome<std::vector<std::string>> read_entry_copies(const Entry& entry);
// Creates the entry or replaces its value. Limits are checked before the store is called.
Outcome<void> write_entry(const Entry& entry, std::string_view text);
// Deletes the entry; an entry that is not there is no failure.
Outcome<void> remove_entry(const Entry& entry);

// The check that write_entry applies to a value before it calls the store.
Outcome<void> check_value(std::string_view text);

// UTF-16LE form of a well-formed UTF-8 text, and back (bad_encoding for an odd length or an
// unpaired surrogate).
SecretBytes utf8_to_utf16le(std::string_view text);
Outcome<std::string> utf16le_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace corvane::credstore
