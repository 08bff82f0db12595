// Test helper: reads the records of a lossless CSV file (every field quoted, quotes doubled,
// CR LF after each record, any byte inside the quotes).
#pragma once

#include <string>
#include <vector>

namespace kx::test {

// The records of `text`; a malformed record ends the reading and sets `ok` to false.
inline std::vector<std::vector<std::string>> read_csv(const std::string& text, bool* ok = nullptr) {
  std::vector<std::vector<std::string>> records;
  size_t i = 0;
  bool good = true;
  while (good && i < text.size()) {
    std::vector<std::string> record;
    for (;;) {
      if (i >= text.size() || text[i] != '"') {
        good = false;
        break;
      }
      std::string field;
      ++i;
      for (;;) {
        if (i >= text.size()) {
          good = false;
          break;
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (!good) break;
      record.push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (text.compare(i, 2, "\r\n") == 0) {
        i += 2;
        break;
      }
      good = false;
      break;
    }
    if (good) records.push_back(record);
  }
  if (ok != nullptr) *ok = good;
  return records;
}

}  // namespace kx::test
