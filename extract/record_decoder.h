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
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "dbfile/layout.h"
#include "extract/decoded_record.h"
#include "extract/read_ahead.h"
#include "extract/reporter.h"

namespace kx {

// True when a chunk header (14 bytes) passes the data record limits: ctype 1, crn 15..1,999,999,
// bdsz and allsz below 64,000, offset below 4,000.
inline bool plausible_record_header(std::span<const uint8_t> chead) {
  if (byte_at(chead, 10) != kDataRecord) return false;
  const int32_t crn = i32le(chead, 0);
  return crn >= 15 && crn <= 1999999 && u16le(chead, 4) < 64000 && u16le(chead, 6) < 64000 &&
         u16le(chead, 12) < 4000;
}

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
  bool operator==(const RecordStats&) const = default;
};

// The decoder's buffers, kept between records: the field table (after two bytes of room) and the
// record's bytes when the piece does not hold them, and the field ends.
struct RecordBuffers {
  // Entries the field table loop handles at once: it reads and writes up to kLanes - 1 entries
  // past the table's end.
  static constexpr unsigned kLanes = 8;
  std::array<uint8_t, 2 + 2 * (kMaxItems + kLanes)> table{};
  std::vector<uint8_t> body;
  std::array<uint32_t, kMaxItems + kLanes> ends;  // written before it is read
};

namespace record_decoding {

// The slow and rare paths of decode_record, out of its line.
// The field table of `n` entries at `table_pos`, read from the file into buffers.table after two
// bytes of room.
[[gnu::noinline]] const uint8_t* read_table(const FilePiece& src, int64_t table_pos, unsigned n,
                                            RecordBuffers& buffers);
// The `len` field bytes at `body_pos`, read from the file into buffers.body.
[[gnu::noinline]] const uint8_t* read_body(const FilePiece& src, int64_t body_pos, size_t len,
                                           RecordBuffers& buffers);
// The reason a record whose field table (`n` entries at `table`) has a fault is no record.
[[gnu::noinline]] SkipReason fault_of(const uint8_t* table, unsigned n, uint16_t offset);

// Sixteen-bit lanes: unsigned ones wrap as the table's arithmetic does; signed ones compare.
using U16x8 = uint16_t __attribute__((vector_size(16)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using U32x8 = uint32_t __attribute__((vector_size(32)));

inline U16x8 splat(uint16_t v) {
  return U16x8{v, v, v, v, v, v, v, v};
}

// Unsigned order as signed order (which every vector unit compares): the top bits flipped.
inline I16x8 ordered(U16x8 v) {
  return reinterpret_cast<I16x8>(v ^ splat(0x8000));
}

// Eight little-endian 16-bit entries at `p`.
inline U16x8 entries_at(const uint8_t* p) {
  U16x8 v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = (v << 8) | (v >> 8);
  return v;
}

// The field ends of a table of `n` entries at `table` into `ends` (room for n + kLanes - 1),
// counted from the first field's start; true when a field ends before it starts, is above
// kMaxFieldLength, or the fields pass 65,535 bytes together. The two bytes before the table and
// kLanes - 1 entries past its end are readable.
//
// Every field end is the entry less `offset`, as 16-bit values: while no field length is
// negative or above the limit and the sum does not pass 65,535, that is the running sum of the
// lengths, and a sum that passes it shows as an end below the one before. So the entries are
// taken eight at a time, each beside the one before it, and no lane waits for another.
inline bool field_ends(const uint8_t* table, unsigned n, uint16_t offset, uint32_t* ends) {
  constexpr unsigned kLanes = RecordBuffers::kLanes;
  const U16x8 base = splat(offset);
  const I16x8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  I16x8 bad = {};
  for (unsigned i = 0; i < n; i += kLanes) {
    const U16x8 end = entries_at(table + 2 * i) - base;
    U16x8 before = entries_at(table + 2 * i - 2) - base;
    if (i == 0) before[0] = 0;  // the first field starts where the fields do
    const U16x8 len = end - before;
    const I16x8 fault = (ordered(len) > ordered(splat(uint16_t{kMaxFieldLength}))) |
                        (ordered(end) < ordered(before));
    const auto left = static_cast<int16_t>(n - i);
    bad |= fault & (lane < I16x8{left, left, left, left, left, left, left, left});
    const U32x8 wide = __builtin_convertvector(end, U32x8);
    std::memcpy(ends + i, &wide, sizeof wide);
  }
  uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace record_decoding

// Decodes the record chunk at `chunk_pos`, whose accepted header (plausible_record_header) is
// `chead`, into `record`, its field ends written at `ends` (room for kMaxItems +
// RecordBuffers::kLanes - 1; what lies past the record's field count is unspecified); its fields
// are a view of the piece `src` when it holds the whole record, else of `buffers`; valid until the
// next call. False, with `reason`, when the chunk gives no record: no fields; else a negative
// length, or a field above kMaxFieldLength or the line (three bytes of quotes and separator a
// field) above kMaxLineLength, whichever comes first in field order; then every field empty.
//
// Inline: it runs for every record, and its common path costs little more than a call would.
inline bool decode_record(const FilePiece& src, std::span<const uint8_t> chead, int64_t chunk_pos,
                          RecordBuffers& buffers, uint32_t* ends, DecodedRecord& record,
                          SkipReason& reason) {
  const uint16_t offset = u16le(chead, 12);
  const unsigned n = item_count(offset);
  if (n == 0 || n > kMaxItems) {
    reason = SkipReason::kNoFields;
    return false;
  }
  // The field table, then every length checked before a byte of the record is taken. The chunk
  // is used where it lies in the piece when the piece holds all of it.
  const int64_t table_pos = chunk_pos + kCheadSize;
  const uint8_t* table = src.view(table_pos - 2, 2 * n + 2);
  if (table == nullptr) [[unlikely]] {
    table = record_decoding::read_table(src, table_pos, n, buffers);
  } else {
    table += 2;
  }
  const bool fault = record_decoding::field_ends(table, n, offset, ends);
  const uint32_t body_len = ends[n - 1];
  if (fault || body_len + 3 * n > static_cast<uint32_t>(kMaxLineLength)) [[unlikely]] {
    reason = record_decoding::fault_of(table, n, offset);
    return false;
  }
  if (body_len == 0) {
    reason = SkipReason::kAllEmpty;
    return false;
  }
  const int64_t body_pos = table_pos + 2 * n;
  const uint8_t* body = src.view(body_pos, body_len);
  if (body == nullptr) [[unlikely]] {
    body = record_decoding::read_body(src, body_pos, body_len, buffers);
  }
  record.offset = chunk_pos;
  record.generation = byte_at(chead, 11);
  record.body = {body, body_len};
  record.ends = {ends, n};
  record.length = body_pos + body_len - chunk_pos;
  return true;
}

// decode_record with the field ends in `buffers`.
inline bool decode_record(const FilePiece& src, std::span<const uint8_t> chead, int64_t chunk_pos,
                          RecordBuffers& buffers, DecodedRecord& record, SkipReason& reason) {
  return decode_record(src, chead, chunk_pos, buffers, buffers.ends.data(), record, reason);
}

}  // namespace kx
