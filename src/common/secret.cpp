/*
 * Implements wiping and the growable secret buffer. Every path that drops bytes (release, shrink,
 * clear, growth into a new block) runs secure_wipe over them before they are freed or reused. A
 * move hands the block over and leaves the source empty with a null pointer, so the source's
 * destructor wipes and frees nothing.
 */
#include "common/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace corvane {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void secure_wipe(std::string& text) {
  // Resizing up to capacity stays in the same buffer, so the wipe also covers the bytes past the
  // old end.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

SecretBytes::SecretBytes(std::size_t size) { resize(size); }

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

SecretBytes::SecretBytes(std::string_view text) { append(text); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::release() noexcept {
  // Wipes the whole capacity before the block goes back to the allocator.
  secure_wipe(data_, capacity_);
  ::operator delete(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* fresh = static_cast<std::uint8_t*>(::operator new(capacity));
  std::memset(fresh, 0, capacity);
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  const std::size_t size = size_;
  release();
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

void SecretBytes::resize(std::size_t size) {
  // Grows to at least double the capacity: with capacity 8 and size 10 it reserves 16, so repeated
  // appends rarely move the bytes.
  if (size > capacity_) reserve(std::max(size, capacity_ * 2));
  // Shrinking wipes the dropped tail, so the old bytes don't linger past size_.
  if (size < size_) secure_wipe(data_ + size, size_ - size);
  size_ = size;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t at = size_;
  resize(size_ + bytes.size());
  std::memcpy(data_ + at, bytes.data(), bytes.size());
}

void SecretBytes::append(std::string_view text) {
  append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretBytes::push_back(std::uint8_t b) { append(std::span(&b, 1)); }

void SecretBytes::clear() noexcept {
  secure_wipe(data_, capacity_);
  size_ = 0;
}

}  // namespace corvane
