// Counts and offsets as the summaries and the map's texts show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

// Appends `v` in decimal with a comma between groups of three digits: 1234567 gives "1,234,567".
// Made from the right in a buffer of its own and appended at once: the map's hover texts append
// some thirty thousand of them.
// `Out` is a std::string or any text with its append(const char*, size_t).
template <class Out>
inline void append_grouped(Out& out, int64_t v) {
  char text[32];
  char* at = text + sizeof text;
  // The magnitude, as unsigned so that the most negative value has one too.
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  for (int digits = 0;; ++digits) {
    if (digits > 0 && digits % 3 == 0) *--at = ',';
    *--at = static_cast<char>('0' + m % 10);
    m /= 10;
    if (m == 0) break;
  }
  if (v < 0) *--at = '-';
  out.append(at, static_cast<size_t>(text + sizeof text - at));
}

inline std::string grouped(int64_t v) {
  std::string out;
  append_grouped(out, v);
  return out;
}

}  // namespace kx
