// Record chunks damaged at known places, and the scan's verdict on them.
#include "tools/dtf_record_damage.h"

#include <algorithm>
#include <vector>

namespace kx::testdb {
namespace {

// Damages record chunks and repeats the scan's tests on them. Kinds that alter the end positions
// or the offset go through plant_skipped, which works on copies and keeps the first one that
// scan_skips rejects. The crn and size kinds write a value outside the limits straight into the
// chunk, and the last three kinds overwrite bytes without asking scan_skips. All random choices
// come from the caller's generator, which moves on even when nothing is planted.
constexpr size_t kTable = 14;
constexpr int kMaxField = 32000;
// Counted as the field lengths plus 3 for each field, so two fields of 32,000 bytes (64,006) are
// already over it.
constexpr int kMaxLine = 63999;
// Tries at another place or value before a kind gives up on a chunk.
constexpr int kTries = 24;

// Bytes past the end read as 0, so scan_skips can follow a damaged offset that claims more end
// positions than the chunk holds.
uint16_t get_u16(const Bytes& b, size_t at) {
  const auto byte = [&](size_t i) { return i < b.size() ? b[i] : uint8_t{0}; };
  return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8));
}

// Unlike get_u16 this has no bounds check: both bytes must exist. wound_chunk makes sure the whole
// table fits before it calls this.
void set_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void set_i32(Bytes& b, size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Both ends are included, and `from` must not be above `to`.
int pick(std::mt19937& rng, int from, int to) {
  return std::uniform_int_distribution<int>(from, to)(rng);
}

// The field count the chunk was built with (its offset before any damage).
size_t fields_of(const Bytes& chunk) {
  // The offset is 3 + 2n, so 9 gives 3 fields. An offset below 3 gives 0 instead of wrapping as it
  // does in scan_skips.
  const uint16_t offset = get_u16(chunk, 12);
  return offset >= 3 ? static_cast<size_t>(offset - 3) / 2 : 0;
}

// Plants a change that keeps the data: `change` alters a copy, which is kept once the scan skips
// it.
template <class Change>
bool plant_skipped(Bytes& chunk, std::mt19937& rng, Change change) {
  // Each try starts from a fresh copy, so rejected changes do not add up. A change that returns
  // false uses up a try too.
  for (int t = 0; t < kTries; ++t) {
    Bytes c = chunk;
    if (!change(c, rng)) continue;
    // The comparison matters when the new value equals the old one: a chunk the scan skipped
    // already would otherwise pass as damaged.
    if (c != chunk && scan_skips(c)) {
      chunk = std::move(c);
      return true;
    }
  }
  return false;
}

}  // namespace

const char* wound_name(Wound kind) {
  switch (kind) {
    case Wound::kEntryByte:
      return "entry byte";
    case Wound::kEntryNegative:
      return "entry negative";
    case Wound::kEntryZeroed:
      return "entry zeroed";
    case Wound::kEntriesSwapped:
      return "entries swapped";
    case Wound::kEntryPastData:
      return "entry past data";
    case Wound::kLastTooLarge:
      return "last too large";
    case Wound::kOffsetSmall:
      return "offset small";
    case Wound::kOffsetMoved:
      return "offset moved";
    case Wound::kCrnBad:
      return "crn bad";
    case Wound::kSizeBad:
      return "size bad";
    case Wound::kDataHit:
      return "data hit";
    case Wound::kBlockWiped:
      return "block wiped";
    case Wound::kPlantedHeader:
      return "planted header";
  }
  return "?";
}

// Names the destroying kinds, so a kind added to the enum counts as keeping its data until it is
// listed here.
bool wound_keeps_data(Wound kind) {
  return kind != Wound::kDataHit && kind != Wound::kBlockWiped && kind != Wound::kPlantedHeader;
}

