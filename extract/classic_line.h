// The classic line of a record as stored, made with whole vectors: inline, for the loops that make
// a line for every record (the decoding threads', the record files').
//
// The line: every field between double quotes, commas between; a byte below 32 becomes a blank
// and a double quote an apostrophe (astrip), so that a line stays one line. Its line end is not
// part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extract/decoded_record.h"

namespace kx {

namespace classic_detail {

// astrip on sixteen bytes at once: every byte below 32 becomes a space (the larger of it and a
// space) and every double quote a single one (the bits that differ, flipped). The compiler makes
// it one vector register's work (SSE2 or NEON).
using Bytes16 = uint8_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline void astrip16(uint8_t* dst, const uint8_t* src) {
  Bytes16 x;
  std::memcpy(&x, src, 16);
  const Bytes16 space = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  x = x > space ? x : space;
  x ^= reinterpret_cast<Bytes16>(x == '"') & ('"' ^ '\'');
  std::memcpy(dst, &x, 16);
}

}  // namespace classic_detail

// The bytes classic_line_words needs at its `line`: the line's and 16 more.
inline size_t classic_line_room(const DecodedRecord& r) {
  return r.body.size() + 3 * r.field_count() + 16;
}

// Writes the classic line of `r` at `line` (classic_line_room(r) bytes) and returns its length.
// Every field is cleaned a vector at a time, its first vector whatever its length: the record's
// bytes have slack after them (DecodedRecord::kSlack), and what a vector writes past a field is
// overwritten by what follows it, or lies in the 16 bytes to spare. Each field is followed by the
// three bytes that close it and open the next; the last two of them are not part of the line.
inline size_t classic_line_words(const DecodedRecord& r, uint8_t* line) {
  line[0] = '"';
  // The byte `at` of the fields lands at out + at: after the opening quote, and three bytes more
  // for every field before.
  const uint8_t* const body = r.body.data();
  uint8_t* out = line + 1;
  uint32_t from = 0;
  for (const uint32_t to : r.ends) {
    classic_detail::astrip16(out + from, body + from);
    if (to - from > 16) [[unlikely]] {
      for (uint32_t at = from + 16; at < to; at += 16) {
        classic_detail::astrip16(out + at, body + at);
      }
    }
    std::memcpy(out + to, "\",\"\"", 4);  // the fourth byte is the next field's or to spare
    out += 3;
    from = to;
  }
  return static_cast<size_t>(out + from - line) - 2;
}

}  // namespace kx
