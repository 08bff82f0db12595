// Reading a damage map SVG back in tests: parsed by Python's XML parser (tests/svg_cells.py).
#pragma once

#include <cstdio>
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
