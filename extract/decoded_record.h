// A data record as the decoder found it: where it lies, its generation and its fields as stored.
//
// Nothing is cleaned or converted: each sink makes its own form from these bytes (the classic
// quoted NN.STR line, the lossless CSV line, a database row), and the realignment and the
// column profiles read them as they are. The record is a view: it holds nothing past the call
// that hands it over, and whoever keeps a record copies its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

struct DecodedRecord {
  int64_t offset = 0;      // the record chunk's first byte in the database file
  uint8_t generation = 0;  // chunk header byte 11
  // The field bytes back to back as stored; field i runs from ends[i - 1] (0 for the first) to
  // ends[i]. At least kSlack readable bytes follow body (their values are unspecified), so a sink
  // may read whole words.
  std::span<const uint8_t> body;
  std::span<const uint32_t> ends;
  // Bytes of the chunk as its field table gives them: header, table and fields (0: not known).
  int64_t length = 0;
  // The record file's line of the record as stored (extract/record_files.h stored_line), when
  // the scan made it ahead on a decoding thread, followed by CR LF where it lies; empty when it
  // was not made. A copy of the record (a waiting record, say) goes without it.
  std::span<const uint8_t> line = {};

  static constexpr size_t kSlack = 16;

  size_t field_count() const { return ends.size(); }
  std::span<const uint8_t> field(size_t i) const {
    const uint32_t from = i == 0 ? 0 : ends[i - 1];
    return body.subspan(from, ends[i] - from);
  }
};

}  // namespace kx
