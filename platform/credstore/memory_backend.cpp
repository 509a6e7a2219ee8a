/*
 * An in-memory Backend for tests. It keeps the items in a map keyed by (service, entry), with
 * every member guarded by one mutex. Each read, write and remove first asks the injected faults,
 * in the order they were added, and the first match answers the call in place of the store. read
 * and write count their calls, faulted ones included. A successful write then calls the
 * after-write observer once the lock is released. The seeding and inspection helpers address only
 * the service kServiceName.
 */
#include "platform/credstore/credstore.hpp"

namespace corvane::credstore {
namespace {

std::string default_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::no_entry: return no_entry_failure().text;
    case FailureKind::no_access: return "no access to the credential store (memory store: access refused)";
    case FailureKind::locked: return "no access to the credential store (memory store: locked)";
    case FailureKind::platform: return "credential store failure (memory store: injected fault)";
    case FailureKind::bad_encoding: return "the stored value is not valid UTF-16LE text";
    case FailureKind::too_long: return "a value is too long for the credential store";
    case FailureKind::invalid_attribute: return "an entry attribute is invalid";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "credential store failure";
}

}  // namespace

std::unique_ptr<MemoryBackend> make_memory_backend() { return std::make_unique<MemoryBackend>(); }

// The caller must already hold mutex_. An absent op or entry matches any, so a Fault with both
// absent fails every call.
std::optional<Failure> MemoryBackend::fault_for(Op op, const EntryKey& key) const {
  for (const auto& f : faults_) {
    if (f.op && *f.op != op) continue;
    if (f.entry && *f.entry != key.entry) continue;
    return Failure{f.kind, f.text.empty() ? default_text(f.kind) : f.text};
  }
  return std::nullopt;
}

Outcome<SecretBytes> MemoryBackend::read(const EntryKey& key) {
  std::lock_guard lock(mutex_);
  // The count goes up before the fault check, so reads() also counts calls that a fault answered.
  ++reads_;
  if (auto f = fault_for(Op::read, key)) return std::unexpected(std::move(*f));
  auto it = items_.find({key.service, key.entry});
  if (it == items_.end()) return std::unexpected(no_entry_failure());
  return SecretBytes(std::span<const std::uint8_t>(it->second.value));
}

Outcome<void> MemoryBackend::write(const EntryKey& key, std::span<const std::uint8_t> utf16le) {
  std::function<void(std::string_view)> observer;
  {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (auto f = fault_for(Op::write, key)) return std::unexpected(std::move(*f));
    // Replaces any earlier item under the same key, and keeps the target as given by the key.
    items_[{key.service, key.entry}] = Item{key.target, std::vector<std::uint8_t>(utf16le.begin(), utf16le.end())};
    // The observer is copied under the lock and called after it is released. mutex_ is not
    // recursive, so an observer that writes to this backend would deadlock if it were called while
    // the lock is held.
    observer = after_write_;
  }
  if (observer) observer(key.entry);
  return {};
}

// Removing a missing key is no failure. Removals are not counted.
Outcome<void> MemoryBackend::remove(const EntryKey& key) {
  std::lock_guard lock(mutex_);
  if (auto f = fault_for(Op::remove, key)) return std::unexpected(std::move(*f));
  items_.erase({key.service, key.entry});
  return {};
}

void MemoryBackend::inject(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void MemoryBackend::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void MemoryBackend::after_write(std::function<void(std::string_view entry)> observer) {
  std::lock_guard lock(mutex_);
  after_write_ = std::move(observer);
}

// Builds the target the way open_entry does, so stored_target matches what a client write of the
// same entry would store.
void MemoryBackend::seed_stored(std::string_view entry, std::vector<std::uint8_t> utf16le) {
  std::lock_guard lock(mutex_);
  std::string target = std::string(entry) + "." + std::string(kServiceName);
  items_[{std::string(kServiceName), std::string(entry)}] = Item{std::move(target), std::move(utf16le)};
}

void MemoryBackend::seed_text(std::string_view entry, std::string_view utf8) {
  const SecretBytes units = utf8_to_utf16le(utf8);
  seed_stored(entry, std::vector<std::uint8_t>(units.span().begin(), units.span().end()));
}

// Returns a copy of the stored bytes, so later writes do not change what the caller holds.
std::optional<std::vector<std::uint8_t>> MemoryBackend::stored(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({std::string(kServiceName), std::string(entry)});
  if (it == items_.end()) return std::nullopt;
  return it->second.value;
}

std::optional<std::string> MemoryBackend::stored_target(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({std::string(kServiceName), std::string(entry)});
  if (it == items_.end()) return std::nullopt;
  return it->second.target;
}

std::size_t MemoryBackend::entry_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t MemoryBackend::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::size_t MemoryBackend::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace corvane::credstore
