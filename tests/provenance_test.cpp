// Damaged regions, output file spans and the list of skipped offsets.
#include "extract/provenance.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "extract/number_text.h"

namespace kx {
namespace {

constexpr int64_t kData = 3584;

// One event of a scan: a record to a file, or a candidate skipped.
struct Event {
  int64_t offset;
  char what;  // 'r': record to "8.STR", 's': record to "7.STR", 'n' negative length,
              // 'i' implausible header, 'e' all fields empty
};

void feed(Provenance& p, const std::vector<Event>& events) {
  for (const Event& e : events) {
    switch (e.what) {
      case 'r':
        p.record(e.offset, "8.STR");
        break;
      case 's':
        p.record(e.offset, "7.STR");
        break;
      case 'n':
        p.skipped(e.offset, SkipReason::kNegativeLength);
        break;
      case 'i':
        p.skipped(e.offset, SkipReason::kImplausibleHeader);
        break;
      case 'e':
        p.skipped(e.offset, SkipReason::kAllEmpty);
        break;
    }
  }
  p.finish();
}

std::string regions_text(const std::vector<DamagedRegion>& rs) {
  std::string t;
  for (const DamagedRegion& r : rs) t += region_text(r) + "\n";
  return t;
}

TEST(GroupedTest, CommasBetweenThreeDigitGroupsNeverAfterTheSign) {
  const struct {
    int64_t v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-123, "-123"},
      {-1234, "-1,234"},
      {-123456, "-123,456"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(grouped(c.v), c.text) << c.v;
}

TEST(ProvenanceTest, RegionsAreRunsOfSkipsBrokenByARecordOrALongGap) {
  const int64_t b = 64;
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string regions;  // by offset
  };
  const std::vector<Case> cases = {
      {"no skips", {{kData, 'r'}, {kData + b, 'r'}}, ""},
      {"one skip",
       {{kData, 'r'}, {kData + b, 'n'}, {kData + 2 * b, 'r'}},
       "bytes 3,648-3,711: 1 negative length\n"},
      {"a run with empty blocks between",
       {{kData, 'n'}, {kData + 3 * b, 'i'}, {kData + 9 * b, 'n'}, {kData + 10 * b, 'r'}},
       "bytes 3,584-4,223: 1 implausible header, 2 negative length\n"},
      {"a record splits the run",
       {{kData, 'n'}, {kData + b, 'r'}, {kData + 2 * b, 'e'}},
       "bytes 3,584-3,647: 1 negative length\nbytes 3,712-3,775: 1 all fields empty\n"},
      {"a long gap splits the run",
       {{kData, 'n'}, {kData + 2 * b + kRegionGap, 'n'}, {kData + 3 * b + kRegionGap, 'n'}},
       "bytes 3,584-3,647: 1 negative length\nbytes 69,248-69,375: 2 negative length\n"},
      {"the gap exactly: still one region",
       {{kData, 'n'}, {kData + b + kRegionGap, 'n'}},
       "bytes 3,584-69,247: 2 negative length\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Provenance p;
    feed(p, k.events);
    EXPECT_EQ(regions_text(p.regions()), k.regions);
  }
}

TEST(ProvenanceTest, OnlyTheLargestRegionsAreKeptAndAllAreCounted) {
  // Regions of 1, 2, ... candidates, smallest first, then one of 3 late: the kept ones are the
  // largest, the earliest of equal ones first.
  Provenance p;
  int64_t pos = kData;
  const int regions = static_cast<int>(kMaxRegions) + 50;
  for (int r = 1; r <= regions; ++r) {
    for (int i = 0; i < r % 7 + 1; ++i, pos += 64) p.skipped(pos, SkipReason::kTooLarge);
    p.record(pos, "8.STR");
    pos += 64;
  }
  p.finish();
  EXPECT_EQ(p.region_count(), regions);
  const std::vector<DamagedRegion> kept = p.regions();
  ASSERT_EQ(kept.size(), kMaxRegions);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  const std::vector<DamagedRegion> top = p.largest_regions(3);
  ASSERT_EQ(top.size(), 3u);
  for (const DamagedRegion& r : top) EXPECT_EQ(r.candidates(), 7);
  EXPECT_LT(top[0].first, top[1].first);
  // Every region of 7, 6 and 5 candidates is kept (22 + 21 + 21 < 100), no region of 1.
  int sevens = 0, ones = 0;
  for (const DamagedRegion& r : kept) {
    sevens += r.candidates() == 7;
    ones += r.candidates() == 1;
  }
  EXPECT_EQ(sevens, regions / 7);
  EXPECT_EQ(ones, 0);
}

TEST(ProvenanceTest, FilesKeepTheirFirstAndLastRecordAndSkipsTheirFirstThousandOffsets) {
  Provenance p;
  feed(p,
       {{4000 * 64, 'r'}, {4001 * 64, 's'}, {4002 * 64, 'r'}, {4010 * 64, 's'}, {4011 * 64, 'r'}});
  ASSERT_EQ(p.files().size(), 2u);
  EXPECT_EQ(p.files()[0].file, "8.STR");
  EXPECT_EQ(p.files()[0].first_offset, 4000 * 64);
  EXPECT_EQ(p.files()[0].last_offset, 4011 * 64);
  EXPECT_EQ(p.files()[0].records, 3);
  EXPECT_EQ(p.files()[1].file, "7.STR");
  EXPECT_EQ(p.files()[1].first_offset, 4001 * 64);
  EXPECT_EQ(p.files()[1].last_offset, 4010 * 64);

  // Files known by number as well: the name counts only the first time a number is seen.
  Provenance by_id;
  by_id.record(100 * 64, 0, "8.STR");
  by_id.record(101 * 64, 1, "7.STR");
  by_id.record(102 * 64, 0, "ignored");
  by_id.record(103 * 64, 2, "8.STR");  // another number for the same name: the same file
  by_id.finish();
  ASSERT_EQ(by_id.files().size(), 2u);
  EXPECT_EQ(by_id.files()[0].records, 3);
  EXPECT_EQ(by_id.files()[0].last_offset, 103 * 64);
  EXPECT_EQ(by_id.files()[1].first_offset, 101 * 64);

  Provenance q;
  for (int64_t i = 0; i < 1234; ++i) q.skipped(kData + 64 * i, SkipReason::kNoFields);
  q.finish();
  ASSERT_EQ(q.skipped_offsets().size(), kMaxSkipOffsets);
  EXPECT_EQ(q.skipped_offsets().back().offset, kData + 64 * 999);
  EXPECT_EQ(q.skipped_not_listed(), 234);
  EXPECT_EQ(q.region_count(), 1);
}

}  // namespace
}  // namespace kx
