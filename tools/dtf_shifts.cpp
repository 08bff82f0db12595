// Shifted record chunks: the bytes of each kind of damage and the decoder's view of them.
#include "tools/dtf_shifts.h"

#include <algorithm>

#include "dbfile/layout.h"

namespace kx::testdb {
namespace {

// Builds an intact record chunk, shifts its offset or table, and works out from the original
// fields what a decoder would read. No decoder runs here: shifted_record fills the expected
// values, their columns and their lengths side by side, and within_limits judges the lengths.
// ShiftPlanter stores the chunks in a builder and remembers them, and shifted_customers uses it to
// fill a whole database.
constexpr int8_t kDataRecordType = 1;
// The decoder's limits on one field and one classic line.
constexpr int kMaxField = 32000;
constexpr int kMaxLine = 63999;

void set_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get_u16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The sum is cut to 16 bits, so a negative delta works and a result out of range wraps.
void add_to_u16(Bytes& b, size_t at, int delta) {
  set_u16(b, at, static_cast<uint16_t>(get_u16(b, at) + delta));
}

// Adds `delta` to CHEAD's bdsz and allsz (the chunk grew or shrank).
void resize_header(Bytes& chunk, int delta) {
  // Needed only where bytes are inserted or erased. The two offset kinds leave the chunk's length
  // alone and do not call this.
  add_to_u16(chunk, 4, delta);
  add_to_u16(chunk, 6, delta);
}

std::vector<Bytes> as_items(const std::vector<std::string>& fields) {
  std::vector<Bytes> items;
  for (const std::string& f : fields) items.push_back(bytes(f));
  return items;
}

// The decoded fields pass the decoder's tests: some field has data, no field or line too long.
bool within_limits(const std::vector<int>& lengths) {
  // An empty list fails too, because no field has data.
  bool any = false;
  int line = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] < 0 || lengths[i] > kMaxField) return false;
    line += lengths[i] + 3;
    any |= lengths[i] > 0;
  }
  return any && line <= kMaxLine;
}

}  // namespace

const char* shift_name(Shift kind) {
  switch (kind) {
    case Shift::kNone:
      return "none";
    case Shift::kOffsetUp:
      return "offset up";
    case Shift::kOffsetDown:
      return "offset down";
    case Shift::kInserted:
      return "inserted";
    case Shift::kRemoved:
      return "removed";
  }
  return "?";
}

