// Record decoding: the skip counters, and the rare paths of the decoder (a table or fields read
// from the file, the reason of a faulty table).
#include "extract/record_decoder.h"

namespace kx {

int64_t& RecordStats::of(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNegativeLength:
      return negative_length;
    case SkipReason::kTooLarge:
      return too_large;
    case SkipReason::kAllEmpty:
      return all_empty;
    case SkipReason::kNoFields:
    case SkipReason::kImplausibleHeader:
      break;
  }
  return no_fields;
}

namespace record_decoding {

const uint8_t* read_table(const FilePiece& src, int64_t table_pos, unsigned n,
                          RecordBuffers& buffers) {
  src.read(table_pos, buffers.table.data() + 2, 2 * n);
  return buffers.table.data() + 2;
}

const uint8_t* read_body(const FilePiece& src, int64_t body_pos, size_t len,
                         RecordBuffers& buffers) {
  buffers.body.resize(len + DecodedRecord::kSlack);
  src.read(body_pos, buffers.body.data(), len);
  return buffers.body.data();
}

// The first fault in field order: a negative length, or a field above kMaxFieldLength or the
// line so far above kMaxLineLength.
SkipReason fault_of(const uint8_t* table, unsigned n, uint16_t offset) {
  int16_t from = static_cast<int16_t>(offset);
  int32_t sum = 0;
  for (unsigned i = 0; i < n; ++i) {
    const int16_t to = static_cast<int16_t>(table[2 * i] | (table[2 * i + 1] << 8));
    const int32_t len = static_cast<int16_t>(to - from);
    if (len < 0) return SkipReason::kNegativeLength;
    sum += len + 3;
    if (len > kMaxFieldLength || sum > kMaxLineLength) break;
    from = to;
  }
  return SkipReason::kTooLarge;
}

}  // namespace record_decoding

}  // namespace kx
