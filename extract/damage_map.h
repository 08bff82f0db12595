// The damage map of one run: the file's 64-byte blocks grouped into cells, each cell counting by
// kind what the run found in its blocks.
//
// Memory is bounded by the number of cells (at most kMaxMapCells), never by the file: a cell
// stands for a run of 2^k blocks, chosen so that the whole file fits in the cells. Each block is
// counted once. Findings take the blocks they cover; a block nobody claims is "nothing found" in
// the data area, "not examined" before it, and the last block of a file whose length is not a
// multiple of 64 is "short last block" unless something was found there.
//
// Order of the events: structures (header, design, ...) are located before the scan; the scan
// then reports records and skipped candidates in increasing offset. A scan finding that starts
// inside the blocks the previous one claimed cuts the previous one short there (a header on the
// block grid ends the chunk before it). Blocks of a structure are never taken by the scan. A
// structure located later over blocks the scan has already passed is not counted there.
//
// The table's shape is the run's decision (extract/column_profile.h), known only at the end of the
// scan, so a cell keeps its record blocks by field count for up to four field counts; records of
// a fifth and further field count in the same cell count as other shapes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "extract/reporter.h"

namespace kx {

struct PieceEvent;

// What a block holds, most serious first: a cell shows the first kind among its blocks.
enum class MapKind : uint8_t {
  kNegativeLength,  // the candidates skipped, one per reason
  kTooLarge,
  kImplausibleHeader,
  kNoFields,
  kAllEmpty,
  kOtherShape,  // records whose field count is not the most common one
  kRepaired,    // records a repair took back from skipped candidates (--repair)
  kHeader,      // the structures
  kChunkIndex,
  kDesign,
  kFieldNames,
  kDescriptors,
  kProgramming,
  kAccessList,
  kFormDescriptor,
  kDominantShape,  // records of the most common field count
  kNothing,        // in the data area, nothing found
  kShortTail,      // the last block, cut short by the end of the file
  kNotExamined,    // before the data area, no structure found there
};
inline constexpr int kMapKindCount = 19;

MapKind map_kind(SkipReason reason);
MapKind map_kind(Structure kind);
// The words for a kind in the legend and the hover texts ("skipped: negative length").
std::string_view map_kind_text(MapKind kind);

// At most this many cells: a 2 GiB file has cells of 8,192 blocks.
inline constexpr int64_t kMaxMapCells = 4096;

class DamageMap {
 public:
  // A map of a file of `file_length` bytes whose data scan starts at byte `data_start` (a multiple
  // of 64). The file header's blocks are taken as the header structure.
  DamageMap(int64_t file_length, int64_t data_start, int64_t max_cells = kMaxMapCells);

  // A structure of `length` bytes at `offset` (clipped to the file; repeats and overlaps with
  // structures already known take nothing twice).
  void structure(Structure kind, int64_t offset, int64_t length);
  // A record written: its chunk of `length` bytes at `offset`, with `field_count` fields.
  // Inline for the common case: the next record of the run being counted (see hot_fields_); the
  // others go the general way.
  void record(int64_t offset, int64_t length, int field_count) {
    // A negative offset or length gives no first < last inside the window; a length of 0 gives
    // the one block the general way takes for it.
    const uint64_t first = static_cast<uint64_t>(offset) >> 6;
    const uint64_t last =
        ((static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) - 1) >> 6) + 1;
    if (field_count == hot_fields_ && first >= hot_from_ && first < last && last <= hot_to_) {
      hot_blocks_ += last - first;
      hot_first_ = static_cast<int64_t>(first);
      hot_from_ = last;
      ++records_;
      return;
    }
    record_slow(offset, length, field_count);
  }
  // The records of a run the scan placed at once (extract/stored_run.h), in file order, each of
  // `field_count` fields: as record() of each in turn. Those that stay inside one cell's window
  // are counted in one pass, the others go the general way.
  void records(std::span<const PieceEvent> run, int field_count);
  // A candidate skipped at `offset` (one block).
  void skipped(int64_t offset, SkipReason reason);
  // The candidate skipped at `offset` for `reason` was repaired after the walk into a record of
  // `length` bytes: its blocks are repaired ones (the next candidate's block is never among them).
  void repaired(int64_t offset, int64_t length, SkipReason reason);

