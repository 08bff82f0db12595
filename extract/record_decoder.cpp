// Record decoding: the field table, its lengths checked, the fields as stored.
#include "extract/record_decoder.h"

#include "dbfile/layout.h"

namespace kx {

bool plausible_record_header(std::span<const uint8_t> chead) {
  if (byte_at(chead, 10) != kDataRecord) return false;
  const int32_t crn = i32le(chead, 0);
  return crn >= 15 && crn <= 1999999 && u16le(chead, 4) < 64000 && u16le(chead, 6) < 64000 &&
         u16le(chead, 12) < 4000;
}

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

namespace {

// The reason a record whose field table has a fault is no record: the first fault in field order,
// a negative length, or a field above kMaxFieldLength or the line so far above kMaxLineLength.
[[gnu::noinline]] SkipReason fault_of(const uint8_t* table, unsigned n, uint16_t offset) {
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

}  // namespace

std::optional<SkipReason> decode_record(const FilePiece& src, std::span<const uint8_t> chead,
                                        int64_t chunk_pos, RecordBuffers& buffers,
                                        DecodedRecord& record) {
  const CHEAD h = CHEAD::decode(chead);
  const unsigned n = item_count(h.offset);
  if (n == 0 || n > kMaxItems) return SkipReason::kNoFields;
  // The field table, then every length checked before a byte of the record is taken. The chunk
  // is used where it lies in the piece when the piece holds all of it.
  const int64_t table_pos = chunk_pos + kCheadSize;
  const uint8_t* table = src.view(table_pos, 2 * n);
  if (table == nullptr) {
    src.read(table_pos, buffers.table.data(), 2 * n);
    table = buffers.table.data();
  }
  // The field ends straight from the table, the faults gathered in one word; a record with a
  // fault is gone through again for the reason of its first one.
  if (buffers.ends.size() < n) buffers.ends.resize(n);
  uint32_t* ends = buffers.ends.data();
  int16_t from = static_cast<int16_t>(h.offset);
  int32_t line_len = 0;
  uint32_t fault = 0, data = 0, end = 0;
  for (unsigned i = 0; i < n; ++i) {
    const int16_t to = static_cast<int16_t>(table[2 * i] | (table[2 * i + 1] << 8));
    const int32_t len = static_cast<int16_t>(to - from);
    fault |= static_cast<uint32_t>(len < 0) | static_cast<uint32_t>(len > kMaxFieldLength);
    data |= static_cast<uint32_t>(len);
    line_len += len + 3;
    ends[i] = end += static_cast<uint32_t>(len);
    from = to;
  }
  if (fault != 0 || line_len > kMaxLineLength) return fault_of(table, n, h.offset);
  if (data == 0) return SkipReason::kAllEmpty;
  const int64_t body_pos = table_pos + 2 * n;
  const size_t body_len = end;
  const uint8_t* body = src.view(body_pos, body_len);
  if (body == nullptr) {
    buffers.body.resize(body_len + DecodedRecord::kSlack);
    src.read(body_pos, buffers.body.data(), body_len);
    body = buffers.body.data();
  }
  record.offset = chunk_pos;
  record.generation = static_cast<uint8_t>(h.generation);
  record.body = {body, body_len};
  record.ends = {ends, n};
  record.length = body_pos + static_cast<int64_t>(body_len) - chunk_pos;
  return std::nullopt;
}

}  // namespace kx
