// The damage map's picture, read back with an XML parser: planted damage in its cells, the
// legend's colours and counts, hostile file names, and the size bound of a large file.
#include "extract/map_svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "extract/summary.h"
#include "tests/host_temp.h"
#include "tests/svg_map_support.h"

namespace kx {
namespace {

constexpr int64_t kData = 3584;

std::string colour(MapKind k) {
  return std::string(map_kind_colour(k));
}

test::ParsedMap draw_and_parse(const DamageMap& map, const MapCaption& caption,
                               std::string* svg_out = nullptr) {
  test::TempDir dir;
  const std::string path = (dir.path / "map.svg").string();
  const std::string svg = map_svg(map, caption);
  std::ofstream(path, std::ios::binary) << svg;
  if (svg_out != nullptr) *svg_out = svg;
  return test::parse_map(path);
}

struct Plant {
  int64_t offset;
  SkipReason why;
};

// A data area of records of eight fields (two blocks each) with one record of seven fields and
// bad candidates of every reason at known offsets.
DamageMap planted_map(int64_t max_cells, const std::vector<Plant>& plants) {
  const int64_t length = kData + 64 * 400;
  DamageMap map(length, kData, max_cells);
  map.structure(Structure::kChunkIndex, 1536, 64);
  map.structure(Structure::kFormDesign, kData, 120);
  size_t next = 0;
  for (int64_t pos = kData + 128; pos < length; pos += 128) {
    if (next < plants.size() && plants[next].offset < pos + 128) {
      map.skipped(plants[next].offset, plants[next].why);
      ++next;
      continue;
    }
    map.record(pos, 100, pos == kData + 128 * 20 ? 7 : 8);
  }
  return map;
}

const std::vector<Plant> kPlants = {
    {kData + 128 * 5, SkipReason::kNegativeLength},     {kData + 128 * 9, SkipReason::kTooLarge},
    {kData + 128 * 50, SkipReason::kImplausibleHeader}, {kData + 128 * 51, SkipReason::kNoFields},
    {kData + 128 * 150, SkipReason::kAllEmpty},
};

TEST(MapSvgTest, CellsHoldingPlantedDamageCarryTheRejectColourAndNameTheReason) {
  // One block per cell, then runs of 16 blocks per cell where the damage is a share of the run.
  for (int64_t max_cells : {kMaxMapCells, int64_t{30}}) {
    SCOPED_TRACE(max_cells);
    const DamageMap map = planted_map(max_cells, kPlants);
    const test::ParsedMap m = draw_and_parse(map, {"CUST.DTF", map.records(), 5});
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_TRUE(m.forbidden.empty()) << m.forbidden.front();
    ASSERT_EQ(static_cast<int64_t>(m.cells.size()), map.cell_count());
    for (const Plant& p : kPlants) {
      const test::MapCell* cell = test::cell_at(m, p.offset);
      ASSERT_NE(cell, nullptr) << p.offset;
      EXPECT_NE(std::find(cell->fills.begin(), cell->fills.end(), colour(map_kind(p.why))),
                cell->fills.end())
          << cell->title;
      EXPECT_NE(cell->title.find(skip_reason_text(p.why)), std::string::npos) << cell->title;
    }
    // No other cell shows a reject colour.
    std::set<std::string> reject_colours;
    for (SkipReason r :
         {SkipReason::kImplausibleHeader, SkipReason::kNoFields, SkipReason::kNegativeLength,
          SkipReason::kAllEmpty, SkipReason::kTooLarge}) {
      reject_colours.insert(colour(map_kind(r)));
    }
    // Damage is the most serious finding: it is drawn first, from the bottom of its cell, and
    // nowhere but where it was planted (one stripe per reason).
    int reject_stripes = 0;
    for (const test::MapCell& c : m.cells) {
      for (const std::string& f : c.fills) reject_stripes += reject_colours.count(f);
      if (c.fills.size() > 1 && reject_colours.count(c.fills.back()) == 1) {
        EXPECT_EQ(reject_colours.count(c.fills.front()), 1u) << c.title;
      }
      if (std::any_of(c.fills.begin(), c.fills.end(),
                      [&](const std::string& f) { return reject_colours.count(f) == 1; })) {
        EXPECT_EQ(reject_colours.count(c.fills.front()), 1u) << c.title;
      }
    }
    EXPECT_EQ(reject_stripes, 5);
  }
}

TEST(MapSvgTest, LegendColoursAreUsedOrZeroAndTheCountsAddUpToTheBlocks) {
  const std::vector<std::pair<std::string, DamageMap>> maps = {
      {"planted", planted_map(kMaxMapCells, kPlants)},
      {"planted, runs", planted_map(12, kPlants)},
      {"empty file", DamageMap(0, kData)},
      {"header only", DamageMap(150, kData)},
      {"short tail", DamageMap(kData + 64 * 3 + 7, kData)},
  };
  for (const auto& [name, map] : maps) {
    SCOPED_TRACE(name);
    const test::ParsedMap m = draw_and_parse(map, {"X.DTF", 0, 0});
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.legend.size(), static_cast<size_t>(kMapKindCount));
    std::set<std::string> used, legend_fills;
    for (const test::MapCell& c : m.cells) used.insert(c.fills.begin(), c.fills.end());
    int64_t total = 0;
    for (const test::LegendEntry& e : m.legend) {
      const int64_t n = test::legend_count(e.text);
      ASSERT_GE(n, 0) << e.text;
      total += n;
      legend_fills.insert(e.fill);
      EXPECT_TRUE(n == 0 || used.count(e.fill) == 1) << e.text << " is drawn by no cell";
      EXPECT_TRUE(n > 0 || used.count(e.fill) == 0) << e.text << " counts 0 but is drawn";
    }
    EXPECT_EQ(legend_fills.size(), m.legend.size()) << "two kinds share a colour";
    EXPECT_EQ(total, map.blocks());
  }
}

// A colour as CIELAB (D65) as seen with normal sight or one of the common forms of colour
// blindness: the full-severity simulation matrices of Machado, Oliveira and Fernandes (2009),
// applied to linear RGB.
using Lab = std::array<double, 3>;
using Vision = std::array<std::array<double, 3>, 3>;
const std::vector<std::pair<std::string, Vision>> kVisions = {
    {"normal", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
    {"protanopia",
     {{{0.152286, 1.052583, -0.204868},
       {0.114503, 0.786281, 0.099216},
       {-0.003882, -0.048116, 1.051998}}}},
    {"deuteranopia",
     {{{0.367322, 0.860646, -0.227968},
       {0.280085, 0.672501, 0.047413},
       {-0.011820, 0.042940, 0.968881}}}},
    {"tritanopia",
     {{{1.255528, -0.076749, -0.178779},
       {-0.078411, 0.930809, 0.147602},
       {0.004733, 0.691367, 0.303900}}}},
};

Lab seen(const std::string& hex, const Vision& m) {
  std::array<double, 3> lin{};
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(1 + 2 * static_cast<size_t>(i), 2), nullptr, 16) / 255.0;
    lin[static_cast<size_t>(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  std::array<double, 3> rgb{};
  for (size_t i = 0; i < 3; ++i) {
    const double v = m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2];
    rgb[i] = std::clamp(v, 0.0, 1.0);
  }
  const double x = (0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2]) / 0.95047;
  const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double z = (0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

double distance(const Lab& a, const Lab& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The legend's colours, read from the picture, for normal sight and the common forms of colour
// blindness: every two kinds (and each kind and the white ground) clearly apart; the records of
// the dominant shape, those of other shapes and the losses far apart. Before: the chunk index
// and the programming were all but one colour with protanopia, and the dominant shape's green
// and the losses' reds came close with deuteranopia.
TEST(MapSvgTest, EveryTwoKindsStayApartInTheCommonFormsOfColourBlindness) {
  const test::ParsedMap m = draw_and_parse(planted_map(kMaxMapCells, kPlants), {"X.DTF", 0, 0});
  ASSERT_TRUE(m.ok) << m.error;
  ASSERT_EQ(m.legend.size(), static_cast<size_t>(kMapKindCount));
  const std::vector<MapKind> losses = {MapKind::kNegativeLength, MapKind::kTooLarge,
                                       MapKind::kImplausibleHeader, MapKind::kNoFields,
                                       MapKind::kAllEmpty};
  const auto legend_fill = [&](MapKind k) { return m.legend[static_cast<size_t>(k)].fill; };
  for (int k = 0; k < kMapKindCount; ++k) {
    ASSERT_EQ(m.legend[static_cast<size_t>(k)].fill, colour(static_cast<MapKind>(k)));
  }
  for (const auto& [vision, matrix] : kVisions) {
    SCOPED_TRACE(vision);
    const Lab ground = seen("#ffffff", matrix);
    for (size_t a = 0; a < m.legend.size(); ++a) {
      const Lab la = seen(m.legend[a].fill, matrix);
      EXPECT_GE(distance(la, ground), 10.0) << m.legend[a].text << " on the white ground";
      for (size_t b = a + 1; b < m.legend.size(); ++b) {
        EXPECT_GE(distance(la, seen(m.legend[b].fill, matrix)), 15.0)
            << m.legend[a].text << " | " << m.legend[b].text;
      }
    }
    const Lab dominant = seen(legend_fill(MapKind::kDominantShape), matrix);
    const Lab other = seen(legend_fill(MapKind::kOtherShape), matrix);
    EXPECT_GE(distance(dominant, other), 40.0);
    for (MapKind loss : losses) {
      const Lab l = seen(legend_fill(loss), matrix);
      EXPECT_GE(distance(dominant, l), 40.0) << map_kind_text(loss);
      EXPECT_GE(distance(other, l), 40.0) << map_kind_text(loss);
    }
  }
}

// A file of 957 blocks in cells of 32: runs of records of up to six blocks and many shapes (more
// than four in some cells), records across cell edges, skips of every reason, findings that
// start inside the one before, a structure found while the scan is past part of it, a repaired
// candidate, a record over the short last block.
DamageMap busy_map() {
  const int64_t length = kData + 64 * 900 + 37;
  DamageMap map(length, kData, 40);
  map.structure(Structure::kChunkIndex, 1536, 64);
  map.structure(Structure::kFormDesign, kData, 150);
  const std::array<SkipReason, kSkipReasonCount> reasons = {
      SkipReason::kImplausibleHeader, SkipReason::kNoFields, SkipReason::kNegativeLength,
      SkipReason::kAllEmpty, SkipReason::kTooLarge};
  int64_t pos = kData + 3 * 64;
  int64_t repair_at = -1;
  SkipReason repair_why = SkipReason::kNoFields;
  for (int i = 0; pos < length; ++i) {
    if (i % 23 == 7) {
      const SkipReason why = reasons[static_cast<size_t>(i) % reasons.size()];
      map.skipped(pos, why);
      if (i == 99) {
        repair_at = pos;
        repair_why = why;
      }
      pos += 64;
      continue;
    }
    int fields = 8;
    if (i % 11 == 3) fields = 7;
    if (i % 17 == 5) fields = 9;
    if (i % 13 == 6) fields = 2 + i % 4;
    const int64_t len = 60 + (i * 37) % 300;
    map.record(pos, len, fields);
    pos += (len + 63) / 64 * 64;
    if (i % 31 == 30) pos -= 64;  // the next one starts inside this one's last block
    if (i == 120) map.structure(Structure::kProgramming, pos - 64 * 3, 64 * 10);
  }
  map.repaired(repair_at, 64 * 3, repair_why);
  map.set_table_shape(8);
  return map;
}

// The picture is a function of the findings: the same findings draw it byte for byte as it was
// kept (tests/maps/); tests/damage_map_run_test.cpp keeps one of a whole run.
// The stripes' coordinates: printf's rounding to hundredths, ties to the even one included, with
// the decimals' trailing zeros dropped.
TEST(MapSvgTest, CoordinatesAreWrittenAsPrintfRoundsThemToHundredths) {
  const auto printf_text = [](double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string t = buf;
    if (t.find('.') != std::string::npos) {
      while (t.back() == '0') t.pop_back();
      if (t.back() == '.') t.pop_back();
    }
    return t;
  };
  const auto written = [](double v) {
    std::string out = "x";  // appended to what is there
    append_coordinate(out, v);
    return out.substr(1);
  };
  struct Case {
    double v;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},      {11.0, "11"},      {2.5, "2.5"},
      {0.05, "0.05"},  {3.999, "4"},      {0.125, "0.12"},
      {0.375, "0.38"}, {84.625, "84.62"}, {1e-300, "0"},
      {0.004999, "0"}, {0.005, "0.01"},   {99.995, "100"},
      {-0.0, "-0"},    {-2.25, "-2.25"},  {1e20, "100000000000000000000"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(written(k.v), k.text) << k.v;
    EXPECT_EQ(written(k.v), printf_text(k.v)) << k.v;
  }
  // The ties (odd eighths) and their neighbours one unit of the last place away, and the numbers
  // a picture's stripes are made of.
  std::vector<double> values;
  for (int i = 0; i < 8 * 2000; ++i) {
    const double v = i / 8.0;
    values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 1e9)});
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> any(0.0, 2000.0);
  for (int i = 0; i < 20000; ++i) {
    const double top = 84 + 12 * static_cast<double>(rng() % 64), h = any(rng) / 200.0;
    values.insert(values.end(), {any(rng), h, top + 11.0 - h, std::round(any(rng) * 100) / 100});
  }
  for (double v : values) ASSERT_EQ(written(v), printf_text(v)) << std::hexfloat << v;
}

TEST(MapSvgTest, TheSameFindingsDrawThePictureKeptForThem) {
  const DamageMap planted = planted_map(30, kPlants);
  const DamageMap busy = busy_map();
  const std::vector<std::tuple<std::string, const DamageMap*, MapCaption>> cases = {
      {"planted_runs.svg", &planted, {"CUST.DTF", planted.records(), planted.skipped_total()}},
      {"busy.svg", &busy, {"BUSY.DTF", busy.records(), busy.skipped_total()}},
  };
  for (const auto& [name, map, caption] : cases) {
    SCOPED_TRACE(name);
    test::expect_kept_map(map_svg(*map, caption), name);
  }
}

TEST(MapSvgTest, FileNamesAreEscapedWhateverTheirBytes) {
  struct Case {
    std::string name;
    std::string shown;  // as the parser gives it back
  };
  const std::vector<Case> cases = {
      {"<b>&amp;\"x\"'y'.DTF", "<b>&amp;\"x\"'y'.DTF"},
      {"M\x9ALLER.DTF", "M\xC3\x9CLLER.DTF"},                    // code page 437 byte
      {"M\xC3\x9CLLER.DTF", "M\xC3\x9CLLER.DTF"},                // already UTF-8
      {"A\x01\x1B[2J.DTF", "A\xEF\xBF\xBD\xEF\xBF\xBD[2J.DTF"},  // control bytes
      {"]]></text><script>x</script>", "]]></text><script>x</script>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string svg;
    const test::ParsedMap m = draw_and_parse(DamageMap(kData + 640, kData), {k.name, 1, 2}, &svg);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_TRUE(m.forbidden.empty());
    EXPECT_NE(svg.find(xml_text(k.shown)), std::string::npos);
    EXPECT_EQ(xml_text(k.name), xml_text(k.shown));
  }
}

TEST(MapSvgTest, ATwoGigabyteFileOfMixedCellsStaysWithinTwoMegabytes) {
  // Every cell as busy as it can be: records of four shapes, all five reasons, a structure, so
  // that every cell has its longest hover text and most stripes.
  const int64_t length = int64_t{2} << 30;
  DamageMap map(length, kData);
  const int64_t cell = map.blocks_per_cell() * 64;
  for (int64_t c = 1; c < map.cell_count(); ++c) {
    int64_t pos = c * cell;
    map.structure(Structure::kProgramming, pos, 64);
    pos += 64;
    for (SkipReason r :
         {SkipReason::kImplausibleHeader, SkipReason::kNoFields, SkipReason::kNegativeLength,
          SkipReason::kAllEmpty, SkipReason::kTooLarge}) {
      map.skipped(pos, r);
      pos += 64;
    }
    for (int shape = 1; shape <= 4; ++shape, pos += 64 * 100) map.record(pos, 64 * 100, shape);
  }
  const std::string svg = map_svg(map, {std::string(200, 'N') + ".DTF", 123456789, 987654321});
  EXPECT_LE(svg.size(), size_t{2} << 20);
  EXPECT_EQ(map.cell_count(), kMaxMapCells);
}

}  // namespace
}  // namespace kx
