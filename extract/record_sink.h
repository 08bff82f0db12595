// Placed records and the sinks that store them.
//
// Every decoded record is placed once (extract/placement.h): it goes to the table of its own
// shape as stored, or realigned into the table's shape, or (from a repair) as repaired. The same
// PlacedRecord then reaches every sink and the record_placed event, so no sink decides a shape
// and none changes what another writes; the record files' sink only tells where the line went. A
// sink gets the record read-only and keeps nothing of it past take() but what it copies.
//
// Cost: take() is called once per record on the hot path; the record is a view (no allocation),
// and the sinks are called in a loop over a small vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/decoded_record.h"
#include "extract/reporter.h"

namespace kx {

struct StoredRun;  // extract/stored_run.h

// Where a placed record's line went, told back by the sink that writes the record files, for
// the record_placed event; file_id -1: no line was written.
struct LinePlace {
  std::string_view file;  // the output file (DOS path as the run built it)
  int file_id = -1;       // the same file as a small number, stable for the run
};

struct PlacedRecord {
  const DecodedRecord& stored;  // the record as decoded (a repaired record: as the repair made it)
  Placement how = Placement::kAsStored;
  // The field count of the file and table the record goes to: its own as stored or repaired,
  // the table's shape when realigned.
  size_t shape = 0;
  // Realigned: one value per column of `shape`, bytes as stored (empty otherwise).
  std::span<const std::string> values = {};
  // Realigned: the stored bytes that went into no column (the `_rest` column: the pieces as one
  // CSV line), so that a realigned row keeps every byte of its record; empty when none.
  std::string_view rest = {};
  // What the `_realigned` column says: which columns were restored, guessed, cut, joined, split
  // or rejected (extract/realign.h); empty for a record as stored.
  std::string_view marker = {};
  // The placer's slot for where the line went: the record files' sink fills it in (null when no
  // one asks). No other sink writes it.
  LinePlace* line = nullptr;
  // The line that the sink which makes lines (RecordSink::make_line) made for this placed record
  // ahead, on another thread: that sink writes it as it is. Unset when it was not made ahead.
  std::optional<std::span<const uint8_t>> made_line = std::nullopt;

  size_t field_count() const { return how == Placement::kRealigned ? values.size() : shape; }
  // Value `i` of the placed record (as stored: the stored field).
  std::span<const uint8_t> value(size_t i) const {
    if (how != Placement::kRealigned) return stored.field(i);
    const std::string& v = values[i];
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  }
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Stores one placed record (a record whose fields are all empty never comes). False when the
  // sink's output failed and the scan must end, as it does when a record file cannot be written;
  // the sink reports the failure itself.
  virtual bool take(const PlacedRecord& record) = 0;
  // True when the sink takes runs of records placed as stored (extract/stored_run.h) at once;
  // fixed for its life. take_run stores every record of the run as take() would store each in
  // turn, or none of them: false when the sink's output failed, as take() for the first.
  virtual bool takes_runs() const { return false; }
  virtual bool take_run(StoredRun&) { return false; }
  // A candidate that gave no record (the scan reports it to the run's reporter as well).
  virtual void skipped(const CandidateSkipped&) {}
  // A sink that writes one line per record may make that line ahead, on any thread, while other
  // records are taken: makes_lines() says so, and make_line appends to `out` the line take()
  // writes for `record` (without its line end). make_line reads nothing that take() changes.
  // Of the sinks that take a record, one at most makes its line.
  virtual bool makes_lines() const { return false; }
  // False when the sink writes nothing of a placed record's marker (the placer may then leave
  // the markers of repaired records empty); fixed for its life.
  virtual bool uses_markers() const { return true; }
  virtual void make_line(const PlacedRecord&, std::vector<uint8_t>&) const {}
  // Everything taken is stored now (before a pause, at a break, when told to end). False on
  // failure.
  virtual bool flush() { return true; }
  // The scan has ended: store what is left and close. False on failure.
  virtual bool close() { return true; }
};

}  // namespace kx
