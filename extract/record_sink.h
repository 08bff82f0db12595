// Decoded data records and the sinks that store them.
//
// The record decoder turns a data record chunk into a DecodedRecord: where it lies, its
// generation and its fields as the bytes stored, in stored order, nothing cleaned or converted.
// Each sink makes its own form from that: the classic quoted NN.STR line, the lossless CSV line,
// a database row. A sink gets the record read-only and keeps nothing of it past take() but what
// it copies, so no sink can change what another writes.
//
// Cost: take() is called once per record on the hot path; the record is a view (no allocation),
// and the sinks are called in a loop over a small vector.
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

  static constexpr size_t kSlack = 16;

  size_t field_count() const { return ends.size(); }
  std::span<const uint8_t> field(size_t i) const {
    const uint32_t from = i == 0 ? 0 : ends[i - 1];
    return body.subspan(from, ends[i] - from);
  }
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Stores one record (a record whose fields are all empty never comes). False when the sink's
  // output failed: the scan then ends as it does when a record file cannot be written, and the
  // sink reports the failure (Reporter::output_failed) itself.
  virtual bool take(const DecodedRecord& record) = 0;
  // Everything taken is stored now (before a pause, at a break, when told to end). False on
  // failure.
  virtual bool flush() { return true; }
  // The scan has ended: store what is left and close. False on failure.
  virtual bool close() { return true; }
};

}  // namespace kx