// The chunk is damaged even when the record cannot be decoded; in that case only the expected
// values are dropped, and the chunk and the original fields stay.
ShiftedRecord shifted_record(int32_t crn, const std::vector<std::string>& fields, Shift kind,
                             int8_t generation, int split) {
  ShiftedRecord r;
  r.kind = kind;
  r.fields = fields;
  Bytes chunk = item_list_chunk(kDataRecordType, crn, as_items(fields), generation);
  const size_t n = fields.size();
  const uint16_t offset = get_u16(chunk, 12);
  std::vector<int> lengths;
  // Appends fields from_field up to but not including to_field, to all three lists so that they
  // stay in step. An empty range adds nothing, as with one field and a start of 1.
  auto intact_all = [&](size_t from_field, size_t to_field) {
    for (size_t k = from_field; k < to_field; ++k) {
      r.decoded.emplace_back(fields[k]);
      r.intact_column.push_back(static_cast<int>(k));
      lengths.push_back(static_cast<int>(fields[k].size()));
    }
  };
  bool shape_ok = true;
  switch (kind) {
    case Shift::kNone:
      intact_all(0, n);
      break;
    case Shift::kOffsetUp: {
      add_to_u16(chunk, 12, 2);
      if (n == 0 || fields[0].size() < 2) {
        shape_ok = false;
        break;
      }
      r.decoded.emplace_back(fields[0].substr(2));
      r.intact_column.push_back(-1);
      lengths.push_back(static_cast<int>(fields[0].size()) - 2);
      intact_all(1, n);
      // The first two bytes of field 1 are the extra end position.
      const auto extra_end = static_cast<int16_t>(get_u16(chunk, 14 + 2 * n));
      // Both ends are read as signed 16-bit values. If field 1 is 1003, its first bytes 0x31 0x30
      // give 0x3031 = 12337; with a last end of 120 the stray field is 12217 bytes long.
      const auto last_end = static_cast<int16_t>(get_u16(chunk, 14 + 2 * (n - 1)));
      r.decoded.emplace_back(std::nullopt);
      r.intact_column.push_back(-1);
      lengths.push_back(static_cast<int16_t>(extra_end - last_end));
      // A negative length is stored as 0 here, but stays negative in `lengths`, so within_limits
      // rejects the record.
      r.stray_length = static_cast<size_t>(std::max(0, lengths.back()));
      break;
    }
    case Shift::kOffsetDown: {
      add_to_u16(chunk, 12, -2);
      if (n < 2) {
        shape_ok = false;
        break;
      }
      // The last entry of the table lies directly before field 1, and with the offset 2 lower the
      // data starts there.
      std::string first(reinterpret_cast<const char*>(&chunk[14 + 2 * (n - 1)]), 2);
      r.decoded.emplace_back(first + fields[0]);
      r.intact_column.push_back(-1);
      lengths.push_back(static_cast<int>(fields[0].size()) + 2);
      intact_all(1, n - 1);
      break;
    }
    case Shift::kInserted: {
      if (n == 0) {
        shape_ok = false;
        break;
      }
      const int len1 = static_cast<int>(fields[0].size());
      // The middle rounds down, so 5 bytes split into 2 and 3. A split of 0 or of the full length
      // leaves one part empty.
      const int s = split < 0 ? len1 / 2 : std::min(split, len1);
      // Done before the insertion, while entry k is still at 14 + 2k. Positions count from byte
      // 11, so all that lies behind the new bytes moves up by 2.
      for (size_t k = 0; k < n; ++k) add_to_u16(chunk, 14 + 2 * k, 2);
      add_to_u16(chunk, 12, 2);
      Bytes two(2);
      // `offset` still holds the value from before the damage. With 3 fields it is 9; for a field
      // of 6 bytes split at 3 the new end is 14, and the parts run from 11 to 14 and from 14 to
      // 17.
      set_u16(two, 0, static_cast<uint16_t>(offset + 2 + s));
      chunk.insert(chunk.begin() + 14, two.begin(), two.end());
      resize_header(chunk, 2);
      r.decoded.emplace_back(fields[0].substr(0, static_cast<size_t>(s)));
      r.decoded.emplace_back(fields[0].substr(static_cast<size_t>(s)));
      // When one part is empty the other holds all of field 1 and counts as intact.
      r.intact_column.push_back(s == len1 ? 0 : -1);
      r.intact_column.push_back(s == 0 ? 0 : -1);
      lengths.push_back(s);
      lengths.push_back(len1 - s);
      intact_all(1, n);
      break;
    }
    case Shift::kRemoved: {
      if (n == 0) {
        shape_ok = false;
        break;
      }
      chunk.erase(chunk.begin() + 14, chunk.begin() + 16);
      // The first entry is gone, so the n - 1 that remain start at byte 14 again.
      for (size_t k = 0; k + 1 < n; ++k) add_to_u16(chunk, 14 + 2 * k, -2);
      add_to_u16(chunk, 12, -2);
      resize_header(chunk, -2);
      if (n < 2) {  // no end position is left: no field
        shape_ok = false;
        break;
      }
      r.decoded.emplace_back(fields[0] + fields[1]);
      // Joining with an empty field changes nothing, so the result still equals the other field.
      // If both are empty it counts as column 0.
      r.intact_column.push_back(fields[1].empty() ? 0 : (fields[0].empty() ? 1 : -1));
      lengths.push_back(static_cast<int>(fields[0].size() + fields[1].size()));
      intact_all(2, n);
      break;
    }
  }
  r.chunk = chunk;
  r.decodes = shape_ok && within_limits(lengths);
  if (!r.decodes) {
    r.decoded.clear();
    r.intact_column.clear();
  }
  return r;
}

PlantedRecord ShiftPlanter::plant(int32_t crn, const std::vector<std::string>& fields, Shift kind,
                                  int8_t generation, int split) {
  PlantedRecord p;
  p.record = shifted_record(crn, fields, kind, generation, split);
  // The result of put is a block number; blocks are 64 bytes.
  p.offset = builder_.put(p.record.chunk) * 64;
  planted_.push_back(p);
  return p;
}

DtfBuilder shifted_customers(int rows, const AfterRow& after) {
  DtfBuilder b(5);
  b.link(df::master_field_list, 5, field_name_chunk(RowMaker::customer_columns()));
  // The planter holds a reference to `b`, so `after` must not keep it beyond its call.
  ShiftPlanter planter(b);
  RowMaker maker(3);
  const Shift kinds[] = {Shift::kOffsetUp, Shift::kOffsetDown, Shift::kInserted, Shift::kRemoved};
  for (int i = 0; i < rows; ++i) {
    // Rows 3, 13, 23 and 33 get the four kinds in order, and row 43 starts again with offset up.
    planter.plant(100 + i, maker.customer(1000 + i),
                  i % 10 == 3 ? kinds[(i / 10) % 4] : Shift::kNone);
    // Rows that `after` draws from `maker` change the customers that follow.
    if (after) after(b, planter, maker, i);
  }
  return b;
}

}  // namespace kx::testdb
