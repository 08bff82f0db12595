// Typed user ids and passwords: the stored form, clearing from memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/secret_hold.h"  // secure_clear

namespace kx {

// The stored form of one typed character: a-z upper-cased, then 255 minus the value (so a typed
// FF becomes 0 and ends the stored text).
inline uint8_t stored_char(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
  return static_cast<uint8_t>(255 - c);
}

// Converts `n` typed bytes into stored form in `out` (out_size bytes, zero-filled behind the
// text; the text is cut to out_size - 1).
void to_stored_form(const char* typed, size_t n, uint8_t* out, size_t out_size);

}  // namespace kx
