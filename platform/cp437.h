// Code page 437: the 256 screen glyphs as UTF-8, and the way back from Unicode to the byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// What each byte of code page 437 shows on a PC screen, as UTF-8. The control range 0x01-0x1F
// and 0x7F are the glyphs the video card draws for them; 0x00, which the PC shows blank, is a
// figure space here so that every byte keeps a text of its own; 0xFF is the no-break space.
// clang-format off
inline constexpr std::array<std::string_view, 256> kCp437 = {
    /* 0x00 */ "\u2007", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    /* 0x10 */ "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    /* 0x20 */ " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    /* 0x30 */ "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    /* 0x40 */ "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    /* 0x50 */ "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    /* 0x60 */ "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    /* 0x70 */ "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    /* 0x80 */ "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    /* 0x90 */ "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    /* 0xA0 */ "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    /* 0xB0 */ "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    /* 0xC0 */ "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    /* 0xD0 */ "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    /* 0xE0 */ "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    /* 0xF0 */ "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};
// clang-format on

// The code page 437 byte that shows `cp`, or -1 when none does. Besides the table's own code
// points a few look-alikes are taken as typed input (Greek small beta for 0xE1, the ohm sign for
// 0xEA, the micro sign's Greek twin for 0xE6, the empty set for 0xED).
int cp437_from_codepoint(char32_t cp);

// The byte for one UTF-8 encoded character (the whole of `utf8`), or -1 when `utf8` is not
// exactly one well-formed character or no byte shows it.
int cp437_from_utf8(std::string_view utf8);

// Decodes one well-formed UTF-8 character; returns false for anything else (overlong forms,
// surrogates, stray continuation bytes, wrong length).
bool decode_utf8(std::string_view utf8, char32_t& cp);

// Code page 437 text as UTF-8, the one conversion every output and host name uses. Bytes 0-127
// are kept as they are (control bytes included: CR, LF and zero bytes keep the structure of a
// line or a field, and 0x7F stays DEL), bytes 128-255 become the character the code page shows
// for them (two or three UTF-8 bytes). Never fails; every input byte gives some output.
void append_cp437_as_utf8(std::string& out, const uint8_t* data, size_t n);
std::string cp437_to_utf8(std::string_view text);
// The same into a caller's buffer, for the record hot path (no allocation): writes the UTF-8 form
// of `n` bytes at `out`, which must have room for kUtf8Growth * n bytes; returns the bytes written.
inline constexpr size_t kUtf8Growth = 3;  // the longest UTF-8 form of a code page 437 byte
size_t encode_cp437_as_utf8(const uint8_t* data, size_t n, uint8_t* out);
// One byte of it: writes its UTF-8 form at `out` (room for kUtf8Growth bytes), returns the length.
inline size_t put_cp437_as_utf8(uint8_t b, uint8_t* out) {
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  const std::string_view u = kCp437[b];
  // Every entry above 127 is two or three bytes; the bound lets the optimiser see it too.
  const size_t len = u.size() < kUtf8Growth ? u.size() : kUtf8Growth;
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(u[i]);
  return len;
}

// How many bytes a UTF-8 character with this lead byte has (1-4), or 0 for a byte that cannot
// start one.
int utf8_length(uint8_t lead);

}  // namespace kx
