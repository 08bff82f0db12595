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

}  // namespace kx
