// Planted bad candidates are skipped by the scan for the reason they were made for.
#include "tools/dtf_damage.h"

#include <gtest/gtest.h>

#include "tests/batch_support.h"

namespace kx {
namespace {

// Plants bad candidates into freshly built databases, runs the batch program over them with --data
// and compares its skip counters with what was planted. One test sets a single candidate between
// two good records, the other lays five in consecutive blocks.
TEST(DtfDamageTest, EachPlantedCandidateIsSkippedForItsReason) {
  const std::vector<SkipReason> reasons = {SkipReason::kImplausibleHeader, SkipReason::kNoFields,
                                           SkipReason::kNegativeLength, SkipReason::kAllEmpty,
                                           SkipReason::kTooLarge};
  for (SkipReason why : reasons) {
    SCOPED_TRACE(std::string(skip_reason_text(why)));
    testdb::DtfBuilder db(5);
    db.put(testdb::record_chunk(100, {"A", "B"}));
    const testdb::Planted p = testdb::plant(db, why);
    db.put(testdb::record_chunk(101, {"C", "D"}));
    EXPECT_EQ(p.offset % 64, 0);
    EXPECT_GT(p.offset, 3584);
    test::BatchRig rig(db);
    rig.run({"--data"});
    // Each listed reason is checked, not just the planted one, so a candidate counted under a
    // second reason fails too.
    for (SkipReason r : reasons) {
      EXPECT_EQ(rig.summary.skipped[static_cast<size_t>(r)], r == why ? 1 : 0)
          << skip_reason_text(r);
    }
    // Both neighbours come out, so the candidate neither gave a record nor swallowed record 101
    // behind it.
    EXPECT_EQ(rig.summary.records(), 2);
  }
}

TEST(DtfDamageTest, ARunTakesConsecutiveBlocksAndTheReasonsInTurn) {
  testdb::DtfBuilder db(5);
  const auto run = testdb::plant_run(db, {SkipReason::kNoFields, SkipReason::kTooLarge}, 5, 100);
  ASSERT_EQ(run.size(), 5u);
  for (size_t i = 0; i < run.size(); ++i) {
    // The run starts at block 100, so the offsets go 6400, 6464 and on to 6656.
    EXPECT_EQ(run[i].offset, (100 + static_cast<int64_t>(i)) * 64);
    EXPECT_EQ(run[i].why, i % 2 == 0 ? SkipReason::kNoFields : SkipReason::kTooLarge);
  }
  test::BatchRig rig(db);
  rig.run({"--data"});
  EXPECT_EQ(rig.summary.skipped[static_cast<size_t>(SkipReason::kNoFields)], 3);
  EXPECT_EQ(rig.summary.skipped[static_cast<size_t>(SkipReason::kTooLarge)], 2);
}

}  // namespace
}  // namespace kx
