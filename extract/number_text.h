// Counts and offsets as the summaries and the map's texts show them.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

// Appends `v` in decimal with a comma between groups of three digits: 1234567 gives "1,234,567".
inline void append_grouped(std::string& out, int64_t v) {
  char digits[24];
  const size_t n =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && digits[i - 1] != '-' && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
}

inline std::string grouped(int64_t v) {
  std::string out;
  append_grouped(out, v);
  return out;
}

}  // namespace kx
