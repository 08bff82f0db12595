// Realignment: a record one or two fields off the dominant shape, put back onto its columns.
//
// Policy. Damage that moves a record's field table against its data makes it decode with a field
// more or fewer: a field too many at one end (often stray bytes), a column missing, two fields
// that are one value cut in two, or two values read as one. For a record one or two fields off
// the dominant count, the ways of undoing that with one or two such steps (one step anywhere in
// a record of up to 48 fields, else near the ends, where real shifts act) are scored against the
// profile of the dominant shape's columns. The best one is taken only when it fits clearly: the
// fields it keeps as they are fit their columns about as well as the columns' own values do, few
// of them fit badly, and every other way that puts some of those fields into other columns scores
// clearly lower. Anything else stays in its own shape: a record is never forced in. Two shifts
// also leave a trace that can be undone exactly: a table offset moved up by 2 takes the first two
// bytes of field 1 as one more end position (they follow from the record's length), and moved
// down by 2 it puts the two bytes of the last end position in front of field 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/column_profile.h"
#include "extract/decoded_record.h"

namespace kx {

// What became of a column of a realigned record.
enum class ColumnNote : uint8_t {
  kIntact,    // one stored field, as stored
  kMissing,   // no stored field for it: empty
  kCut,       // a stored field that the shift cut or gave stray bytes
  kRestored,  // a stored field with the bytes the shift took put back, or stray bytes removed
  kJoined,    // two stored fields read as one value
  kSplit,     // one stored field cut into two values at the best point
  kRejected,  // the value the steps made for it is nothing like the column's: left in _rest
};
const char* column_note_name(ColumnNote note);

struct Alignment {
  std::vector<std::string> values;  // one per dominant column, bytes as stored
  std::vector<ColumnNote> notes;    // one per dominant column
  std::vector<size_t> dropped;      // stored fields left out of the columns (0-based)
  // Every stored byte that is in no column, as one CSV line of pieces: the dropped fields, the
  // two bytes a restored first field gave back, the rejected values; empty when none.
  std::string rest;
  double score = 0;         // the fit of the whole alignment (nats)
  double margin = 0;        // how much better than the best disagreeing one
  size_t first_change = 0;  // the first and last dominant column where a step undid
  size_t last_change = 0;   // the shift (a repaired first field is not counted)
};

// What align() keeps from one record to the next, so that aligning many records allocates
// little: each thread that aligns keeps one of its own.
class AlignWork {
 public:
  AlignWork();
  ~AlignWork();
  AlignWork(const AlignWork&) = delete;
  AlignWork& operator=(const AlignWork&) = delete;

 private:
  friend class Realigner;
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

class Realigner {
 public:
  // `profile` is the finished profile of the dominant shape; it must outlive the realigner.
  Realigner(const ShapeProfile& profile, std::vector<std::string> column_names);

  size_t columns() const { return names_.size(); }
  const std::vector<std::string>& column_names() const { return names_; }
  // True for field counts one or two off the dominant count.
  bool off_shape(size_t fields) const;
  // The alignment of `record` onto the dominant columns, or nullopt when none fits clearly.
  std::optional<Alignment> align(const DecodedRecord& record) const;
  std::optional<Alignment> align(const DecodedRecord& record, AlignWork& work) const;
  // The text that marks a realigned record: "Name:restored;Zip:missing", a dropped field as
  // "+9:dropped" (its stored number).
  std::string marker(const Alignment& a) const;
  // Where the shift was, in words: "at the start", "at the end", "at column City".
  std::string where(const Alignment& a) const;

 private:
  const ShapeProfile& profile_;
  std::vector<std::string> names_;
};

// The realignment figures of one run, by off shape.
struct RealignTally {
  struct Shape {
    int64_t realigned = 0;
    int64_t left = 0;  // left as they are, for any reason
    // Left because the shape has at least half as many records as the table's: a table of its
    // own rather than damage.
    bool own_table = false;
    // Of those left: written before the table's shape was known, as the shape then was.
    int64_t early = 0;
    std::map<std::string, int64_t> where;  // realigned records by where the shift was
  };
  size_t table_fields = 0;  // the shape realigned into
  std::map<size_t, Shape> by_fields;

  void count(size_t fields, const Realigner& r, const std::optional<Alignment>& a);
};

}  // namespace kx
