// The damage map's cells: findings counted by block, records split by shape at the end.
#include "extract/damage_map.h"

#include <algorithm>

#include "extract/decoded_piece.h"

namespace kx {

namespace {

constexpr std::array<std::string_view, kMapKindCount> kKindText = {
    "skipped: negative length",
    "skipped: too large",
    "skipped: implausible header",
    "skipped: no fields",
    "skipped: all fields empty",
    "records of other shapes",
    "records repaired",
    "file header",
    "chunk index",
    "form design",
    "field names",
    "field descriptors",
    "programming",
    "access list",
    "form descriptor",
    "records of the table's shape",
    "nothing found",
    "short last block",
    "not examined (before the data area)",
};

// Stored counters: the five reasons in MapKind order, then the eight structures, then the
// repaired records.
constexpr int kFirstStructureSlot = 5;
constexpr int kRepairedSlot = 13;

int slot_of(SkipReason reason) {
  return static_cast<int>(map_kind(reason));
}
int slot_of(Structure kind) {
  return kFirstStructureSlot + static_cast<int>(kind);
}
MapKind kind_of_slot(int slot) {
  if (slot == kRepairedSlot) return MapKind::kRepaired;
  return slot < kFirstStructureSlot ? static_cast<MapKind>(slot)
                                    : map_kind(static_cast<Structure>(slot - kFirstStructureSlot));
}

}  // namespace

MapKind map_kind(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNegativeLength:
      return MapKind::kNegativeLength;
    case SkipReason::kTooLarge:
      return MapKind::kTooLarge;
    case SkipReason::kImplausibleHeader:
      return MapKind::kImplausibleHeader;
    case SkipReason::kNoFields:
      return MapKind::kNoFields;
    case SkipReason::kAllEmpty:
      return MapKind::kAllEmpty;
  }
  return MapKind::kImplausibleHeader;
}

MapKind map_kind(Structure kind) {
  switch (kind) {
    case Structure::kFileHeader:
      return MapKind::kHeader;
    case Structure::kChunkIndex:
      return MapKind::kChunkIndex;
    case Structure::kFormDesign:
      return MapKind::kDesign;
    case Structure::kFieldNames:
      return MapKind::kFieldNames;
    case Structure::kFieldDescriptors:
      return MapKind::kDescriptors;
    case Structure::kProgramming:
      return MapKind::kProgramming;
    case Structure::kAccessRights:
      return MapKind::kAccessList;
    case Structure::kFormDescriptor:
      return MapKind::kFormDescriptor;
  }
  return MapKind::kHeader;
}

std::string_view map_kind_text(MapKind kind) {
  return kKindText[static_cast<size_t>(kind)];
}

DamageMap::DamageMap(int64_t file_length, int64_t data_start, int64_t max_cells)
    : file_length_(std::max<int64_t>(file_length, 0)),
      blocks_((file_length_ + 63) / 64),
      data_block_(std::max<int64_t>(data_start, 0) / 64) {
  if (file_length_ % 64 != 0) tail_block_ = blocks_ - 1;
  max_cells = std::max<int64_t>(max_cells, 1);
  while (((blocks_ + (int64_t{1} << shift_) - 1) >> shift_) > max_cells) ++shift_;
  cells_.resize(static_cast<size_t>((blocks_ + (int64_t{1} << shift_) - 1) >> shift_));
  structure(Structure::kFileHeader, 0, 188);
}

int64_t DamageMap::cell_blocks(int64_t c) const {
  const int64_t first = cell_first_block(c);
  return std::max<int64_t>(0, std::min(blocks_, first + blocks_per_cell()) - first);
}

void DamageMap::add(int64_t first, int64_t last, int slot, int field_count, int delta) {
  first = std::max<int64_t>(first, 0);
  last = std::min(last, blocks_);
  while (first < last) {
    const int64_t c = first >> shift_;
    const int64_t end = std::min(last, (c + 1) << shift_);
    const auto n = static_cast<uint32_t>(end - first);
    Cell& cell = cells_[static_cast<size_t>(c)];
    auto bump = [&](uint32_t& v, uint32_t by) { v = delta > 0 ? v + by : v - by; };
    if (slot >= 0) {
      bump(cell.found[static_cast<size_t>(slot)], n);
    } else {
      bump(cell.record_blocks, n);
      int free_slot = -1;
      bool tracked = false;
      for (int i = 0; i < kShapeSlots; ++i) {
        if (cell.shape[i] == field_count) {
          bump(cell.shape_blocks[i], n);
          tracked = true;
          break;
        }
        if (cell.shape[i] == 0 && free_slot < 0) free_slot = i;
      }
      if (!tracked && delta > 0 && free_slot >= 0) {
        cell.shape[free_slot] = static_cast<uint16_t>(field_count);
        cell.shape_blocks[free_slot] = n;
      }
    }
    // The blocks before the data area and the short last block, for what stays unclaimed.
    const bool has_tail = tail_block_ >= first && tail_block_ < end;
    const int64_t low = std::max<int64_t>(0, std::min(end, data_block_) - first) -
                        (has_tail && tail_block_ < data_block_ ? 1 : 0);
    bump(cell.low_covered, static_cast<uint32_t>(low));
    if (has_tail) cell.tail_covered = delta > 0 ? 1 : 0;
    first = end;
  }
}

