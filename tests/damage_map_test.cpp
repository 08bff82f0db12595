// The damage map's cells: every block counted once, by the rules a per-block model states plainly.
#include "extract/damage_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "extract/decoded_piece.h"

namespace kx {
namespace {

constexpr int64_t kData = 3584;
using Counts = std::array<int64_t, kMapKindCount>;

int64_t at(const Counts& c, MapKind k) {
  return c[static_cast<size_t>(k)];
}
int64_t sum(const Counts& c) {
  int64_t n = 0;
  for (int64_t v : c) n += v;
  return n;
}

// The same rules kept per block: what a block holds, the structures, the last scan claim.
class BlockModel {
 public:
  BlockModel(int64_t length, int64_t data_start)
      : length_(length),
        blocks_((length + 63) / 64),
        data_(data_start / 64),
        kind_(static_cast<size_t>(blocks_), -1),
        fields_(static_cast<size_t>(blocks_), 0),
        is_structure_(static_cast<size_t>(blocks_), false) {
    structure(Structure::kFileHeader, 0, 188);
  }

  void structure(Structure s, int64_t offset, int64_t len) {
    if (offset < 0 || len <= 0 || offset >= length_) return;
    const int64_t end = std::min(offset + len, length_);
    for (int64_t b = offset / 64; b <= (end - 1) / 64; ++b) {
      if (b >= data_ && b < reached_) continue;
      if (is_structure_[b]) continue;
      is_structure_[b] = true;
      kind_[b] = static_cast<int>(map_kind(s));
    }
  }
  void claim(int64_t first, int64_t last, int kind, int fields) {
    last = std::min(last, blocks_);
    if (first < prev_last_) {
      if (first >= prev_first_) {
        for (int64_t b = first; b < prev_last_; ++b) {
          if (!is_structure_[b]) kind_[b] = -1;
        }
        prev_last_ = first;
      } else {
        first = prev_last_;
      }
    }
    if (first >= last) return;
    for (int64_t b = first; b < last; ++b) {
      if (is_structure_[b]) continue;
      kind_[b] = kind;
      fields_[b] = fields;
    }
    prev_first_ = first;
    prev_last_ = last;
    reached_ = std::max(reached_, last);
  }
  void record(int64_t offset, int64_t len, int fields) {
    ++by_fields_[fields];
    claim(offset / 64, (offset + std::max<int64_t>(len, 1) - 1) / 64 + 1, kRecord, fields);
  }
  void skipped(int64_t offset, SkipReason r) {
    claim(offset / 64, offset / 64 + 1, static_cast<int>(map_kind(r)), 0);
  }

  int64_t records() const {
    int64_t n = 0;
    for (const auto& [f, count] : by_fields_) n += count;
    return n;
  }
  // The field count with the most records, the smaller on a tie.
  int commonest() const {
    int dominant = 0;
    for (const auto& [f, n] : by_fields_) {
      if (n > by_fields_.at(dominant)) dominant = f;
    }
    return dominant;
  }
  MapKind final_kind(int64_t b) const {
    const int k = kind_[b];
    if (k == kRecord) {
      return fields_[b] == commonest() ? MapKind::kDominantShape : MapKind::kOtherShape;
    }
    if (k >= 0) return static_cast<MapKind>(k);
    if (length_ % 64 != 0 && b == blocks_ - 1) return MapKind::kShortTail;
    return b < data_ ? MapKind::kNotExamined : MapKind::kNothing;
  }
  Counts counts(int64_t first, int64_t n) const {
    Counts c{};
    for (int64_t b = first; b < first + n && b < blocks_; ++b)
      ++c[static_cast<size_t>(final_kind(b))];
    return c;
  }

