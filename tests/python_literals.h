// Byte strings written as Python literals, for tests that hand expected values to a Python
// script (pandas, csv, sqlite3) and let it compare what it read back.
#pragma once

#include <string>
#include <vector>

namespace kx::test {

using Rows = std::vector<std::vector<std::string>>;

// The bytes as lower-case hex digits, two per byte.
inline std::string hex_of(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A Python list of bytes objects: [bytes.fromhex('..'),...].
inline std::string py_bytes_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (const std::string& s : v) out += "bytes.fromhex('" + hex_of(s) + "'),";
  return out + "]";
}

// A Python list of such lists, one a row.
inline std::string py_rows(const Rows& rows) {
  std::string out = "[";
  for (const auto& r : rows) out += py_bytes_list(r) + ",";
  return out + "]";
}

}  // namespace kx::test
