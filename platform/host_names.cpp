// Code page 437 <-> UTF-8 for file names: the upper half through the code page table, the lower
// half as ASCII (in a name, bytes below 0x20 are control characters, not the screen's glyphs).
#include "platform/host_names.h"

#include <cstdint>

#include "platform/cp437.h"

namespace kx {

std::string name_to_host(std::string_view cp437) {
  return cp437_to_utf8(cp437);
}

std::string name_from_host(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    size_t len = static_cast<size_t>(utf8_length(lead));
    if (len < 2 || i + len > utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    std::string_view one = utf8.substr(i, len);
    int b = cp437_from_utf8(one);
    // Only a byte of the upper half whose own text is this character maps back, so that the
    // name turns into the same host name again (look-alikes and screen glyphs of control
    // bytes do not).
    if (b >= 0x80 && kCp437[static_cast<size_t>(b)] == one) {
      out += static_cast<char>(b);
      i += len;
    } else {
      char32_t cp;
      out += '?';
      i += decode_utf8(one, cp) ? len : 1;
    }
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escaped = [&](uint8_t b) {
    out.append("\\x");
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) {
      escaped(b);  // a lone byte 80-9F is a C1 control on an 8-bit terminal
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      escaped(b);
      escaped(static_cast<uint8_t>(text[++i]));
    } else if (b >= 0xC0) {
      // A well-formed multi-byte character is copied whole (its continuation bytes may lie in
      // 80-9F without being controls).
      const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      size_t k = 1;
      while (k < len && i + k < text.size() && (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80)
        ++k;
      if (k == len) {
        out.append(text.substr(i, len));
        i += len - 1;
      } else {
        out.push_back(static_cast<char>(b));
      }
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

}  // namespace kx
