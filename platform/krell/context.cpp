/*
 * Converts version text to and from SemVer. parse_semver takes the build part after the first '+',
 * then the pre-release part after the first '-' of what is left, then reads three dot-separated
 * numbers with take_number. to_string joins the parts back and leaves out any part that is empty.
 */
#include "platform/krell/context.hpp"

#include <charconv>

namespace corvane::krell {

namespace {

bool take_number(std::string_view& s, std::uint64_t& out) {
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, out);
  // Fails when there are no digits or the value does not fit in 64 bits.
  if (r.ec != std::errc() || r.ptr == s.data()) return false;
  std::size_t used = static_cast<std::size_t>(r.ptr - s.data());
  // "07" is refused but "0" is accepted.
  if (used > 1 && s[0] == '0') return false;  // no leading zeros
  s.remove_prefix(used);
  return true;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto bad = [&] { return std::unexpected("invalid semantic version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view s = text;
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    if (v.build.empty()) return bad();
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    if (v.pre.empty()) return bad();
    s = s.substr(0, dash);
  }
  // For "1.2.3-rc.1+b5", build is "b5" and pre is "rc.1", leaving "1.2.3" to read as 1, 2 and 3.
  if (!take_number(s, v.major) || !s.starts_with('.')) return bad();
  s.remove_prefix(1);
  if (!take_number(s, v.minor) || !s.starts_with('.')) return bad();
  s.remove_prefix(1);
  if (!take_number(s, v.patch) || !s.empty()) return bad();
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace corvane::krell
