// Records damaged the way real damage shifts them, for tests and benchmarks of the realignment.
//
// A data record chunk is CHEAD (offset = 3 + 2n), the n end positions, then the fields. Three
// kinds of damage move its field table against its data; each makes the record decode with one
// field more or fewer:
//   offset up     the stored offset is 2 higher, nothing else moves: n + 1 fields; field 1 loses
//                 its first two bytes (they are read as one more end position), fields 2..n are
//                 intact, and a last field of stray bytes runs from end n to that end position
//                 (past the chunk). A first field shorter than 2 bytes, or an end position below
//                 end n, makes the record undecodable.
//   offset down   the stored offset is 2 lower: n - 1 fields; field 1 starts with the two bytes of
//                 end n, fields 2..n-1 are intact, field n is lost.
//   inserted      two bytes appear in front of the table and the chunk is otherwise consistent
//                 (offset and end positions 2 higher): n + 1 fields; the two bytes read as the
//                 first end position, which splits field 1 in two; fields 2..n are intact.
//   removed       the first end position vanishes and the chunk is otherwise consistent (offset
//                 and end positions 2 lower): n - 1 fields; fields 1 and 2 read as one; fields
//                 3..n are intact.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/dtf_builder.h"
#include "tools/dtf_rows.h"

namespace kx::testdb {

enum class Shift { kNone, kOffsetUp, kOffsetDown, kInserted, kRemoved };

const char* shift_name(Shift kind);

// A record chunk with one shift, and what the record decoder will make of it.
struct ShiftedRecord {
  Bytes chunk;
  Shift kind = Shift::kNone;
  std::vector<std::string> fields;  // the record as it was stored before the damage
  bool decodes = false;             // false: the decoder skips or abandons it
  // The decoded fields; nullopt for the stray last field of `offset up`, whose bytes are those
  // that follow the chunk in the file. Empty when the record does not decode.
  std::vector<std::optional<std::string>> decoded;
  size_t stray_length = 0;  // the length of that stray field
  // For each decoded field, the column (0-based index into `fields`) whose value it holds
  // unchanged, or -1 when it is cut, joined, split or stray.
  std::vector<int> intact_column;
};

// `fields` stored with `kind`. For kInserted, `split` is where field 1 is cut in two (clamped to
// its length; negative: the middle).
ShiftedRecord shifted_record(int32_t crn, const std::vector<std::string>& fields, Shift kind,
                             int8_t generation = 0, int split = -1);

// A record planted in a database, with its byte offset.
struct PlantedRecord {
  int64_t offset = 0;
  ShiftedRecord record;
};

// Places records (shifted or not) in a builder one after another and keeps what it placed.
class ShiftPlanter {
 public:
  explicit ShiftPlanter(DtfBuilder& builder) : builder_(builder) {}

  // Places the record and returns where it went (a copy: planted() grows with every call).
  PlantedRecord plant(int32_t crn, const std::vector<std::string>& fields, Shift kind,
                      int8_t generation = 0, int split = -1);

  const std::vector<PlantedRecord>& planted() const { return planted_; }

 private:
  DtfBuilder& builder_;
  std::vector<PlantedRecord> planted_;
};

// A customer database (a field name list of the 11 customer columns, the rows of one
// RowMaker(3)) of `rows` rows, one in ten shifted by each of the four kinds in turn; after row
// i, `after` may put more records, with the same planter and row maker.
using AfterRow = std::function<void(DtfBuilder& b, ShiftPlanter& planter, RowMaker& rows, int i)>;
DtfBuilder shifted_customers(int rows, const AfterRow& after = nullptr);

}  // namespace kx::testdb