// The header is tested first, then the table is walked with the lengths taken from neighbouring
// end positions. It stops at the first failure; only the test for data needs the whole table.
bool scan_skips(const Bytes& chunk) {
  if (chunk.size() < kTable || chunk[10] != 1) return true;
  const auto crn = static_cast<int32_t>(get_u16(chunk, 0) | (get_u16(chunk, 2) << 16));
  const uint16_t offset = get_u16(chunk, 12);
  if (crn < 15 || crn > 1999999 || get_u16(chunk, 4) >= 64000 || get_u16(chunk, 6) >= 64000 ||
      offset >= 4000) {
    return true;
  }
  // The cast wraps offsets below 3: 0 becomes 65533 and gives 32766 fields, which is over 2000.
  // Offsets 3 and 4 give 0 fields.
  const unsigned n = static_cast<uint16_t>(offset - 3) / 2u;
  if (n == 0 || n > 2000) return true;
  // Positions count from chunk byte 11 and the fields start at byte 14 + 2n, which is position 3 +
  // 2n. The offset is therefore also the start of the first field.
  auto from = static_cast<int16_t>(offset);
  int line = 0;
  bool data = false;
  for (unsigned i = 0; i < n; ++i) {
    const auto to = static_cast<int16_t>(get_u16(chunk, kTable + 2 * i));
    // Cutting the difference to 16 bits keeps a length right across 32767: from 32000 to 33000
    // (held as -32536) the difference is -64536, which becomes 1000.
    const int len = static_cast<int16_t>(to - from);
    if (len < 0 || len > kMaxField) return true;
    line += len + 3;
    if (line > kMaxLine) return true;
    data |= len > 0;
    from = to;
  }
  return !data;
}

