// Bad candidates for the test databases, placed on the block grid.
#include "tools/dtf_damage.h"

namespace kx::testdb {

namespace {

constexpr int8_t kRecordType = 1;

void put_i16(Bytes& b, int16_t v) {
  b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
  b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
}

}  // namespace

Bytes bad_candidate(SkipReason why, int32_t crn) {
  switch (why) {
    case SkipReason::kImplausibleHeader:
      return record_chunk(5, {"LOST", "RECORD"});
    case SkipReason::kNoFields:
      return chead(crn, 3, 3, kRecordType, 0, 3);
    case SkipReason::kNegativeLength: {
      // Field 1 runs from 7 to 12, field 2 from 12 back to 9.
      Bytes b = chead(crn, 20, 20, kRecordType, 0, 7);
      put_i16(b, 12);
      put_i16(b, 9);
      const Bytes body = bytes("ABCDE");
      b.insert(b.end(), body.begin(), body.end());
      return b;
    }
    case SkipReason::kAllEmpty:
      return record_chunk(crn, {"", ""});
    case SkipReason::kTooLarge: {
      Bytes b = chead(crn, 40, 40, kRecordType, 0, 5);
      put_i16(b, static_cast<int16_t>(5 + 32001));
      const Bytes body = bytes("TRUNCATED");
      b.insert(b.end(), body.begin(), body.end());
      return b;
    }
  }
  return {};
}

Planted plant(DtfBuilder& db, SkipReason why, int64_t block) {
  const int64_t at = db.put(bad_candidate(why), block);
  return {at * 64, why};
}

std::vector<Planted> plant_run(DtfBuilder& db, const std::vector<SkipReason>& reasons, int count,
                               int64_t block) {
  std::vector<Planted> out;
  for (int i = 0; i < count && !reasons.empty(); ++i) {
    const int64_t at = block < 0 ? -1 : block + i;
    out.push_back(plant(db, reasons[static_cast<size_t>(i) % reasons.size()], at));
  }
  return out;
}

}  // namespace kx::testdb
