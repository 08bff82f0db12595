// Typed user ids and passwords: the stored form, a blind line input, clearing from memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console.h"

namespace kx {

// Zeros `n` bytes in a way the compiler cannot drop, for texts that must not outlive their use.
void secure_clear(void* p, size_t n);

// The stored form of one typed character: a-z upper-cased, then 255 minus the value (so a typed
// FF becomes 0 and ends the stored text).
inline uint8_t stored_char(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
  return static_cast<uint8_t>(255 - c);
}

// Converts `n` typed bytes into stored form in `out` (out_size bytes, zero-filled behind the
// text; the text is cut to out_size - 1).
void to_stored_form(const char* typed, size_t n, uint8_t* out, size_t out_size);

// Reads a line like Console::cgets (buf[0] the capacity with terminator, buf[1] the count, the
// text from buf[2]), but echoes a blank in the current colours for each character taken, so
// nothing of the text reaches the screen. Backspace and Left erase; other extended keys are
// ignored; Enter ends; every other byte, Esc included, is a character while there is room.
char* read_hidden_line(Console& con, char* buf);

}  // namespace kx
