// Counts and offsets as the summaries and the map's texts show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

// `v` in decimal with a comma between groups of three digits: 1234567 gives "1,234,567".
inline std::string grouped(int64_t v) {
  const std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace kx
