// The reverse map of code page 437, built once from the glyph table, a strict UTF-8 decoder, and
// the conversion of code page 437 text to UTF-8.
#include "platform/cp437.h"

#include <algorithm>
#include <utility>

namespace kx {

namespace {

// Sorted (code point, byte) pairs of the whole table plus the look-alikes accepted on input.
struct ReverseMap {
  std::array<std::pair<char32_t, uint8_t>, 256 + 4> entries{};

  ReverseMap() {
    size_t n = 0;
    for (int b = 0; b < 256; ++b) {
      char32_t cp = 0;
      decode_utf8(kCp437[b], cp);
      entries[n++] = {cp, static_cast<uint8_t>(b)};
    }
    entries[n++] = {U'\u03B2', 0xE1};  // Greek small beta typed for the sharp s
    entries[n++] = {U'\u2126', 0xEA};  // ohm sign for capital omega
    entries[n++] = {U'\u03BC', 0xE6};  // Greek small mu for the micro sign
    entries[n++] = {U'\u2205', 0xED};  // empty set for the small phi
    std::sort(entries.begin(), entries.end());
  }
};

const ReverseMap& reverse_map() {
  static const ReverseMap map;
  return map;
}

}  // namespace

int utf8_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool decode_utf8(std::string_view utf8, char32_t& cp) {
  if (utf8.empty()) return false;
  const auto lead = static_cast<uint8_t>(utf8[0]);
  const int len = utf8_length(lead);
  if (len == 0 || static_cast<size_t>(len) != utf8.size()) return false;
  if (len == 1) {
    cp = lead;
    return true;
  }
  char32_t value = lead & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[len] || value > 0x10FFFF) return false;  // overlong or out of range
  if (value >= 0xD800 && value <= 0xDFFF) return false;     // surrogate halves
  cp = value;
  return true;
}

int cp437_from_codepoint(char32_t cp) {
  const auto& e = reverse_map().entries;
  auto it = std::lower_bound(e.begin(), e.end(), std::pair<char32_t, uint8_t>{cp, 0});
  if (it == e.end() || it->first != cp) return -1;
  return it->second;
}

int cp437_from_utf8(std::string_view utf8) {
  char32_t cp = 0;
  if (!decode_utf8(utf8, cp)) return -1;
  return cp437_from_codepoint(cp);
}

void append_cp437_as_utf8(std::string& out, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t glyph[kUtf8Growth];
    out.append(reinterpret_cast<const char*>(glyph), put_cp437_as_utf8(data[i], glyph));
  }
}

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  append_cp437_as_utf8(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return out;
}

size_t encode_cp437_as_utf8(const uint8_t* data, size_t n, uint8_t* out) {
  uint8_t* p = out;
  for (size_t i = 0; i < n; ++i) p += put_cp437_as_utf8(data[i], p);
  return static_cast<size_t>(p - out);
}

}  // namespace kx
