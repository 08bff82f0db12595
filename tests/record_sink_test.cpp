// The extra record sinks: each gets every record written, its fields as stored, beside the
// record files, and a sink that fails ends the scan as a failed output does.
#include "extract/record_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/scan.h"
#include "tests/run_rig.h"

namespace kx {
namespace {

struct KeepingSink final : RecordSink {
  struct Kept {
    int64_t offset;
    uint8_t generation;
    std::vector<std::string> fields;
  };
  std::vector<Kept> kept;
  size_t fail_at = SIZE_MAX;  // take() fails on this record

  bool take(const PlacedRecord& p) override {
    if (kept.size() == fail_at) return false;
    const DecodedRecord& r = p.stored;
    EXPECT_EQ(p.how, Placement::kAsStored);
    EXPECT_EQ(p.shape, r.field_count());
    Kept k{r.offset, r.generation, {}};
    for (size_t i = 0; i < r.field_count(); ++i) {
      const auto f = r.field(i);
      k.fields.emplace_back(f.begin(), f.end());
    }
    kept.push_back(std::move(k));
    return true;
  }
};

TEST(RecordSinks, EachSinkGetsEveryRecordAsStoredAndTheRecordFilesStayAsTheyAre) {
  testdb::DtfBuilder b;
  const int64_t first = 64 * b.put(testdb::record_chunk(100, {"say \"hi\"", "tab\there"}, 2));
  b.put(testdb::record_chunk(101, {"", ""}));  // all empty: no line, no record for the sinks
  // A record too long to lie in one read piece, so its fields are read for the sinks.
  const std::string longer(6000, 'z');
  const int64_t second = 64 * b.put(testdb::record_chunk(102, {longer, "", "x"}));

  test::RunRig rig{test::EnterAfter{}};
  KeepingSink one, two;
  SinkSet sinks(rig.run, "");
  sinks.add(one);
  sinks.add(two);
  ASSERT_TRUE(rig.open(b));
  {
    Scan s(rig.run, sinks, 4096);  // pieces of 4 KiB
    s.prepare();
    while (s.step(Reporter::kProgressBlocks)) {
    }
    s.finish();
  }

  ASSERT_EQ(one.kept.size(), 2u);
  EXPECT_EQ(one.kept[0].offset, first);
  EXPECT_EQ(one.kept[0].generation, 2);
  EXPECT_EQ(one.kept[0].fields, (std::vector<std::string>{"say \"hi\"", "tab\there"}));
  EXPECT_EQ(one.kept[1].offset, second);
  EXPECT_EQ(one.kept[1].fields, (std::vector<std::string>{longer, "", "x"}));
  ASSERT_EQ(two.kept.size(), one.kept.size());
  for (size_t i = 0; i < one.kept.size(); ++i) EXPECT_EQ(two.kept[i].fields, one.kept[i].fields);
  // The classic lines are as they are without sinks.
  EXPECT_EQ(rig.out("2.STR"), "\"say 'hi'\",\"tab here\"\r\n");
  EXPECT_EQ(rig.out("3.STR"), "\"" + longer + "\",\"\",\"x\"\r\n");
}

TEST(RecordSinks, ASinkThatFailsEndsTheScanAsAFailedOutput) {
  testdb::DtfBuilder b;
  for (int i = 0; i < 4; ++i) b.put(testdb::record_chunk(100 + i, {"r" + std::to_string(i)}));
  test::RunRig rig{test::EnterAfter{}};
  KeepingSink sink;
  sink.fail_at = 2;
  SinkSet sinks(rig.run, "");
  sinks.add(sink);
  ASSERT_TRUE(rig.open(b));
  Scan s(rig.run, sinks);
  s.prepare();
  while (s.step(Reporter::kProgressBlocks)) {
  }
  s.finish();
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(sink.kept.size(), 2u);
  EXPECT_EQ(rig.run.flag, kFailed);
}

}  // namespace
}  // namespace kx
