// Code page 437 glyph table and its reverse map.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kx {
namespace {

TEST(Cp437, EveryByteRoundTripsThroughItsGlyph) {
  std::set<std::string_view> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    char32_t cp = 0;
    ASSERT_TRUE(decode_utf8(kCp437[b], cp)) << "not one well-formed character";
    EXPECT_EQ(cp437_from_utf8(kCp437[b]), b);
    EXPECT_EQ(cp437_from_codepoint(cp), b);
    EXPECT_TRUE(seen.insert(kCp437[b]).second) << "glyph used twice";
  }
}

TEST(Cp437, PrintableAsciiIsItself) {
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(kCp437[b], std::string(1, static_cast<char>(b)));
}

TEST(Cp437, GlyphsAsThePcShowsThem) {
  struct Case {
    int byte;
    std::string_view glyph;
  } cases[] = {
      {0x01, "☺"}, {0x0F, "☼"}, {0x10, "►"}, {0x1F, "▼"}, {0x7F, "⌂"}, {0x80, "Ç"},
      {0x9E, "₧"}, {0xA9, "⌐"}, {0xB0, "░"}, {0xB2, "▓"}, {0xB3, "│"}, {0xB8, "╕"},
      {0xBE, "╛"}, {0xC4, "─"}, {0xCD, "═"}, {0xD4, "╘"}, {0xD5, "╒"}, {0xDB, "█"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(kCp437[c.byte], c.glyph) << "byte " << c.byte;
}

TEST(Cp437, TypedCharactersWithoutAByteOrMalformedGiveNone) {
  struct Case {
    std::string_view utf8;
    int expected;
  } cases[] = {
      {"β", 0xE1},               // look-alike accepted for the sharp s
      {"\u2126", 0xEA},          // ohm sign for omega
      {"€", -1},                 // not in code page 437
      {"あ", -1},                // not in code page 437
      {"\xC3", -1},              // cut short
      {"\xC3\xA9\x41", -1},      // more than one character
      {"\xC0\x80", -1},          // overlong NUL
      {"\xE0\x80\xAF", -1},      // overlong slash
      {"\xED\xA0\x80", -1},      // surrogate half
      {"\xF4\x90\x80\x80", -1},  // beyond U+10FFFF
      {"\x80", -1},              // stray continuation byte
      {"\xE2\x95\x41", -1},      // bad continuation byte
      {"", -1},
  };
  for (const auto& c : cases) {
    std::string hex;
    for (unsigned char ch : c.utf8) hex += std::to_string(ch) + " ";
    EXPECT_EQ(cp437_from_utf8(c.utf8), c.expected) << "bytes " << hex;
  }
}

}  // namespace
}  // namespace kx