 private:
  static constexpr int kRecord = 1000;
  int64_t length_, blocks_, data_;
  std::vector<int> kind_, fields_;
  std::vector<bool> is_structure_;
  std::map<int, int64_t> by_fields_{{0, 0}};
  int64_t prev_first_ = 0, prev_last_ = 0, reached_ = 0;
};

TEST(DamageMapTest, CellsAgreeWithABlockByBlockAccountOfRandomRuns) {
  // File lengths around the edges: empty, inside the header, exactly the data area, a short last
  // block, whole blocks; the cell limits force runs of 1, 2, 4 ... blocks per cell.
  const std::vector<int64_t> lengths = {0, 100, 3584, 3590, 8192, 20000 + 37, 65536};
  const std::vector<int64_t> cell_limits = {kMaxMapCells, 7, 3, 1};
  const std::array<SkipReason, kSkipReasonCount> reasons = {
      SkipReason::kImplausibleHeader, SkipReason::kNoFields, SkipReason::kNegativeLength,
      SkipReason::kAllEmpty, SkipReason::kTooLarge};
  std::mt19937 rng(1234);
  for (int64_t length : lengths) {
    for (int64_t limit : cell_limits) {
      for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("length " + std::to_string(length) + " cells " + std::to_string(limit) +
                     " round " + std::to_string(round));
        DamageMap map(length, kData, limit);
        BlockModel model(length, kData);
        const int structures = static_cast<int>(rng() % 5);
        for (int i = 0; i < structures; ++i) {
          const auto s = static_cast<Structure>(rng() % 8);
          const int64_t off = static_cast<int64_t>(rng() % (length + 200)) / 16 * 16;
          const int64_t len = 1 + static_cast<int64_t>(rng() % 300);
          map.structure(s, off, len);
          model.structure(s, off, len);
        }
        // Records of one shape in a row reach the map at once, as the scan hands over a run.
        std::vector<PieceEvent> run;
        const auto hand_over = [&] {
          if (!run.empty()) map.records(run, run.front().fields);
          run.clear();
        };
        int64_t pos = kData;
        while (pos < length + 128) {
          if (rng() % 3 == 0) {
            const SkipReason r = reasons[rng() % reasons.size()];
            hand_over();
            map.skipped(pos, r);
            model.skipped(pos, r);
          } else {
            const int fields = 6 + static_cast<int>(rng() % 4);  // at most four shapes
            if (rng() % 3 != 0) {
              if (!run.empty() && run.front().fields != fields) hand_over();
              PieceEvent& e = run.emplace_back();
              e.pos = pos;
              e.fields = static_cast<uint16_t>(fields);
              e.body_len = static_cast<uint32_t>(rng() % 200);
              model.record(pos, e.length(), fields);
            } else {
              const int64_t len = 20 + static_cast<int64_t>(rng() % 200);
              hand_over();
              map.record(pos, len, fields);
              model.record(pos, len, fields);
            }
          }
          pos += 64 * (1 + static_cast<int64_t>(rng() % 3));  // often inside the last claim
          if (rng() % 7 == 0) {  // a structure found late, partly over passed blocks
            const int64_t off = pos - 64 * static_cast<int64_t>(rng() % 4);
            hand_over();
            map.structure(Structure::kFormDesign, off, 150);
            model.structure(Structure::kFormDesign, off, 150);
          }
          if (rng() % 11 == 0) {  // read while the scan goes on: what it counted so far
            hand_over();
            map.set_table_shape(model.commonest());
            ASSERT_EQ(map.totals(), model.counts(0, map.blocks())) << "at byte " << pos;
            ASSERT_EQ(map.records(), model.records());
          }
        }
        hand_over();
        map.set_table_shape(model.commonest());  // as the run decides it at the end
        ASSERT_EQ(sum(map.totals()), map.blocks());
        ASSERT_EQ(map.totals(), model.counts(0, map.blocks()));
        ASSERT_EQ(map.records(), model.records());
        for (int64_t c = 0; c < map.cell_count(); ++c) {
          ASSERT_EQ(map.cell_counts(c), model.counts(map.cell_first_block(c), map.cell_blocks(c)))
              << "cell " << c;
        }
      }
    }
  }
}

TEST(DamageMapTest, CellSizeKeepsTheCellsWithinTheLimit) {
  struct Case {
    int64_t length;
    int64_t blocks_per_cell;
    int64_t cells;
  };
  const std::vector<Case> cases = {
      {0, 1, 0},
      {1, 1, 1},
      {64 * kMaxMapCells, 1, kMaxMapCells},
      {64 * kMaxMapCells + 1, 2, kMaxMapCells / 2 + 1},
      {int64_t{1} << 30, 4096, 4096},          // 1 GiB
      {int64_t{2} << 30, 8192, 4096},          // 2 GiB
      {(int64_t{2} << 30) + 64, 16384, 2049},  // one block more
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.length);
    DamageMap map(k.length, kData);
    EXPECT_EQ(map.blocks_per_cell(), k.blocks_per_cell);
    EXPECT_EQ(map.cell_count(), k.cells);
    EXPECT_EQ(sum(map.totals()), map.blocks());
  }
}