void DamageMap::add_outside_structures(int64_t first, int64_t last, int slot, int field_count,
                                       int delta) {
  for (const Range& s : structures_) {
    if (first >= last) return;
    if (s.last <= first) continue;
    if (s.first >= last) break;
    if (s.first > first) add(first, s.first, slot, field_count, delta);
    first = std::max(first, s.last);
  }
  if (first < last) add(first, last, slot, field_count, delta);
}

void DamageMap::structure(Structure kind, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || offset >= file_length_) return;
  settle();
  const int64_t first = block_of(offset);
  const int64_t last = std::min(blocks_, block_of(std::min(offset + length, file_length_) - 1) + 1);
  // Blocks the scan has passed keep what it found there.
  const int64_t passed_from = data_block_;
  const int64_t passed_to = std::max(scan_reached_, data_block_);
  structure_blocks(kind, first, std::min(last, passed_from));
  structure_blocks(kind, std::max(first, passed_to), last);
  refresh_hot();
}

void DamageMap::structure_blocks(Structure kind, int64_t first, int64_t last) {
  // The pieces no structure holds yet become this one.
  std::vector<Range> pieces;
  int64_t at = first;
  for (const Range& s : structures_) {
    if (at >= last) break;
    if (s.last <= at) continue;
    if (s.first >= last) break;
    if (s.first > at) pieces.push_back({at, s.first});
    at = std::max(at, s.last);
  }
  if (at < last) pieces.push_back({at, last});
  for (const Range& p : pieces) {
    if (structures_.size() >= kMaxStructures) return;
    add(p.first, p.last, slot_of(kind), 0, +1);
    structures_.insert(
        std::upper_bound(structures_.begin(), structures_.end(), p,
                         [](const Range& a, const Range& b) { return a.first < b.first; }),
        p);
  }
}

void DamageMap::scan_claim(int64_t first, int64_t last, int slot, int field_count) {
  first = std::max<int64_t>(first, 0);
  last = std::min(last, blocks_);
  if (first < last_claim_.last) {
    if (first >= last_claim_.first) {
      // The previous chunk is cut short by this header.
      add_outside_structures(first, last_claim_.last, last_claim_.slot, last_claim_.field_count,
                             -1);
      last_claim_.last = first;
    } else {
      first = last_claim_.last;  // out of order: the blocks already claimed stay as they are
    }
  }
  if (first >= last) {
    refresh_hot();
    return;
  }
  add_outside_structures(first, last, slot, field_count, +1);
  last_claim_ = {first, last, slot, field_count};
  scan_reached_ = std::max(scan_reached_, last);
  refresh_hot();
}

void DamageMap::record_slow(int64_t offset, int64_t length, int field_count) {
  ++records_;
  const int64_t first = offset >= 0 ? block_of(offset) : -1;
  const int64_t last = block_of(offset + std::max<int64_t>(length, 1) - 1) + 1;
  // Inside the window, of another shape the hot cell keeps: counted there, the window goes on.
  // The hot path's blocks stay pending (their slot is known); its last record is no longer the
  // last claim.
  if (first >= 0 && static_cast<uint64_t>(first) >= hot_from_ &&
      static_cast<uint64_t>(last) <= hot_to_ && field_count >= 1 && field_count <= kMaxFieldCount) {
    Cell& cell = cells_[hot_cell_];
    for (size_t i = 0; i < kShapeSlots; ++i) {
      if (cell.shape[i] != field_count) continue;
      const auto n = static_cast<uint32_t>(last - first);
      cell.record_blocks += n;
      cell.shape_blocks[i] += n;
      hot_first_ = -1;
      last_claim_ = {first, last, -1, field_count};
      scan_reached_ = std::max(scan_reached_, last);
      hot_from_ = static_cast<uint64_t>(last);
      return;
    }
  }
  settle();
  if (offset < 0) return;
  scan_claim(first, last, -1, field_count);
}

