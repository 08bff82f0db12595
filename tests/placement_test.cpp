// Placement: one decision per record, the same placed record for the event and every sink.
#include "extract/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/learned_realigner.h"

namespace kx {
namespace {

using test::OwnedRecord;
using testdb::Shift;

// What one sink or the event heard, in the order heard, in one log shared by all of them.
struct Log {
  std::vector<std::string> lines;
};

struct Listener final : Reporter {
  explicit Listener(Log& l) : log(l) {}
  void record_placed(const RecordPlaced& e) override {
    log.lines.push_back("placed " + std::to_string(e.offset) + " " +
                        std::to_string(e.stored_fields) + "->" + std::to_string(e.shape) + " " +
                        std::to_string(static_cast<int>(e.how)));
  }
  Log& log;
};

struct Sink final : RecordSink {
  Sink(Log& l, std::string n) : log(l), name(std::move(n)) {}
  bool take(const PlacedRecord& p) override {
    std::string line = name + " " + std::to_string(p.stored.offset) + " " +
                       std::to_string(p.field_count()) + " [" + std::string(p.marker) + "]";
    for (size_t i = 0; i < p.field_count(); ++i) {
      const auto v = p.value(i);
      line += "|" + std::string(v.begin(), v.end());
    }
    log.lines.push_back(line);
    return !fail;
  }
  void skipped(const CandidateSkipped& e) override {
    log.lines.push_back(name + " skipped " + std::to_string(e.offset));
  }
  Log& log;
  std::string name;
  bool fail = false;
};

std::string joined(const std::vector<std::string>& values) {
  std::string s;
  for (const std::string& v : values) s += "|" + v;
  return s;
}

TEST(Placement, EachRecordIsPlacedOnceAndEverySinkGetsWhatTheEventSaw) {
  test::Learned l;
  Log log;
  Listener listener(log);
  Sink one(log, "one"), two(log, "two");
  RealignTally tally;
  Placer placer(listener);
  placer.add_sink(one);
  placer.add_sink(two);
  placer.set_realigner(l.realigner.get(), &tally);

  std::vector<std::string> row = l.rows.customer(77);
  row[10] = "zahlt bar";  // a last field of its own, so that the shift leaves a stray one
  OwnedRecord intact(row, 3584);
  const testdb::ShiftedRecord up = testdb::shifted_record(100, row, Shift::kOffsetUp);
  ASSERT_TRUE(up.decodes);
  OwnedRecord shifted(test::decoded_fields(up), 3648);
  OwnedRecord narrow({"a", "b", "c"}, 3712);  // three fields: not one the realigner takes
  ASSERT_TRUE(placer.place(intact.record));
  ASSERT_TRUE(placer.place(shifted.record));
  ASSERT_TRUE(placer.place(narrow.record));
  placer.skipped({3776, SkipReason::kNegativeLength});

  const std::string stored = std::to_string(static_cast<int>(Placement::kAsStored));
  const std::string realigned = std::to_string(static_cast<int>(Placement::kRealigned));
  const std::string marker = "[No:restored;+12:dropped]";
  const std::vector<std::string> want = {
      "placed 3584 11->11 " + stored,
      "one 3584 11 []" + joined(row),
      "two 3584 11 []" + joined(row),
      // The event hears the shape the record was stored with and where it went.
      "placed 3648 12->11 " + realigned,
      "one 3648 11 " + marker + joined(row),
      "two 3648 11 " + marker + joined(row),
      "placed 3712 3->3 " + stored,
      "one 3712 3 []|a|b|c",
      "two 3712 3 []|a|b|c",
      "one skipped 3776",
      "two skipped 3776",
  };
  EXPECT_EQ(log.lines, want);
  // Counted once, where it was placed.
  ASSERT_EQ(tally.by_fields.size(), 1u);
  EXPECT_EQ(tally.by_fields[12].realigned, 1);
  EXPECT_EQ(tally.by_fields[12].left, 0);
}

TEST(Placement, ASinkThatFailsStopsTheHandOverThere) {
  Log log;
  Listener listener(log);
  Sink one(log, "one"), two(log, "two");
  one.fail = true;
  Placer placer(listener);
  placer.add_sink(one);
  placer.add_sink(two);
  OwnedRecord r({"x"}, 4096);
  EXPECT_FALSE(placer.place(r.record));
  const std::vector<std::string> want = {
      "placed 4096 1->1 " + std::to_string(static_cast<int>(Placement::kAsStored)),
      "one 4096 1 []|x"};
  EXPECT_EQ(log.lines, want);
}

}  // namespace
}  // namespace kx
