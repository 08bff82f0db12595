// Reading a damage map SVG back in tests: parsed by Python's XML parser (tests/svg_cells.py), or
// compared byte for byte with a picture kept in tests/maps/.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kx::test {

struct MapCell {
  std::vector<std::string> fills;  // bottom first
  std::string title;
};
struct LegendEntry {
  std::string fill;
  std::string text;
};
struct ParsedMap {
  bool ok = false;
  std::string error;
  std::vector<MapCell> cells;
  std::vector<LegendEntry> legend;
  std::vector<std::string> forbidden;
};

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1) {
    out.push_back(s.substr(from, at - from));
  }
  out.push_back(s.substr(from));
  return out;
}

inline ParsedMap parse_map(const std::string& svg_path) {
  ParsedMap m;
  const std::string cmd = "python3 '" KX_SOURCE_DIR "/tests/svg_cells.py' '" + svg_path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    m.error = "popen failed";
    return m;
  }
  std::string text;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = pclose(p);
  if (status != 0) {
    m.error = text;
    return m;
  }
  for (const std::string& line : split(text, '\n')) {
    const std::vector<std::string> f = split(line, '\t');
    if (f[0] == "cell" && f.size() == 3) m.cells.push_back({split(f[1], ','), f[2]});
    if (f[0] == "legend" && f.size() == 3) m.legend.push_back({f[1], f[2]});
    if (f[0] == "forbidden") m.forbidden.push_back(line);
  }
  m.ok = true;
  return m;
}

// The first and last byte a cell's hover text names ("bytes 3,584-3,647: ..."); false when the
// text does not start so.
inline bool cell_range(const std::string& title, int64_t& first, int64_t& last) {
  if (title.rfind("bytes ", 0) != 0) return false;
  std::string digits;
  std::vector<int64_t> nums;
  for (size_t i = 6; i < title.size(); ++i) {
    const char c = title[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ',' || digits.empty()) {
      if (!digits.empty()) nums.push_back(std::stoll(digits));
      digits.clear();
      if (nums.size() == 2 || (c != '-' && c != ',')) break;
    }
  }
  if (nums.size() != 2) return false;
  first = nums[0];
  last = nums[1];
  return true;
}

// The cell whose byte range holds `offset`, or null.
inline const MapCell* cell_at(const ParsedMap& m, int64_t offset) {
  for (const MapCell& c : m.cells) {
    int64_t first = 0, last = 0;
    if (cell_range(c.title, first, last) && first <= offset && offset <= last) return &c;
  }
  return nullptr;
}

// The number at the end of a legend text ("nothing found: 1,234").
inline int64_t legend_count(const std::string& text) {
  const size_t colon = text.rfind(": ");
  if (colon == std::string::npos) return -1;
  std::string digits;
  for (char c : text.substr(colon + 2)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

}  // namespace kx::test

namespace kx::test {

// Compares a picture with the one kept in tests/maps/`name`, which was drawn from the same
// findings before: the picture must stay the same byte for byte. On a difference the line where
// it starts is shown and the new picture left beside the build (`name`.new) to be compared by
// hand. With KX_WRITE_MAPS=1 a missing kept picture is written instead, and the test fails so
// that it is looked at and checked in.
inline void expect_kept_map(const std::string& svg, const std::string& name) {
  const std::string kept_path = std::string(KX_SOURCE_DIR) + "/tests/maps/" + name;
  std::ifstream in(kept_path, std::ios::binary);
  if (!in) {
    const char* write = std::getenv("KX_WRITE_MAPS");
    if (write != nullptr && std::string(write) == "1") {
      std::ofstream(kept_path, std::ios::binary) << svg;
      ADD_FAILURE() << kept_path << " written: look at it and check it in";
    } else {
      ADD_FAILURE() << kept_path << " is missing (KX_WRITE_MAPS=1 writes it)";
    }
    return;
  }
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (svg == kept) return;
  size_t at = 0;
  while (at < svg.size() && at < kept.size() && svg[at] == kept[at]) ++at;
  const size_t line_start = kept.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  const size_t line = static_cast<size_t>(std::count(kept.begin(), kept.begin() + from, '\n')) + 1;
  std::ofstream(name + ".new", std::ios::binary) << svg;
  ADD_FAILURE() << name << " differs from line " << line << " on (" << svg.size() << " bytes, kept "
                << kept.size() << "):\n  kept: " << kept.substr(from, 160)
                << "\n  now:  " << svg.substr(from, 160) << "\nthe new picture is in " << name
                << ".new";
}

}  // namespace kx::test
