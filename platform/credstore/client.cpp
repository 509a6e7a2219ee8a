/*
 * Keeps the process-wide backend in one atomic slot and runs every entry operation through it.
 * open_entry checks the names and builds the key without touching the store. read_entry,
 * read_entry_copies, write_entry and remove_entry each load the backend afresh, answer no_access
 * while none is installed, and pass the backend's failures on unchanged. The text crosses as UTF-8
 * on the caller's side and as UTF-16LE bytes on the backend's side, converted by the two functions
 * here.
 */
#include <atomic>

#include "common/utf8.hpp"
#include "platform/credstore/credstore.hpp"

namespace corvane::credstore {
namespace {

// A function-local static, so the slot exists before the first install or lookup, whatever the
// order in which other code runs.
std::atomic<std::shared_ptr<Backend>>& backend_slot() {
  static std::atomic<std::shared_ptr<Backend>> slot;
  return slot;
}

Failure failure(FailureKind kind, std::string text) { return Failure{kind, std::move(text)}; }

}  // namespace

// Wraps the single value of read() in a one-element vector; read()'s failure, no_entry included,
// passes through as it is.
Outcome<std::vector<SecretBytes>> Backend::read_copies(const EntryKey& key) {
  auto one = read(key);
  if (!one) return std::unexpected(std::move(one.error()));
  std::vector<SecretBytes> copies;
  copies.push_back(std::move(*one));
  return copies;
}

Failure no_entry_failure() { return failure(FailureKind::no_entry, "no matching entry found in secure storage"); }

void install_backend(std::unique_ptr<Backend> backend) {
  backend_slot().store(std::shared_ptr<Backend>(std::move(backend)));
}

// The returned shared_ptr keeps that backend alive for the caller's whole operation, even if
// install_backend replaces it meanwhile.
std::shared_ptr<Backend> installed_backend() { return backend_slot().load(); }

// Expects well-formed UTF-8; the loop relies on next_code_point moving pos past each code point.
// Each unit is written low byte first, and a code point above U+FFFF becomes a surrogate pair:
// U+1F600 gives D83D DE00, stored as the bytes 3D D8 00 DE.
SecretBytes utf8_to_utf16le(std::string_view text) {
  SecretBytes out;
  out.reserve(utf16_length(text) * 2);
  auto put = [&out](char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c >= 0x10000) {
      put(0xd800 + ((c - 0x10000) >> 10));
      put(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      put(c);
    }
  }
  return out;
}

// An empty span gives an empty string. The reserve covers the worst case: a unit below U+10000
// takes at most 3 UTF-8 bytes, and a pair (4 bytes) takes 4.
Outcome<std::string> utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  const Failure bad = failure(FailureKind::bad_encoding, "the stored value is not valid UTF-16LE text");
  if (bytes.size() % 2 != 0) return std::unexpected(bad);
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const std::size_t n = bytes.size() / 2;
  auto unit = [&bytes](std::size_t i) -> char32_t { return bytes[2 * i] | (char32_t{bytes[2 * i + 1]} << 8); };
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    // A low surrogate may appear only right after a high one, so one met here is unpaired.
    if (c >= 0xdc00 && c <= 0xdfff) return std::unexpected(bad);
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 >= n) return std::unexpected(bad);
      const char32_t low = unit(i + 1);
      if (low < 0xdc00 || low > 0xdfff) return std::unexpected(bad);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; ++i then skips the low unit.
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// The checks run in this order, so the first broken rule names the failure. For the entry "seed"
// and the service "corvane-wallet", the target is "seed.corvane-wallet". An empty entry name is
// accepted.
Outcome<Entry> open_entry(std::string_view service, std::string_view entry_name) {
  if (entry_name.size() > kMaxEntryNameBytes)
    return std::unexpected(failure(FailureKind::too_long, "the entry name is too long: at most " +
                                                              std::to_string(kMaxEntryNameBytes) +
                                                              " bytes of UTF-8"));
  if (find_utf8_error(entry_name) || find_utf8_error(service))
    return std::unexpected(failure(FailureKind::invalid_attribute, "the entry name is not valid UTF-8 text"));
  if (entry_name.find('\0') != std::string_view::npos || service.find('\0') != std::string_view::npos)
    return std::unexpected(failure(FailureKind::invalid_attribute, "the entry name must not hold a NUL character"));
  std::string target;
  target.reserve(entry_name.size() + 1 + service.size());
  target.append(entry_name).append(".").append(service);
  if (service.empty())
    return std::unexpected(failure(FailureKind::invalid_attribute, "the service name must not be empty"));
  if (target.size() > kMaxTargetNameBytes)
    return std::unexpected(failure(FailureKind::too_long, "the target name is too long: at most " +
                                                              std::to_string(kMaxTargetNameBytes) + " bytes"));
  return Entry{EntryKey{std::string(service), std::string(entry_name), std::move(target)}};
}

// The limit counts UTF-16 code units, not characters. 640 characters above U+FFFF take 1280 units
// and pass; 641 fail.
Outcome<void> check_value(std::string_view text) {
  if (find_utf8_error(text))
    return std::unexpected(failure(FailureKind::bad_encoding, "the value is not valid UTF-8 text"));
  if (utf16_length(text) > kMaxValueUnits)
    return std::unexpected(failure(FailureKind::too_long, "the value is too long: at most " +
                                                              std::to_string(kMaxValueUnits) +
                                                              " UTF-16 code units"));
  return {};
}

Outcome<std::string> read_entry(const Entry& entry) {
  auto backend = installed_backend();
  if (!backend) return std::unexpected(failure(FailureKind::no_access, "no credential store is available"));
  auto stored = backend->read(entry.key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return utf16le_to_utf8(stored->span());
}

// A single copy that does not decode fails the whole call, and no texts are returned.
Outcome<std::vector<std::string>> read_entry_copies(const Entry& entry) {
  auto backend = installed_backend();
  if (!backend) return std::unexpected(failure(FailureKind::no_access, "no credential store is available"));
  auto stored = backend->read_copies(entry.key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<std::string> texts;
  for (const auto& copy : *stored) {
    auto text = utf16le_to_utf8(copy.span());
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

Outcome<void> write_entry(const Entry& entry, std::string_view text) {
  // The value is checked before the backend is looked up, so a bad value fails as bad_encoding or
  // too_long even while no backend is installed.
  if (auto ok = check_value(text); !ok) return ok;
  auto backend = installed_backend();
  if (!backend) return std::unexpected(failure(FailureKind::no_access, "no credential store is available"));
  const SecretBytes value = utf8_to_utf16le(text);
  return backend->write(entry.key, value.span());
}

Outcome<void> remove_entry(const Entry& entry) {
  auto backend = installed_backend();
  if (!backend) return std::unexpected(failure(FailureKind::no_access, "no credential store is available"));
  return backend->remove(entry.key);
}

}  // namespace corvane::credstore
