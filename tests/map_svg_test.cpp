// The damage map's picture, read back with an XML parser: planted damage in its cells, the
// legend's colours and counts, hostile file names, and the size bound of a large file.
#include "extract/map_svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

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