// The field count comes from the offset in the chunk, so the offset must still be the one it was
// built with: after an offset wound, a second call would take the wrong bytes for the table. A
// chunk with no fields or a cut table is refused.
bool wound_chunk(Bytes& chunk, Wound kind, std::mt19937& rng) {
  const size_t n = fields_of(chunk);
  if (n == 0 || chunk.size() < kTable + 2 * n) return false;
  const size_t data_at = kTable + 2 * n;
  const auto entry_at = [&](size_t k) { return kTable + 2 * k; };
  const auto any_entry = [&] { return static_cast<size_t>(pick(rng, 0, static_cast<int>(n) - 1)); };
  switch (kind) {
    case Wound::kEntryByte:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937& r) {
        // Picks the low or the high byte of the entry. A small change to the low byte often still
        // decodes, which is why this kind needs its retries.
        c[entry_at(any_entry()) + static_cast<size_t>(pick(r, 0, 1))] =
            static_cast<uint8_t>(pick(r, 0, 255));
        return true;
      });
    case Wound::kEntryNegative:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937&) {
        // The high byte comes second. Position 100 (0x0064) becomes 0x8064, read as -32668, so the
        // field ending there gets a negative length.
        c[entry_at(any_entry()) + 1] |= 0x80;
        return true;
      });
    case Wound::kEntryZeroed:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937&) {
        set_u16(c, entry_at(any_entry()), 0);
        return true;
      });
    case Wound::kEntriesSwapped:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937&) {
        // With one field there is no neighbour to swap with; each try fails and plant_skipped
        // returns false.
        if (n < 2) return false;
        const size_t k = static_cast<size_t>(pick(rng, 0, static_cast<int>(n) - 2));
        const uint16_t a = get_u16(c, entry_at(k)), b = get_u16(c, entry_at(k + 1));
        set_u16(c, entry_at(k), b);
        set_u16(c, entry_at(k + 1), a);
        return a != b;
      });
    case Wound::kEntryPastData:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937& r) {
        if (n < 2) return false;
        const size_t k = static_cast<size_t>(pick(r, 0, static_cast<int>(n) - 2));
        // The entry overshoots the last end, so a later field has to run backwards: with ends 20,
        // 60, 100 and the first set to 150, the second field has length 60 - 150 = -90.
        const int end = get_u16(c, entry_at(n - 1));
        set_u16(c, entry_at(k), static_cast<uint16_t>(end + pick(r, 1, 3000)));
        return true;
      });
    case Wound::kLastTooLarge:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937& r) {
        // With a single field there is no earlier end position, so the field's start, the offset,
        // takes its place.
        const int before = n >= 2 ? get_u16(c, entry_at(n - 2)) : get_u16(c, 12);
        const int to = before + kMaxField + pick(r, 1, 600);
        // A higher value would read as negative, which is another kind of damage. The field must
        // therefore start at 766 or lower (766 + 32,001 = 32,767).
        if (to > 32767) return false;
        set_u16(c, entry_at(n - 1), static_cast<uint16_t>(to));
        if (pick(r, 0, 1) == 1) {
          set_u16(c, 6, static_cast<uint16_t>(get_u16(c, 6) + pick(r, 64, 20000)));
        }
        return true;
      });
    case Wound::kOffsetSmall:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937& r) {
        set_u16(c, 12, static_cast<uint16_t>(pick(r, 0, 4)));
        return true;
      });
    case Wound::kOffsetMoved:
      return plant_skipped(chunk, rng, [&](Bytes& c, std::mt19937& r) {
        const int by = (pick(r, 0, 1) == 1 ? 1 : -1) * pick(r, 4, 8);
        const int offset = get_u16(c, 12) + by;
        // Below 5 no field is left, which is what the offset small kind plants. Moving up from 13
        // to 17 reads 7 entries instead of 5, the last two taken from field bytes.
        if (offset < 5) return false;
        set_u16(c, 12, static_cast<uint16_t>(offset));
        return true;
      });
    case Wound::kCrnBad: {
      // Three equally likely ranges: 0 to 14, negative, and 2,000,000 or more. Each fails the crn
      // test in scan_skips, so no copy or retry is needed.
      const int roll = pick(rng, 0, 2);
      set_i32(chunk, 0,
              roll == 0   ? pick(rng, 0, 14)
              : roll == 1 ? -pick(rng, 1, 1 << 30)
                          : 2000000 + pick(rng, 0, 1 << 30));
      return true;
    }
    case Wound::kSizeBad:
      set_u16(chunk, pick(rng, 0, 1) == 0 ? 4 : 6, static_cast<uint16_t>(pick(rng, 64000, 65535)));
      return true;
    case Wound::kDataHit: {
      if (chunk.size() <= data_at) return false;
      const int hits = pick(rng, 1, 3);
      for (int h = 0; h < hits; ++h) {
        const size_t at = static_cast<size_t>(
            pick(rng, static_cast<int>(data_at), static_cast<int>(chunk.size()) - 1));
        // Adding 1 to 255 modulo 256 cannot give the same value back, so a hit changes the byte it
        // lands on.
        chunk[at] = static_cast<uint8_t>(chunk[at] + pick(rng, 1, 255));
      }
      return true;
    }
    case Wound::kBlockWiped: {
      // Rounded up, so a last partial block can be picked: 100 bytes make 2 blocks, and wiping the
      // second clears bytes 64 to 99. Wiping the first takes the header as well.
      const int blocks = static_cast<int>((chunk.size() + 63) / 64);
      const size_t at = 64 * static_cast<size_t>(pick(rng, 0, blocks - 1));
      std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                chunk.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.size(), at + 64)), 0);
      return true;
    }
    case Wound::kPlantedHeader: {
      // A header whose fields run on for hundreds of bytes, over the records that follow.
      const size_t at = chunk.size() > 64 + kTable + 8 ? 64 : 0;
      const int fields = pick(rng, 2, 4);
      Bytes planted =
          chead(pick(rng, 15, 500000), 0, 0, 1, 0, static_cast<uint16_t>(3 + 2 * fields));
      // Positions start at the planted header's own offset, 3 + 2 * fields, and grow by 20 to 400
      // for each field. The two sizes were passed as 0 and are filled in once the last end is
      // known.
      int end = 3 + 2 * fields;
      for (int f = 0; f < fields; ++f) {
        end += pick(rng, 20, 400);
        planted.push_back(static_cast<uint8_t>(end & 0xFF));
        planted.push_back(static_cast<uint8_t>(end >> 8));
      }
      set_u16(planted, 4, static_cast<uint16_t>(end));
      set_u16(planted, 6, static_cast<uint16_t>(end));
      // Tested before anything is copied, so a refused chunk stays as it was.
      if (at + planted.size() > chunk.size()) return false;
      std::copy(planted.begin(), planted.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    }
  }
  return false;
}

}  // namespace kx::testdb
