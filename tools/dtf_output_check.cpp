// Checks of what the program writes: the line rule of the record files and the CR LF of texts.
#include "tools/dtf_output_check.h"

namespace kx::testdb {

// One pass with a single index that stops at the first broken rule, naming the line from 1 and the
// byte from 0. An empty file passes. A quote byte ends its field, so a doubled quote fails as
// well.
std::string record_file_problem(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  int line = 1;
  auto fail = [&](const char* why) {
    return "line " + std::to_string(line) + " byte " + std::to_string(i) + ": " + why;
  };
  while (i < bytes.size()) {
    if (bytes[i] != '"') return fail("does not start with a quote");
    ++i;
    for (;;) {
      while (i < bytes.size() && bytes[i] != '"') {
        if (bytes[i] < 32) return fail("control byte inside a field");
        ++i;
      }
      // Covers a missing closing quote and a closing quote that is the last byte, so the byte
      // after the quote can be read below.
      if (i + 1 >= bytes.size()) return fail("cut short");
      ++i;
      if (bytes[i] == ',' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
        i += 2;
        continue;
      }
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        i += 2;
        ++line;
        break;
      }
      return fail("no comma or CR LF after a field");
    }
  }
  return "";
}

std::string text_file_problem(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The test runs one way: a CR with no LF after it passes.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
      return "LF without CR at byte " + std::to_string(i);
    }
  }
  return "";
}

}  // namespace kx::testdb