TEST(DamageMapTest, TheTablesShapeIsTheOneTheRunDecided) {
  // Three records of seven fields and five of eight: the run's shape is drawn as the table's,
  // whichever shape has more records here (a name list of seven fields decides 7).
  DamageMap map(kData + 64 * 20, kData);
  for (int i = 0; i < 3; ++i) map.record(kData + 64 * i, 40, 7);
  for (int i = 3; i < 8; ++i) map.record(kData + 64 * i, 40, 8);
  EXPECT_EQ(map.table_shape(), 0);
  EXPECT_EQ(at(map.totals(), MapKind::kOtherShape), 8);  // not decided yet: no table's records
  for (const auto& [shape, table, other] : {std::tuple{7, 3, 5}, std::tuple{8, 5, 3}}) {
    map.set_table_shape(shape);
    EXPECT_EQ(at(map.totals(), MapKind::kDominantShape), table) << shape;
    EXPECT_EQ(at(map.totals(), MapKind::kOtherShape), other) << shape;
    EXPECT_EQ(at(map.totals(), MapKind::kNothing), 12);
  }
}

TEST(DamageMapTest, RecordsSpanTheirBlocksAndAHeaderCutsTheChunkBeforeIt) {
  DamageMap map(kData + 64 * 10, kData);
  map.record(kData, 64 * 3, 8);  // blocks 0-2 of the data area
  map.skipped(kData + 64 * 2,
              SkipReason::kNegativeLength);  // a header on the third: it ends the record
  map.set_table_shape(8);
  const auto t = map.totals();
  EXPECT_EQ(at(t, MapKind::kDominantShape), 2);
  EXPECT_EQ(at(t, MapKind::kNegativeLength), 1);
  EXPECT_EQ(at(t, MapKind::kNothing), 7);
  EXPECT_EQ(at(t, MapKind::kHeader), 3);  // 188 bytes of file header: blocks 0-2
  EXPECT_EQ(at(t, MapKind::kNotExamined), kData / 64 - 3);
}

TEST(DamageMapTest, ARepairedCandidateTurnsItsSkipAndTheBlocksAfterItIntoRepairedBlocks) {
  DamageMap map(kData + 64 * 10, kData);
  map.record(kData, 64, 8);
  map.skipped(kData + 64, SkipReason::kTooLarge);
  map.skipped(kData + 64 * 4, SkipReason::kNoFields);
  map.record(kData + 64 * 5, 64, 8);
  // After the walk: the first skip was a record of three blocks, the second stays a loss.
  map.repaired(kData + 64, 64 * 2 + 10, SkipReason::kTooLarge);
  map.set_table_shape(8);
  const auto t = map.totals();
  EXPECT_EQ(at(t, MapKind::kRepaired), 3);
  EXPECT_EQ(at(t, MapKind::kTooLarge), 0);
  EXPECT_EQ(at(t, MapKind::kNoFields), 1);
  EXPECT_EQ(at(t, MapKind::kDominantShape), 2);
  EXPECT_EQ(at(t, MapKind::kNothing), 4);
  EXPECT_EQ(sum(t), map.blocks());
  // The caption's count of skipped candidates: the repaired one is no longer among them.
  EXPECT_EQ(map.skipped_total(), 1);
}

TEST(DamageMapTest, StructuresAreCountedOnceAndKeepTheirBlocksFromTheScan) {
  DamageMap map(kData + 64 * 10, kData);
  // The chunk index entry read once per lookup, and a design chunk in the data area.
  for (int i = 0; i < 4; ++i) map.structure(Structure::kChunkIndex, 1536, 512);
  map.structure(Structure::kFormDesign, kData + 64, 100);
  map.record(kData, 64 * 4, 8);  // claims over the design's two blocks
  map.set_table_shape(8);
  const auto t = map.totals();
  EXPECT_EQ(at(t, MapKind::kChunkIndex), 8);
  EXPECT_EQ(at(t, MapKind::kDesign), 2);
  EXPECT_EQ(at(t, MapKind::kDominantShape), 2);
  EXPECT_EQ(sum(t), map.blocks());
}

TEST(DamageMapTest, TheShortLastBlockIsItsOwnKindUnlessSomethingLiesThere) {
  DamageMap bare(kData + 64 + 20, kData);
  EXPECT_EQ(at(bare.totals(), MapKind::kShortTail), 1);
  EXPECT_EQ(at(bare.totals(), MapKind::kNothing), 1);

  DamageMap found(kData + 64 + 20, kData);
  found.record(kData + 64, 20, 3);
  found.set_table_shape(3);
  EXPECT_EQ(at(found.totals(), MapKind::kShortTail), 0);
  EXPECT_EQ(at(found.totals(), MapKind::kDominantShape), 1);

  // A file shorter than its header: the short block is the header's.
  DamageMap tiny(100, kData);
  EXPECT_EQ(at(tiny.totals(), MapKind::kHeader), 2);
  EXPECT_EQ(at(tiny.totals(), MapKind::kShortTail), 0);
  EXPECT_EQ(sum(tiny.totals()), 2);
}

}  // namespace
}  // namespace kx
