// Damage to the header, field table and data of record chunks, at known places: what the repair
// of skipped records is measured and tested against.
//
// Each kind below changes one record chunk (as record_chunk builds it: CHEAD, the table of n end
// positions counted from chunk byte 11, the fields; bdsz = allsz = the chunk's length less 11).
// The first kinds leave every field byte in place; the scan skips the record, but its data
// survives:
//   entry byte      one byte of one end position set to another value
//   entry negative  the sign bit of one end position set
//   entry zeroed    one end position set to 0
//   entries swapped two neighbouring, different end positions exchanged
//   entry past data one end position before the last set past the chunk's data
//   last too large  the last end position set more than 32,000 bytes past the one before; in
//                   half the cases allsz claims a larger chunk too (an oversized header)
//   offset small    the header's offset set to 0..4 (no fields, or a count above 2000)
//   offset moved    the header's offset moved by 4 to 8 bytes (the table read with a wrong count)
//   crn bad         crn outside 15..1,999,999
//   size bad        bdsz or allsz set to 64,000 or more
// The last kinds destroy field bytes (the record's bytes do not survive):
//   data hit        one to three field bytes changed
//   block wiped     one 64-byte block of the chunk set to zeros
//   planted header  a data record header planted over the chunk's second block (its first, in a
//                   chunk of one block), claiming fields that run over the records that follow
// A kind that keeps data is only planted where the scan would skip the record: a change the scan
// would still decode is tried again elsewhere (or with another value).
#pragma once

#include <cstdint>
#include <random>

#include "tools/dtf_builder.h"

namespace kx::testdb {

enum class Wound {
  kEntryByte,
  kEntryNegative,
  kEntryZeroed,
  kEntriesSwapped,
  kEntryPastData,
  kLastTooLarge,
  kOffsetSmall,
  kOffsetMoved,
  kCrnBad,
  kSizeBad,
  kDataHit,
  kBlockWiped,
  kPlantedHeader,
};
inline constexpr int kWoundCount = 13;

const char* wound_name(Wound kind);
// True for the kinds that leave every field byte where it was.
bool wound_keeps_data(Wound kind);

// Damages `chunk` (a record chunk as record_chunk built it) with `kind`, at places `rng` picks.
// False when the kind cannot be planted in this chunk so that the scan skips it (the chunk is
// then unchanged): a swap in a record whose end positions are all equal, a planted header in a
// chunk too short to hold one.
bool wound_chunk(Bytes& chunk, Wound kind, std::mt19937& rng);

// True when the scan would skip this chunk: its header fails the plausibility limits, or its
// field table gives no fields, a negative length, a field or line too long, or only empty fields.
bool scan_skips(const Bytes& chunk);

}  // namespace kx::testdb
