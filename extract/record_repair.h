// Repair of a skipped record candidate whose data survives while its header or table does not.
//
// Policy. The scan gives up on a record chunk whose header fails the plausibility limits or whose
// field table gives no fields, a negative length or a field too large. Often one number of the
// header or table is damaged and every field byte is still there. The repair looks at the
// candidate's bytes (never past where another candidate starts) and at the shapes learned from
// the records the scan wrote as stored, and takes the record back only when one reading is
// clearly best and looks like the records of its shape:
//   header   crn, bdsz or allsz out of range over a table that agrees with the data: taken as
//            the table says;
//   table    one end position wrong (negative, past the data, out of order) or two neighbouring
//            ones exchanged: the entries on either side and the data size (allsz, else bdsz)
//            bound the field; inside those bounds the boundary goes where both values fit their
//            columns best (extract/repair_profile.h), a byte of the stored entry that still
//            agrees counting for it;
//   offset   a stored offset that gives no fields or a wrong count: the table is found from its
//            shape, the entries increasing from where the fields start to the data's end;
//   span     a last field that runs over the next candidate's header: cut where that header
//            starts, the end placed as for a table entry (the padding after the data counts
//            against a value that takes it in);
//   two      when no reading of one fault is had: at the offset each learned shape's count
//            gives, one end placed (the offset
//            moved as well), the last end where the data ends with one more placed, an exchanged
//            pair with one more wrong end, or two ends placed (two neighbours over every pair of
//            places). A reading that places two ends must be clearly best by a wider margin.
//   swaps    when no reading so far is clearly best: two pairs of neighbouring ends exchanged
//            (at the offsets of the learned counts; two pairs sharing an end read as one wrong
//            end), the table increasing once both are undone. It must stand out from every
//            reading had so far, as clearly as a reading that places two ends.
//   several  last of all: the ends out of line with the others, and a neighbour of theirs,
//            placed together (extract/repair_several.h), each fault the reading assumes
//            costing it: two or three faults over one table, such as a pair exchanged and one
//            of the two hit again (which reads as one end wrong) and another end wrong. It must
//            stand out from every reading had so far as well.
// A record of a shape with no learned model (RepairCensus::kMinRecords records as stored) is
// never repaired; nor is one whose values, once placed, fit their columns badly, or one with a
// field of a length that no learned value of its column had.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/record_decoder.h"
#include "extract/repair_profile.h"

namespace kx {

// The field ends `ends`, the first field starting at `offset`, make the fields of a record: none
// of negative length, longer than a field may be or past `limit`, the line within its limit and
// some field with data.
inline bool ends_make_fields(int32_t offset, std::span<const int32_t> ends, int32_t limit) {
  int32_t from = offset, line = 0;
  bool data = false;
  for (const int32_t to : ends) {
    const int32_t len = to - from;
    if (len < 0 || len > kMaxFieldLength || to > limit) return false;
    line += len + 3;
    data |= len > 0;
    from = to;
  }
  return data && line <= kMaxLineLength;
}

enum class RepairKind : uint8_t { kHeader, kTable, kOffset, kSpan };
inline constexpr int kRepairKindCount = 4;
// "header", "table", "offset", "span".
const char* repair_kind_name(RepairKind kind);

struct Repair {
  uint16_t offset = 0;         // where field 1 starts, counted from chunk byte 11
  std::vector<uint16_t> ends;  // each field's end, counted from chunk byte 11
  bool crn = false, bdsz = false, allsz = false;  // header fields out of range, left as they are
  int offset_moved = 0;           // the stored offset less the one found; 0: the stored one held
  std::vector<size_t> inferred;   // fields (0-based) whose end was placed
  std::optional<size_t> swapped;  // the ends of fields k and k + 1 were exchanged
  std::optional<size_t> swapped_too;  // and then those of fields j and j + 1 (a second pair)
  bool cut = false;                   // the last field was cut short of the next candidate

  size_t field_count() const { return ends.size(); }
  bool has(RepairKind kind) const;
  // The chunk's bytes the record covers (header, table, fields).
  size_t length() const { return ends.empty() ? 0 : 11u + ends.back(); }
};

// What the repairs of one run did, for the summaries.
struct RepairTally {
  int64_t repaired = 0;                             // records placed as repaired
  std::array<int64_t, kRepairKindCount> by_kind{};  // of those, by what was repaired (a record
                                                    // may count under several kinds)
  int64_t not_tried = 0;      // skipped candidates that could not wait for the repair (memory
                              // full and no scratch file to be had, or one that failed)
  int64_t without_bytes = 0;  // skipped candidates the sinks got without their bytes: the bound
                              // on the bytes kept was reached
};

// End positions are counted from this byte of the chunk.
inline constexpr size_t kEndsFrom = 11;

// Largest span a candidate can claim: the end positions are 16-bit, counted from chunk byte 11.
inline constexpr size_t kRepairSpanMax = 11 + 32767;

// The buffers the repairs of one thread work in, kept from one candidate to the next so that a
// candidate allocates nothing once they have grown (the readings, the ends tried, the features
// of the cuts, the scores of the values already scored). One for each thread.
class RepairScratch {
 public:
  RepairScratch();
  ~RepairScratch();
  RepairScratch(RepairScratch&&) noexcept;
  RepairScratch& operator=(RepairScratch&&) noexcept;

  struct Buffers;
  Buffers& buffers() { return *b_; }

 private:
  std::unique_ptr<Buffers> b_;
};

// The repair of the candidate whose bytes are `chunk`: from its first byte up to where it may
// end at most (the next block holding a candidate header, the end of the file, or
// kRepairSpanMax bytes on). nullopt when no reading is clearly best, when the record would be
// one the scan takes as it is, or when no field holds a byte. The shapes are finished first.
std::optional<Repair> repair_record(std::span<const uint8_t> chunk, RepairCensus& shapes);
// The same over shapes finished already (RepairCensus::finish), which several threads may share.
std::optional<Repair> repair_record(std::span<const uint8_t> chunk, const RepairCensus& shapes);
// The same in the buffers of the calling thread.
std::optional<Repair> repair_record(std::span<const uint8_t> chunk, const RepairCensus& shapes,
                                    RepairScratch& scratch);

// What was repaired, as the _repaired column says it: "header:crn", "offset:+6",
// "table:Zip length inferred", "table:Name,First ends swapped", "span:Notes cut at the next
// record", several joined by ';'. `names` are the column names of the record's shape.
std::string repair_mark(const Repair& r, const std::vector<std::string>& names);

}  // namespace kx
