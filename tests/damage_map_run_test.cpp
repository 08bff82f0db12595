// A batch run over a database with damage planted at known offsets: the map's cells and the JSON
// regions say where it lies.
#include <gtest/gtest.h>

#include <set>

#include "driver/full_screen.h"
#include "extract/map_svg.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tests/batch_support.h"
#include "tests/host_temp.h"
#include "tests/svg_map_support.h"
#include "tools/dtf_damage.h"

namespace kx {
namespace {

constexpr char kMap[] = "C:\\OUT\\MAP.SVG";

struct PlantedRun {
  testdb::DtfBuilder db{5};
  std::vector<std::vector<testdb::Planted>> regions;  // planted one after another, by offset
};

// Records of three fields around four stretches of damage, one of them long, and a seven-field
// record in between.
PlantedRun planted_run() {
  PlantedRun p;
  auto records = [&](int n, int fields) {
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> f;
      for (int k = 0; k < fields; ++k)
        f.push_back("F" + std::to_string(i) + "_" + std::to_string(k));
      p.db.put(testdb::record_chunk(100 + i, f));
    }
  };
  p.db.put(testdb::design_chunk(testdb::design_body("NAME: ____\xFF\x01")));
  records(20, 3);
  p.regions.push_back(testdb::plant_run(p.db, {SkipReason::kNegativeLength}, 3));
  records(10, 3);
  p.regions.push_back(testdb::plant_run(p.db, {SkipReason::kTooLarge, SkipReason::kNoFields}, 2));
  records(5, 3);
  records(1, 7);
  p.regions.push_back(testdb::plant_run(
      p.db, {SkipReason::kImplausibleHeader, SkipReason::kAllEmpty, SkipReason::kNoFields}, 9));
  records(30, 3);
  p.regions.push_back({testdb::plant(p.db, SkipReason::kAllEmpty)});
  records(3, 3);
  return p;
}

TEST(DamageMapRunTest, PlantedDamageShowsInTheMapCellsAndTheJsonRegions) {
  PlantedRun p = planted_run();
  test::BatchRig rig(p.db);
  ASSERT_EQ(rig.run({"--json", "--map", kMap}), kExitOk) << rig.err.str();
  const std::string svg = rig.files.file_text(kMap);
  ASSERT_FALSE(svg.empty());
  const std::string svg_path = test::temp_file({svg.begin(), svg.end()});
  const test::ParsedMap m = test::parse_map(svg_path);
  std::remove(svg_path.c_str());
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_TRUE(m.forbidden.empty());

  // Every planted offset: its cell carries the colour of its reason and names the reason.
  std::set<std::string> reject_colours;
  for (const auto& region : p.regions) {
    for (const testdb::Planted& d : region) {
      const test::MapCell* cell = test::cell_at(m, d.offset);
      ASSERT_NE(cell, nullptr) << d.offset;
      const std::string want(map_kind_colour(map_kind(d.why)));
      reject_colours.insert(want);
      EXPECT_EQ(cell->fills, std::vector<std::string>{want}) << cell->title;
      EXPECT_NE(cell->title.find(skip_reason_text(d.why)), std::string::npos) << cell->title;
    }
  }
  // ... and no other cell does; the records and the design are where they were put.
  size_t rejected = 0, planted = 0;
  for (const auto& region : p.regions) planted += region.size();
  for (const test::MapCell& c : m.cells) rejected += reject_colours.count(c.fills.front());
  EXPECT_EQ(rejected, planted);
  const test::MapCell* design = test::cell_at(m, 3584);
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design->fills.front(), map_kind_colour(MapKind::kDesign)) << design->title;

  // The legend: every colour drawn somewhere or counted 0, the counts adding up to the blocks.
  std::set<std::string> used;
  for (const test::MapCell& c : m.cells) used.insert(c.fills.begin(), c.fills.end());
  int64_t total = 0;
  for (const test::LegendEntry& e : m.legend) {
    const int64_t n = test::legend_count(e.text);
    total += n;
    EXPECT_EQ(n > 0, used.count(e.fill) == 1) << e.text;
  }
  const int64_t length = static_cast<int64_t>(p.db.bytes().size());
  EXPECT_EQ(total, (length + 63) / 64);

