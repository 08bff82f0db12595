// Code page 437 <-> UTF-8 for file names: the upper half through the code page table, the lower
// half as ASCII (in a name, bytes below 0x20 are control characters, not the screen's glyphs).
#include "platform/host_names.h"

#include <cstdint>

#include "platform/cp437.h"

namespace kx {

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
size_t utf8_char_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto len = static_cast<size_t>(utf8_length(static_cast<uint8_t>(text[0])));
  char32_t cp;
  return len >= 2 && len <= text.size() && decode_utf8(text.substr(0, len), cp) ? len : 0;
}

// Walks a name as the program holds it: `plain(b)` for each byte as it is, `character(utf8)` for
// each marked character, `raw(b)` for each marked byte.
template <class Plain, class Character, class Raw>
void walk_name(std::string_view cp437, Plain plain, Character character, Raw raw) {
  size_t i = 0;
  while (i < cp437.size()) {
    const auto b = static_cast<uint8_t>(cp437[i]);
    const std::string_view rest = cp437.substr(i + 1);
    const size_t len = b == kNameCharacter ? utf8_char_at(rest) : 0;
    if (len > 0) {
      character(rest.substr(0, len));
      i += 1 + len;
    } else if (b == kNameByte && !rest.empty()) {
      raw(static_cast<uint8_t>(rest[0]));
      i += 2;
    } else {
      plain(b);
      ++i;
    }
  }
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string name_to_host(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  walk_name(
      cp437,
      [&](uint8_t b) {
        if (b < 0x80) {
          out += static_cast<char>(b);
        } else {
          out.append(kCp437[b]);
        }
      },
      [&](std::string_view utf8) { out.append(utf8); },
      [&](uint8_t b) { out += static_cast<char>(b); });
  return out;
}

std::string name_from_host(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead == kNameCharacter || lead == kNameByte) {
      // The marks themselves, as rare in a name as they are, come back as they were.
      out += static_cast<char>(kNameByte);
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    const size_t len = utf8_char_at(utf8.substr(i));
    if (len == 0) {
      // Not UTF-8 (a name made under another character set): the byte as it is.
      out += static_cast<char>(kNameByte);
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    const std::string_view one = utf8.substr(i, len);
    const int b = cp437_from_utf8(one);
    // Only a byte of the upper half whose own text is this character maps back, so that the
    // name turns into the same host name again (look-alikes and screen glyphs of control
    // bytes do not).
    if (b >= 0x80 && kCp437[static_cast<size_t>(b)] == one) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(kNameCharacter);
      out.append(one);
    }
    i += len;
  }
  return out;
}

std::string name_for_screen(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  walk_name(
      cp437, [&](uint8_t b) { out += static_cast<char>(b); },
      [&](std::string_view utf8) {
        // U+65E5 becomes "{65E5}": the code point, which the screen can show.
        char32_t cp = 0;
        decode_utf8(utf8, cp);
        std::string hex;
        for (; cp != 0 || hex.size() < 4; cp >>= 4) hex.insert(hex.begin(), kHex[cp & 15]);
        out += "{" + hex + "}";
      },
      [&](uint8_t b) {
        out += "{x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
        out += "}";
      });
  return out;
}

std::string escape_controls(std::string_view text) {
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
