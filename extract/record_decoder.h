// Record decoding: a data record chunk turned into a DecodedRecord, or the reason it is none.
//
// Data record chunk (an item list, all integers little-endian):
//   0   CHEAD, 14 bytes: crn i32, bdsz u16, allsz u16, stamp u16, ctype i8 (1), generation i8,
//       offset u16 (where field 1 starts, counted from chunk byte 11)
//   14  n = (offset - 3) / 2 end positions, i16 each, counted from chunk byte 11
//   14 + 2n  the fields back to back; field k runs from end k-1 (field 1: offset) to end k
// The decoder writes nothing and counts nothing: the scan places the record, or counts and
// reports the skip. The length limits are those of the classic line (three bytes of quotes and
// separator a field), whatever the outputs: a record that could not be a classic line is no
// record for any output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extract/decoded_record.h"
#include "extract/read_ahead.h"
#include "extract/reporter.h"

namespace kx {

// True when a chunk header (14 bytes) passes the data record limits: ctype 1, crn 15..1,999,999,
// bdsz and allsz below 64,000, offset below 4,000.
bool plausible_record_header(std::span<const uint8_t> chead);

// Longest field the `field` buffer takes and longest line (line feed included) `write_buf` takes;
// a record with a longer one is abandoned whole.
inline constexpr int32_t kMaxFieldLength = 32000;
inline constexpr int32_t kMaxLineLength = 63999;

// What became of the blocks and candidates of one scan.
struct RecordStats {
  int64_t blocks = 0;           // blocks examined
  int64_t implausible = 0;      // headers outside the plausibility limits (empty blocks included)
  int64_t bad_headers = 0;      // of those, blocks whose type byte says data record: lost records
  int64_t candidates = 0;       // headers handed to decode_record
  int64_t no_fields = 0;        // offset 3 or 4 (no fields), or below 3 (a count above 2000)
  int64_t negative_length = 0;  // a field ends before it starts
  int64_t too_large = 0;        // a field above 32,000 bytes or a line above 63,999
  int64_t all_empty = 0;        // every field empty: nothing to write
  int64_t written = 0;          // lines handed to their output file

  // The counter of a skip reason among the decoder's (not kImplausibleHeader).
  int64_t& of(SkipReason reason);
};

// The decoder's buffers, kept between records: the field table and the record's bytes when the
// piece does not hold them, and the field ends.
struct RecordBuffers {
  std::array<uint8_t, 4000> table{};  // the field table of one record (offset < 4000)
  std::vector<uint8_t> body;
  std::vector<uint32_t> ends;
};

// Decodes the record chunk at `chunk_pos`, whose accepted header (scan.h's limits) is `chead`,
// into `record`: a view of the piece `src` when it holds the whole record, else of
// `buffers`; valid until the next call. The reason when the chunk gives no record: no fields;
// else a negative length, or a field above kMaxFieldLength or the line (three bytes of quotes and
// separator a field) above kMaxLineLength, whichever comes first in field order; then every
// field empty.
std::optional<SkipReason> decode_record(const FilePiece& src, std::span<const uint8_t> chead,
                                        int64_t chunk_pos, RecordBuffers& buffers,
                                        DecodedRecord& record);

}  // namespace kx