  // The JSON regions are the planted runs: first offset, end of the last block, candidates.
  std::string want;
  for (const auto& region : p.regions) {
    want += std::to_string(region.front().offset) + " " +
            std::to_string(region.back().offset + 64) + " " + std::to_string(region.size()) + "\n";
  }
  const std::string json = rig.out.str();
  const std::string json_path = test::temp_file({json.begin(), json.end()});
  EXPECT_EQ(test::python(R"(
import json, sys
d = json.load(open(sys.argv[1]))["data"]
r = d["damaged_regions"]
assert r["count"] == len(r["listed"]), r
for x in r["listed"]:
    assert sum(x["reasons"].values()) == x["candidates"], x
    print(x["first"], x["end"], x["candidates"])
)",
                         json_path),
            want);
  std::remove(json_path.c_str());
  // The text summary on another run names the three largest, one line each.
  test::BatchRig text_rig(p.db);
  text_rig.run({"--data"});
  const std::string text = text_rig.err.str();
  EXPECT_NE(text.find("Damaged regions: 4, the 3 largest:\n  bytes " +
                      std::to_string(p.regions[2].front().offset / 1000) + ","),
            std::string::npos)
      << text;
}

// The events of a whole run draw the picture kept for this database, byte for byte.
TEST(DamageMapRunTest, ABatchRunDrawsThePictureKeptForItsDatabase) {
  const PlantedRun p = planted_run();
  test::BatchRig rig(p.db);
  ASSERT_EQ(rig.run({"--map", kMap}), kExitOk) << rig.err.str();
  test::expect_kept_map(rig.files.file_text(kMap), "planted_run.svg");
}

// The map parsed back, and the cells of every planted offset in the colour of its reason.
void expect_planted_cells(const std::string& svg, const PlantedRun& p) {
  ASSERT_FALSE(svg.empty());
  const std::string svg_path = test::temp_file({svg.begin(), svg.end()});
  const test::ParsedMap m = test::parse_map(svg_path);
  std::remove(svg_path.c_str());
  ASSERT_TRUE(m.ok) << m.error;
  for (const auto& region : p.regions) {
    for (const testdb::Planted& d : region) {
      const test::MapCell* cell = test::cell_at(m, d.offset);
      ASSERT_NE(cell, nullptr) << d.offset;
      EXPECT_EQ(cell->fills.front(), map_kind_colour(map_kind(d.why))) << cell->title;
    }
  }
}

TEST(DamageMapRunTest, TheFullScreenProgramDrawsTheSameMapAndTheSameScreens) {
  const PlantedRun p = planted_run();
  struct Screen {
    HeadlessBackend backend;
    Console con{backend};
    MemoryFiles files;
    Screen(const PlantedRun& p, const std::string& keys = "\r") {
      files.add_file("C:\\DB\\CUST.DTF", p.db.bytes());
      files.add_dir("C:\\OUT");
      backend.keys(keys);
    }
    std::string rows() const {
      std::string t;
      for (int r = 0; r < 25; ++r) t += con.row_text(r) + "\n";
      return t;
    }
  };
  const std::vector<std::string> args = {"C:\\DB\\CUST.DTF", "-pC:\\OUT"};
  Screen plain(p), mapped(p);
  ASSERT_EQ(kalderix(plain.con, plain.files, args, {}), 0);
  MapRequest map{kMap};
  ASSERT_EQ(kalderix(mapped.con, mapped.files, args, {}, nullptr, &map), 0);
  EXPECT_TRUE(map.drawn);
  EXPECT_FALSE(map.failed);
  expect_planted_cells(mapped.files.file_text(kMap), p);
  EXPECT_EQ(mapped.rows(), plain.rows());
  EXPECT_EQ(mapped.files.file_text("C:\\OUT\\3.STR"), plain.files.file_text("C:\\OUT\\3.STR"));

  // Left at the warning box: the database was never read, no picture.
  Screen left(p, "\x1B");
  MapRequest none{kMap};
  ASSERT_EQ(kalderix(left.con, left.files, args, {}, nullptr, &none), 0);
  EXPECT_FALSE(none.drawn);
  EXPECT_FALSE(left.files.exists(kMap));
}

TEST(DamageMapRunTest, AMapThatCannotBeWrittenIsAFailureOfTheBatchRun) {
  const PlantedRun p = planted_run();
  test::BatchRig rig(p.db);
  EXPECT_EQ(rig.run({"--data", "--map", "C:\\NODIR\\MAP.SVG"}), kExitOutputFailed);
  EXPECT_NE(
      rig.err.str().find("Damage map: not written (C:\\NODIR\\MAP.SVG: could not be written)"),
      std::string::npos)
      << rig.err.str();
  // The data are written all the same.
  EXPECT_FALSE(rig.file("3.STR").empty());
}

}  // namespace
}  // namespace kx