void DamageMap::records(std::span<const PieceEvent> run, int field_count) {
  if (field_count <= 0) {  // no record has no fields
    for (const PieceEvent& r : run) record(r.pos, r.length(), field_count);
    return;
  }
  // A record's last block: its offset and chunk length, less one byte. A chunk is never empty
  // (its header alone is kCheadSize bytes) and an offset never negative, so that no last block
  // comes before its first.
  const int64_t bias = kCheadSize + 2 * int64_t{field_count} - 1;
  const auto last_of = [bias](const PieceEvent& r) { return (r.pos + bias + r.body_len) >> 6; };
  const PieceEvent* r = run.data();
  const PieceEvent* const end = r + run.size();
  while (r != end) {
    // The records inside the window, of a shape its cell keeps (the hot one most often; a free
    // slot is 0, which no run's field count is), are counted here; the next one goes the
    // general way, which sets the window anew.
    Cell& cell = cells_[hot_cell_];
    auto slot = static_cast<size_t>(hot_slot_);
    if (field_count != hot_fields_) {
      slot = 0;
      while (slot < kShapeSlots && cell.shape[slot] != field_count) ++slot;
    }
    const PieceEvent* const from = r;
    if (slot < kShapeSlots && hot_from_ < hot_to_) {
      const int64_t before = static_cast<int64_t>(hot_from_) - 1;
      int64_t prev_last = before;
      int64_t firsts = 0, lasts = 0;
      // The records that start after the one before ends. Their last blocks grow: those that
      // end at or past the window's end are then taken back.
#pragma GCC unroll 4
      for (; r != end; ++r) {
        const int64_t f = r->pos >> 6;
        if (f <= prev_last) break;
        const int64_t last = last_of(*r);
        firsts += f;
        lasts += last;
        prev_last = last;
      }
      const auto to = static_cast<int64_t>(hot_to_);
      while (prev_last >= to) {
        --r;
        firsts -= r->pos >> 6;
        lasts -= prev_last;
        prev_last = r == from ? before : last_of(r[-1]);
      }
      if (r != from) {
        const auto n = static_cast<int64_t>(r - from);
        const auto blocks = static_cast<uint64_t>(lasts - firsts + n);
        records_ += n;
        if (field_count == hot_fields_) {
          // As the hot path counts its records: settle() claims the last one.
          hot_blocks_ += blocks;
          hot_first_ = r[-1].pos >> 6;
        } else {
          settle();
          cell.record_blocks += static_cast<uint32_t>(blocks);
          cell.shape_blocks[slot] += static_cast<uint32_t>(blocks);
          last_claim_ = {r[-1].pos >> 6, prev_last + 1, -1, field_count};
          scan_reached_ = std::max(scan_reached_, prev_last + 1);
        }
        hot_from_ = static_cast<uint64_t>(prev_last + 1);
        if (r == end) return;
      }
    }
    record(r->pos, r->length(), field_count);
    ++r;
  }
}

void DamageMap::settle() {
  if (hot_blocks_ != 0) {
    Cell& cell = cells_[hot_cell_];
    const auto n = static_cast<uint32_t>(hot_blocks_);
    cell.record_blocks += n;
    cell.shape_blocks[static_cast<size_t>(hot_slot_)] += n;
    hot_blocks_ = 0;
  }
  if (hot_first_ >= 0) {
    last_claim_ = {hot_first_, static_cast<int64_t>(hot_from_), -1, hot_fields_};
    scan_reached_ = std::max(scan_reached_, last_claim_.last);
    hot_first_ = -1;
  }
}

void DamageMap::refresh_hot() {
  const int64_t from = std::max(last_claim_.last, data_block_);
  int64_t to = tail_block_ >= 0 ? tail_block_ : blocks_;
  for (const Range& s : structures_) {
    if (s.last <= from) continue;
    to = std::min(to, std::max(s.first, from));
    break;
  }
  hot_fields_ = 0;
  hot_from_ = UINT64_MAX;
  hot_to_ = 0;
  if (from >= to) return;
  // The hot shape is the one with most blocks in the cell: its next records are most likely so.
  const auto c = static_cast<size_t>(from >> shift_);
  const Cell& cell = cells_[c];
  int slot = -1;
  for (int i = 0; i < kShapeSlots; ++i) {
    const auto at = static_cast<size_t>(i);
    if (cell.shape[at] == 0) continue;
    if (slot < 0 || cell.shape_blocks[at] > cell.shape_blocks[static_cast<size_t>(slot)]) slot = i;
  }
  if (slot < 0) return;
  hot_fields_ = cell.shape[static_cast<size_t>(slot)];
  hot_cell_ = c;
  hot_slot_ = slot;
  hot_from_ = static_cast<uint64_t>(from);
  hot_to_ = static_cast<uint64_t>(std::min(to, static_cast<int64_t>(c + 1) << shift_));
}

