// Byte helpers for the tests of the extraction steps: literals with zero bytes, patches, hex.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/run_rig.h"

namespace kx::test {

// Bytes from a string literal that may hold zero bytes: bytes_of("A\0B").
template <size_t N>
std::vector<uint8_t> bytes_of(const char (&s)[N]) {
  return std::vector<uint8_t>(s, s + N - 1);
}

// `chunk` with the bytes `v` written over it from byte `at`.
inline std::vector<uint8_t> patched(std::vector<uint8_t> chunk, size_t at,
                                    const std::vector<uint8_t>& v) {
  std::copy(v.begin(), v.end(), chunk.begin() + static_cast<long>(at));
  return chunk;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Hex dump of a text for failure messages.
inline std::string hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
inline std::string hex(const std::vector<uint8_t>& v) {
  return hex(std::string(v.begin(), v.end()));
}

}  // namespace kx::test
