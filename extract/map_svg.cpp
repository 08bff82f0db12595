// The damage map's picture: title, scale, offset axis, cells with their hover texts, legend.
#include "extract/map_svg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "extract/number_text.h"
#include "platform/cp437.h"

namespace kx {

namespace {

// Chosen so that every two kinds stay apart for the common forms of colour blindness (red-green
// of either kind, blue-yellow) as well as for normal sight, by lightness where hue fails; no red
// on green. The losses run from dark brown through red and orange to yellow, darker the more
// serious; the other record shapes are purple, the records of the dominant shape teal green,
// repaired records sage green, the structures blues and dark tones, what holds nothing greys.
// tests/map_svg_test.cpp measures it.
constexpr std::array<std::string_view, kMapKindCount> kColour = {
    "#310800",  // negative length
    "#931f00",  // too large
    "#cc6604",  // implausible header
    "#f7a534",  // no fields
    "#f4e279",  // all fields empty
    "#7458b2",  // other shapes
    "#88bb66",  // repaired
    "#303a32",  // file header
    "#053e7f",  // chunk index
    "#93c5fe",  // form design
    "#4f95e8",  // field names
    "#c5e0ff",  // field descriptors
    "#5b3f5e",  // programming
    "#0b61d7",  // access list
    "#0f0c58",  // form descriptor
    "#33bfa1",  // dominant shape
    "#dcdcdc",  // nothing found
    "#20022a",  // short last block
    "#6f8096",  // not examined
};

constexpr int kLeft = 110;      // the offset axis is left of the cells
constexpr int kTop = 84;        // title, scale and column axis are above them
constexpr int kPitch = 12;      // one cell and its gap
constexpr double kCell = 11.0;  // one cell
constexpr double kMostSeriousMin = 3.0;
constexpr int kLegendRow = 18;
constexpr int kLegendColumn = 400;
constexpr int kMaxKindsNamed = 4;  // kinds a hover text names; the rest are counted
constexpr int kMaxStripes = 4;     // kinds a cell draws

std::string bytes_text(int64_t n) {
  static constexpr std::array<std::string_view, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return grouped(n) + (n == 1 ? " byte" : " bytes");
  double v = static_cast<double>(n);
  size_t u = 0;
  v /= 1024.0;
  while (v >= 1024.0 && u + 1 < kUnits.size()) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  if (v == static_cast<double>(static_cast<int64_t>(v))) {
    std::snprintf(buf, sizeof buf, "%lld ", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f ", v);
  }
  return std::string(buf) + std::string(kUnits[u]);
}

// Appends `v` in decimal, without grouping.
template <class Out>
void append_int(Out& out, int64_t v) {
  char text[24];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  out.append(text, static_cast<size_t>(r.ptr - text));
}

template <class Out>
void append_kind_name(Out& out, MapKind kind, int dominant) {
  out += map_kind_text(kind);
  if (kind == MapKind::kDominantShape && dominant > 0) {
    out += " (";
    append_int(out, dominant);
    out += dominant == 1 ? " field)" : " fields)";
  }
}

std::string kind_name(MapKind kind, int dominant) {
  std::string name;
  append_kind_name(name, kind, dominant);
  return name;
}

// The picture's text as it grows: appended at a pointer with room made ahead (room()), so that
// each of the cells' thousands of pieces is a copy with no check of its own. The text is the
// string's from the start to here; the string is cut to it when this goes.
class SvgText {
 public:
  explicit SvgText(std::string& s) : s_(s), used_(s.size()) {}
  SvgText(const SvgText&) = delete;
  SvgText& operator=(const SvgText&) = delete;
  ~SvgText() { s_.resize(used_); }

  // At least `n` bytes of room after the text, for the appends up to the next call.
  void room(size_t n) {
    // Made in steps of 64 KiB: the new bytes are zeroed, and a step beyond the text touches
    // memory the picture would not.
    if (s_.size() - used_ < n) s_.resize(used_ + std::max<size_t>(n, 64 * 1024));
  }
  void append(const char* p, size_t n) {
    std::memcpy(s_.data() + used_, p, n);
    used_ += n;
  }
  SvgText& operator+=(std::string_view v) {
    append(v.data(), v.size());
    return *this;
  }
  SvgText& operator+=(char c) {
    s_[used_++] = c;
    return *this;
  }

 private:
  std::string& s_;
  size_t used_;
};

// Room a cell's text needs at most: its hover text (some 450 bytes with the longest numbers and
// names) and a stripe for every kind (some 100 bytes each).
constexpr size_t kCellRoom = 512 + kMapKindCount * 128;

// Appends the hover text of a cell: its byte range, then what it holds, most serious first.
void append_cell_title(SvgText& t, const DamageMap& map, int64_t c,
                       const std::array<int64_t, kMapKindCount>& n, int dominant) {
  const int64_t first = map.cell_first_block(c) * 64;
  const int64_t blocks = map.cell_blocks(c);
  const int64_t last = std::min(map.file_length(), first + blocks * 64) - 1;
  t += "bytes ";
  append_grouped(t, first);
  t += '-';
  append_grouped(t, last);
  if (blocks > 1) {
    t += " (";
    append_grouped(t, blocks);
    t += " blocks)";
  }
  t += ": ";
  int named = 0, more = 0;
  for (int k = 0; k < kMapKindCount; ++k) {
    if (n[static_cast<size_t>(k)] == 0) continue;
    if (named == kMaxKindsNamed) {
      ++more;
      continue;
    }
    if (named > 0) t += "; ";
    append_kind_name(t, static_cast<MapKind>(k), dominant);
    if (blocks > 1) {
      t += ' ';
      append_grouped(t, n[static_cast<size_t>(k)]);
    }
    ++named;
  }
  if (more > 0) {
    t += "; and ";
    append_int(t, more);
    t += " more kinds";
  }
}

// A few kinds of a cell, or their stripes, in order: no memory of their own to ask for, as the
// picture asks for them twice for each of its thousands of cells.
template <class T>
struct Few {
  std::array<T, kMapKindCount> at{};
  size_t size = 0;
  void push(T v) { at[size++] = v; }
  T* begin() { return at.data(); }
  T* end() { return at.data() + size; }
  const T* begin() const { return at.data(); }
  const T* end() const { return at.data() + size; }
};

// The kinds a cell draws, in order of seriousness: the most serious, then those with the most
// blocks (the first of a tie), at most kMaxStripes (the hover text names the rest), and the kinds
// of the mask `extra` (a bit for each kind) whatever their count.
Few<int> drawn_kinds(const std::array<int64_t, kMapKindCount>& n, uint32_t extra) {
  Few<int> present;
  for (int k = 0; k < kMapKindCount; ++k) {
    if (n[static_cast<size_t>(k)] > 0) present.push(k);
  }
  if (present.size <= static_cast<size_t>(kMaxStripes)) return present;
  uint32_t chosen = uint32_t{1} << present.at[0];
  for (int pick = 1; pick < kMaxStripes; ++pick) {
    int best = -1;
    for (size_t i = 1; i < present.size; ++i) {
      const int k = present.at[i];
      if ((chosen >> k & 1) == 0 &&
          (best < 0 || n[static_cast<size_t>(k)] > n[static_cast<size_t>(best)])) {
        best = k;
      }
    }
    chosen |= uint32_t{1} << best;
  }
  chosen |= extra;
  Few<int> out;
  for (int k = 0; k < kMapKindCount; ++k) {
    if ((chosen >> k & 1) != 0) out.push(k);
  }
  return out;
}

// Heights of the kinds drawn, from the bottom in order of seriousness: the most serious at least
// kMostSeriousMin, every other kind at least a sliver, the kind with the most blocks taking what
// the minimums leave.
struct Stripe {
  int kind;
  double height;
};

Few<Stripe> stripes(const std::array<int64_t, kMapKindCount>& n, const Few<int>& kinds) {
  Few<Stripe> out;
  int64_t total = 0;
  for (int k : kinds) {
    out.push({k, 0.0});
    total += n[static_cast<size_t>(k)];
  }
  if (out.size <= 1 || total <= 0) {
    if (out.size > 0) out.at[0].height = kCell;
    return out;
  }
  const double sliver = std::min(1.0, (kCell - kMostSeriousMin) / static_cast<double>(out.size));
  size_t largest = 0;
  double sum = 0.0;
  for (size_t i = 0; i < out.size; ++i) {
    const auto blocks = n[static_cast<size_t>(out.at[i].kind)];
    const double share = kCell * static_cast<double>(blocks) / static_cast<double>(total);
    out.at[i].height = std::max(share, i == 0 ? kMostSeriousMin : sliver);
    if (blocks > n[static_cast<size_t>(out.at[largest].kind)]) largest = i;
    sum += out.at[i].height;
  }
  // The excess comes off the largest kind; it never drops below a sliver.
  out.at[largest].height = std::max(sliver, out.at[largest].height - (sum - kCell));
  sum = 0.0;
  for (const Stripe& s : out) sum += s.height;
  if (sum > kCell) {
    for (Stripe& s : out) s.height *= kCell / sum;
  }
  return out;
}

}  // namespace

namespace {

template <class Out>
void put_coordinate(Out& out, double v) {
  // A finite double is m * 2^e with m an integer of 53 bits: v * 100 is m * 100 * 2^e, an integer
  // of at most 60 bits shifted, so that it rounds to hundredths exactly as printf does (to the
  // nearest, a tie to the even one) with integers alone.
  const auto bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>(bits >> 52) & 0x7FF;
  if ((bits >> 63) != 0 || biased == 0x7FF || biased > 1075 + 3) {  // negative, huge, not finite
    char buf[400];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    char* end = r.ec == std::errc() ? r.ptr : buf;
    if (std::find(buf, end, '.') != end) {
      while (end > buf && end[-1] == '0') --end;
      if (end > buf && end[-1] == '.') --end;
    }
    out.append(buf, static_cast<size_t>(end - buf));
    return;
  }
  uint64_t hundredths = 0;
  if (biased != 0) {  // subnormals round to 0
    const uint64_t m100 = ((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) * 100;
    const int shift = 1075 - biased;  // v = m * 2^-shift
    if (shift <= 0) {
      hundredths = m100 << -shift;
    } else if (shift < 64) {
      hundredths = m100 >> shift;
      const uint64_t rest = m100 & ((uint64_t{1} << shift) - 1);
      const uint64_t half = uint64_t{1} << (shift - 1);
      if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
    }  // else below 2^-11 of a hundredth: 0
  }
  char buf[24];
  char* at = buf + sizeof buf;
  const uint64_t cents = hundredths % 100;
  if (cents != 0) {
    if (cents % 10 != 0) *--at = static_cast<char>('0' + cents % 10);
    *--at = static_cast<char>('0' + cents / 10);
    *--at = '.';
  }
  uint64_t whole = hundredths / 100;
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  out.append(at, static_cast<size_t>(buf + sizeof buf - at));
}

}  // namespace

void append_coordinate(std::string& out, double v) {
  put_coordinate(out, v);
}

std::string_view map_kind_colour(MapKind kind) {
  return kColour[static_cast<size_t>(kind)];
}

std::string xml_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      switch (b) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\xEF\xBF\xBD";
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const int len = utf8_length(b);
    char32_t cp = 0;
    if (len > 1 && i + static_cast<size_t>(len) <= bytes.size() &&
        decode_utf8(bytes.substr(i, static_cast<size_t>(len)), cp) && !(cp >= 0x80 && cp < 0xA0) &&
        cp != 0xFFFE && cp != 0xFFFF) {
      out.append(bytes.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      out.append(kCp437[b]);
      ++i;
    }
  }
  return out;
}

std::string map_svg(const DamageMap& map, const MapCaption& caption) {
  const int dominant = map.table_shape();
  const int64_t cells = map.cell_count();
  const int64_t rows = (cells + kMapColumns - 1) / kMapColumns;
  const int grid_bottom = kTop + static_cast<int>(rows) * kPitch;
  const int legend_top = grid_bottom + 30;
  const int legend_rows = (kMapKindCount + 1) / 2;
  const int width = kLeft + kMapColumns * kPitch + 24;
  const int height = legend_top + legend_rows * kLegendRow + 16;
  const int64_t cell_bytes = map.blocks_per_cell() * 64;

  std::string s;
  // Room for the busiest cells (some 500 bytes each) at once: pages never written are never
  // touched, and the picture is never copied to a larger buffer as it grows.
  s.reserve(static_cast<size_t>(cells) * 512 + 8192);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
       "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
       std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  const std::string name = xml_text(caption.file_name);
  s += "<title>Damage map of " + name + "</title>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  s += "<text x=\"12\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + name + "</text>\n";
  s += "<text x=\"12\" y=\"42\">" + bytes_text(map.file_length()) + " (" +
       grouped(map.file_length()) + " bytes, " + grouped(map.blocks()) + " blocks), " +
       grouped(caption.records_written) + " records written, " +
       grouped(caption.candidates_skipped) + " candidates skipped</text>\n";
  s += "<text x=\"12\" y=\"58\">1 cell = " + bytes_text(cell_bytes) + " (" +
       grouped(map.blocks_per_cell()) + (map.blocks_per_cell() == 1 ? " block" : " blocks") +
       "); rows of " + std::to_string(kMapColumns) + " cells; hover over a cell for what it holds" +
       "</text>\n";

  // The axes: the offset of each column within a row, and of each row's first byte.
  s += "<g font-family=\"monospace\" font-size=\"10\" fill=\"#333333\">\n";
  for (int col = 0; col < kMapColumns; col += 16) {
    s += "<text x=\"" + std::to_string(kLeft + col * kPitch) + "\" y=\"" +
         std::to_string(kTop - 6) + "\">+" + bytes_text(col * cell_bytes) + "</text>\n";
  }
  const int64_t label_every = rows <= 16 ? 1 : 4;
  for (int64_t r = 0; r < rows; r += label_every) {
    s += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" +
         std::to_string(kTop + static_cast<int>(r) * kPitch + 9) + "\" text-anchor=\"end\">" +
         grouped(r * kMapColumns * cell_bytes) + "</text>\n";
  }
  s += "</g>\n";

  // The cells. A kind that no cell would draw among its largest is drawn in the cell where it
  // has the most blocks, so that every colour the legend counts can be found.
  std::vector<std::array<int64_t, kMapKindCount>> counts(static_cast<size_t>(cells));
  for (int64_t c = 0; c < cells; ++c) counts[static_cast<size_t>(c)] = map.cell_counts(c);
  std::vector<uint32_t> extra(static_cast<size_t>(cells));  // a bit for each kind
  std::array<int64_t, kMapKindCount> totals{};
  {
    std::array<bool, kMapKindCount> drawn{};
    std::array<int64_t, kMapKindCount> best_cell;
    best_cell.fill(-1);
    for (int64_t c = 0; c < cells; ++c) {
      const auto& n = counts[static_cast<size_t>(c)];
      for (int k : drawn_kinds(n, 0)) drawn[static_cast<size_t>(k)] = true;
      for (size_t k = 0; k < n.size(); ++k) {
        totals[k] += n[k];
        if (n[k] > 0 && (best_cell[k] < 0 || n[k] > counts[static_cast<size_t>(best_cell[k])][k])) {
          best_cell[k] = c;
        }
      }
    }
    for (size_t k = 0; k < drawn.size(); ++k) {
      if (!drawn[k] && best_cell[k] >= 0) {
        extra[static_cast<size_t>(best_cell[k])] |= uint32_t{1} << k;
      }
    }
  }
  s += "<g>\n";
  {
    std::array<std::string, kMapColumns> xs;  // each column's x
    for (int col = 0; col < kMapColumns; ++col) xs[col] = std::to_string(kLeft + col * kPitch);
    SvgText t(s);
    for (int64_t c = 0; c < cells; ++c) {
      const auto& n = counts[static_cast<size_t>(c)];
      const std::string& x = xs[static_cast<size_t>(c % kMapColumns)];
      const int top = kTop + static_cast<int>(c / kMapColumns) * kPitch;
      const Few<Stripe> parts = stripes(n, drawn_kinds(n, extra[static_cast<size_t>(c)]));
      t.room(kCellRoom);
      if (parts.size == 1) {
        t += "<rect x=\"";
        t += x;
        t += "\" y=\"";
        append_int(t, top);
        t += "\" width=\"11\" height=\"11\" fill=\"";
        t += kColour[static_cast<size_t>(parts.at[0].kind)];
        t += "\"><title>";
        append_cell_title(t, map, c, n, dominant);
        t += "</title></rect>\n";
        continue;
      }
      t += "<g><title>";
      append_cell_title(t, map, c, n, dominant);
      t += "</title>";
      double bottom = top + kCell;
      for (const Stripe& p : parts) {
        t += "<rect x=\"";
        t += x;
        t += "\" y=\"";
        put_coordinate(t, bottom - p.height);
        t += "\" width=\"11\" height=\"";
        put_coordinate(t, p.height);
        t += "\" fill=\"";
        t += kColour[static_cast<size_t>(p.kind)];
        t += "\"/>";
        bottom -= p.height;
      }
      t += "</g>\n";
    }
  }
  s += "</g>\n";

  // The legend: every kind, with its blocks (the cells' counts added up: map.totals()); the
  // counts add up to the file's blocks.
  s += "<text x=\"12\" y=\"" + std::to_string(legend_top - 10) +
       "\" font-weight=\"bold\">Blocks by what was found (" + grouped(map.blocks()) +
       " in all)</text>\n";
  s += "<g>\n";
  for (int k = 0; k < kMapKindCount; ++k) {
    const int x = 12 + (k / legend_rows) * kLegendColumn;
    const int y = legend_top + (k % legend_rows) * kLegendRow;
    s += "<g class=\"legend\"><rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\" width=\"11\" height=\"11\" fill=\"" + std::string(kColour[static_cast<size_t>(k)]) +
         "\" stroke=\"#999999\" stroke-width=\"0.5\"/><text x=\"" + std::to_string(x + 18) +
         "\" y=\"" + std::to_string(y + 10) + "\">" +
         xml_text(kind_name(static_cast<MapKind>(k), dominant)) + ": " +
         grouped(totals[static_cast<size_t>(k)]) + "</text></g>\n";
  }
  s += "</g>\n</svg>\n";
  return s;
}

int write_map_svg(FileServices& files, std::string_view dos_path, const DamageMap& map,
                  const MapCaption& caption) {
  std::unique_ptr<OutputFile> f = files.create(dos_path, NewName::kAsGiven);
  if (!f) {
    if (files.last_open_problem() == OpenProblem::kSymbolicLink) return ELOOP;
    return files.last_open_error() != 0 ? files.last_open_error() : -1;
  }
  const std::string svg = map_svg(map, caption);
  const bool written = f->write(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
  const int write_error = written ? 0 : f->error();
  if (!f->close() && written) return f->error() != 0 ? f->error() : -1;
  if (!written) return write_error != 0 ? write_error : -1;
  return 0;
}

bool is_map_svg_head(std::string_view head) {
  return head.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ") &&
         head.find("<title>Damage map of ") != std::string_view::npos;
}

}  // namespace kx