void DamageMap::skipped(int64_t offset, SkipReason reason) {
  settle();
  ++skipped_total_;
  if (offset < 0) return;
  const int64_t b = block_of(offset);
  // Inside the window: the block is the cell's, and the window goes on after it.
  if (static_cast<uint64_t>(b) >= hot_from_ && static_cast<uint64_t>(b) < hot_to_) {
    ++cells_[hot_cell_].found[static_cast<size_t>(slot_of(reason))];
    last_claim_ = {b, b + 1, slot_of(reason), 0};
    scan_reached_ = std::max(scan_reached_, b + 1);
    hot_from_ = static_cast<uint64_t>(b + 1);
    return;
  }
  scan_claim(b, b + 1, slot_of(reason), 0);
}

void DamageMap::repaired(int64_t offset, int64_t length, SkipReason reason) {
  // Counted once, as repaired: no longer among the skipped candidates.
  if (skipped_total_ > 0) --skipped_total_;
  if (offset < 0 || offset >= file_length_) return;
  settle();
  const int64_t first = block_of(offset);
  const int64_t last = std::min(blocks_, block_of(offset + std::max<int64_t>(length, 1) - 1) + 1);
  // The skip's block changes kind; the blocks after it held nothing the walk claimed.
  add_outside_structures(first, first + 1, slot_of(reason), 0, -1);
  add_outside_structures(first, last, kRepairedSlot, 0, +1);
}

std::array<int64_t, kMapKindCount> DamageMap::cell_counts(int64_t c) const {
  const int dominant = table_shape_;
  std::array<int64_t, kMapKindCount> out{};
  const Cell& cell = cells_[static_cast<size_t>(c)];
  // The blocks the hot path counted since the last settle belong to one shape slot of one cell.
  const int64_t pending =
      static_cast<size_t>(c) == hot_cell_ ? static_cast<int64_t>(hot_blocks_) : 0;
  const int64_t record_blocks = cell.record_blocks + pending;
  int64_t covered = record_blocks;
  for (int s = 0; s < kStored; ++s) {
    out[static_cast<size_t>(kind_of_slot(s))] += cell.found[static_cast<size_t>(s)];
    covered += cell.found[static_cast<size_t>(s)];
  }
  int64_t dominant_blocks = 0;
  for (int i = 0; i < kShapeSlots; ++i) {
    if (cell.shape[i] != 0 && cell.shape[i] == dominant) {
      dominant_blocks = cell.shape_blocks[i] + (i == hot_slot_ ? pending : 0);
    }
  }
  out[static_cast<size_t>(MapKind::kDominantShape)] = dominant_blocks;
  out[static_cast<size_t>(MapKind::kOtherShape)] = record_blocks - dominant_blocks;

  const int64_t first = cell_first_block(c);
  const int64_t end = first + cell_blocks(c);
  const bool has_tail = tail_block_ >= first && tail_block_ < end;
  const int64_t low = std::max<int64_t>(0, std::min(end, data_block_) - first) -
                      (has_tail && tail_block_ < data_block_ ? 1 : 0);
  const int64_t not_examined = low - cell.low_covered;
  const int64_t short_tail = (has_tail ? 1 : 0) - cell.tail_covered;
  out[static_cast<size_t>(MapKind::kNotExamined)] = not_examined;
  out[static_cast<size_t>(MapKind::kShortTail)] = short_tail;
  out[static_cast<size_t>(MapKind::kNothing)] =
      cell_blocks(c) - covered - not_examined - short_tail;
  return out;
}

std::array<int64_t, kMapKindCount> DamageMap::totals() const {
  std::array<int64_t, kMapKindCount> out{};
  for (int64_t c = 0; c < cell_count(); ++c) {
    const auto counts = cell_counts(c);
    for (size_t k = 0; k < out.size(); ++k) out[k] += counts[k];
  }
  return out;
}

}  // namespace kx