  int64_t file_length() const { return file_length_; }
  int64_t blocks() const { return blocks_; }
  int64_t blocks_per_cell() const { return int64_t{1} << shift_; }
  int64_t cell_count() const { return static_cast<int64_t>(cells_.size()); }
  // First block and number of blocks of cell `c`.
  int64_t cell_first_block(int64_t c) const { return c << shift_; }
  int64_t cell_blocks(int64_t c) const;

  // The table's shape as the run decided it (set_table_shape), 0 until then: its records are
  // drawn as the table's, every other field count as other shapes.
  int table_shape() const { return table_shape_; }
  void set_table_shape(int fields) { table_shape_ = fields; }
  int64_t records() const { return records_; }
  // Candidates skipped and not repaired after the walk.
  int64_t skipped_total() const { return skipped_total_; }

  // Blocks of cell `c` by kind; they add up to cell_blocks(c). Records are split by the
  // table's shape.
  std::array<int64_t, kMapKindCount> cell_counts(int64_t c) const;
  // The same over the whole file; adds up to blocks().
  std::array<int64_t, kMapKindCount> totals() const;

 private:
  static constexpr int kShapeSlots = 4;
  static constexpr int kStored = 14;  // the five reasons, eight structures, repaired records
  static constexpr int kMaxFieldCount = 2000;
  static constexpr size_t kMaxStructures = 256;

  struct Cell {
    std::array<uint32_t, kStored> found{};             // blocks by reason, then by structure
    uint32_t record_blocks = 0;                        // blocks of records, all shapes
    std::array<uint16_t, kShapeSlots> shape{};         // field counts seen here (0: free)
    std::array<uint32_t, kShapeSlots> shape_blocks{};  // their blocks
    uint32_t low_covered = 0;  // blocks before the data area taken by a finding
    uint8_t tail_covered = 0;  // the short last block is taken by a finding
  };
  // Blocks [first, last) of one finding, so that it can be cut short.
  struct Claim {
    int64_t first = 0, last = 0;
    int slot = -1;  // kStored index, or -1 for a record
    int field_count = 0;
  };
  struct Range {
    int64_t first, last;
  };

  void record_slow(int64_t offset, int64_t length, int field_count);
  // The blocks the run counted on the hot path into their cell, its last record into the last
  // claim; before any other change and before the cells are read.
  void settle();
  // Sets the hot path's window and shape after the claims or the structures changed.
  void refresh_hot();

  // Adds `delta` blocks of [first, last) to the cells, as `slot` or as a record of `field_count`.
  void add(int64_t first, int64_t last, int slot, int field_count, int delta);
  // add() over the blocks of [first, last) that no structure holds.
  void add_outside_structures(int64_t first, int64_t last, int slot, int field_count, int delta);
  void structure_blocks(Structure kind, int64_t first, int64_t last);
  void scan_claim(int64_t first, int64_t last, int slot, int field_count);
  int64_t block_of(int64_t offset) const { return offset / 64; }

  int64_t file_length_;
  int64_t blocks_;
  int64_t data_block_;       // first block of the data area
  int64_t tail_block_ = -1;  // the short last block, -1: none
  int shift_ = 0;
  std::vector<Cell> cells_;
  std::vector<Range> structures_;  // disjoint, sorted
  // The hot path: a record of hot_fields_ fields within the blocks [hot_from_, hot_to_), which
  // lie after the last claim, inside the cell hot_cell_, clear of every structure and of the
  // short last block, is counted in hot_blocks_ for the cell's shape slot hot_slot_ and its
  // first block kept (hot_first_, -1: none since the last settle) as settle() would claim it.
  // The window is empty (and hot_fields_ 0) until refresh_hot sets them.
  int hot_fields_ = 0;
  uint64_t hot_from_ = UINT64_MAX;
  uint64_t hot_to_ = 0;
  uint64_t hot_blocks_ = 0;
  int64_t hot_first_ = -1;
  size_t hot_cell_ = 0;
  int hot_slot_ = 0;
  Claim last_claim_;
  int64_t scan_reached_ = 0;  // blocks before this one were passed by the scan
  int64_t records_ = 0;
  int table_shape_ = 0;
  int64_t skipped_total_ = 0;
};

}  // namespace kx
