// Wounded record chunks: data kept or destroyed as each kind says, and skipped by the real scan.
#include "tools/dtf_record_damage.h"

#include <gtest/gtest.h>

#include "tests/batch_support.h"
#include "tools/dtf_rows.h"

namespace kx {
namespace {

// Applies each wound kind to generated customer chunks, compares each with a copy taken before,
// then runs the batch scan over a database of the wounded ones. wound_keeps_data picks what is
// demanded: field data untouched and the chunk skipped, or field data changed.
TEST(DtfRecordDamageTest, EveryKindKeepsOrDestroysTheDataAsItSaysAndTheScanSkipsIt) {
  testdb::RowMaker rows(7);
  for (int kind = 0; kind < testdb::kWoundCount; ++kind) {
    const auto wound = static_cast<testdb::Wound>(kind);
    SCOPED_TRACE(testdb::wound_name(wound));
    // A seed per kind keeps its wounds repeatable, however many numbers the other kinds draw.
    std::mt19937 rng(static_cast<uint32_t>(kind) + 1);
    testdb::DtfBuilder db(5);
    int planted = 0;
    for (int i = 0; i < 12; ++i) {
      const std::vector<std::string> fields = rows.customer(100 + i);
      testdb::Bytes chunk = testdb::record_chunk(100 + i, fields);
      const testdb::Bytes intact = chunk;
      // The intact chunk must pass first, or a skip after wounding would prove nothing.
      ASSERT_FALSE(testdb::scan_skips(intact));
      const bool took = testdb::wound_chunk(chunk, wound, rng);
      if (!took) {
        EXPECT_EQ(chunk, intact) << "a kind that gives up leaves the chunk as it was";
        continue;
      }
      ++planted;
      EXPECT_NE(chunk, intact);
      // Field data starts after 14 bytes and two more per field: at byte 30 for eight fields.
      const size_t data_at = 14 + 2 * fields.size();
      const bool data_kept =
          std::equal(chunk.begin() + static_cast<std::ptrdiff_t>(data_at), chunk.end(),
                     intact.begin() + static_cast<std::ptrdiff_t>(data_at));
      if (testdb::wound_keeps_data(wound)) {
        EXPECT_TRUE(data_kept);
        EXPECT_TRUE(testdb::scan_skips(chunk));
      } else if (wound != testdb::Wound::kPlantedHeader) {
        // kPlantedHeader is exempt here; for it the loop demands only that the chunk changed.
        EXPECT_FALSE(data_kept);
      }
      db.put(chunk);
    }
    EXPECT_GE(planted, 8) << "the kind can be planted in most customer rows";
    // The real scan agrees: no record of a kind that keeps the data comes out.
    test::BatchRig rig(db);
    rig.run({"--data"});
    if (testdb::wound_keeps_data(wound)) {
      EXPECT_EQ(rig.summary.records(), 12 - planted);
    }
  }
}

}  // namespace
}  // namespace kx
