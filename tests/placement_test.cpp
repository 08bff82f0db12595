// Placement: one decision per record, the same placed record for the event and every sink, the
// records that wait for the table's shape, and the shape decided once.
#include "extract/placement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "tests/learned_realigner.h"

namespace kx {
namespace {

using test::OwnedRecord;
using testdb::Shift;

// What the event and the sinks heard, in the order heard, in one log.
struct Log {
  std::vector<std::string> lines;
};

struct Listener final : Reporter {
  explicit Listener(Log& l) : log(l) {}
  void record_placed(const RecordPlaced& e) override {
    log.lines.push_back(
        "placed " + std::to_string(e.offset) + " " + std::to_string(e.stored_fields) + "->" +
        std::to_string(e.shape) + " " + std::to_string(static_cast<int>(e.how)) +
        (e.file_id >= 0 ? " " + std::string(e.file) + "#" + std::to_string(e.file_id) : ""));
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
    // A sink that writes lines says where, as the record files do: a file per field count.
    if (tells_file && !fail && p.line != nullptr) {
      file = "C:\\OUT\\" + std::to_string(p.field_count()) + ".STR";
      *p.line = {file, static_cast<int>(p.field_count())};
    }
    return !fail;
  }
  void skipped(const CandidateSkipped& e) override {
    log.lines.push_back(name + " skipped " + std::to_string(e.offset));
  }
  Log& log;
  std::string name;
  bool fail = false;
  bool tells_file = false;
  std::string file;  // the name it told last
};

std::string joined(const std::vector<std::string>& values) {
  std::string s;
  for (const std::string& v : values) s += "|" + v;
  return s;
}

const std::string kStored = std::to_string(static_cast<int>(Placement::kAsStored));
const std::string kRealigned = std::to_string(static_cast<int>(Placement::kRealigned));

TEST(Placement, EachRecordIsPlacedOnceAndEverySinkGetsWhatTheEventSaw) {
  test::Learned l;
  MemoryFiles files;
  Log log;
  Listener listener(log);
  Sink one(log, "one"), two(log, "two");
  Placer placer(listener);
  placer.add_sink(one);
  placer.add_sink(two);
  placer.realign(testdb::RowMaker::customer_columns(), files);

  // The name list's shape has records from the first one on: the shape is settled at once.
  std::vector<std::unique_ptr<OwnedRecord>> rows;
  for (int i = 0; i < 400; ++i) {
    rows.push_back(std::make_unique<OwnedRecord>(l.rows.customer(1000 + i), 3584 + 64 * i));
    ASSERT_TRUE(placer.place(rows.back()->record));
  }
  std::vector<std::string> row = l.rows.customer(77);
  row[10] = "zahlt bar";  // a last field of its own, so that the shift leaves a stray one
  const testdb::ShiftedRecord up = testdb::shifted_record(100, row, Shift::kOffsetUp);
  ASSERT_TRUE(up.decodes);
  OwnedRecord shifted(test::decoded_fields(up), 100000);
  OwnedRecord narrow({"a", "b", "c"}, 100064);  // three fields: not one to realign
  log.lines.clear();
  ASSERT_TRUE(placer.place(shifted.record));
  ASSERT_TRUE(placer.place(narrow.record));
  placer.skipped({100128, SkipReason::kNegativeLength});
  // The shifted record waits for the end; the others go at once.
  const std::vector<std::string> before_end = {"one 100064 3 []|a|b|c", "two 100064 3 []|a|b|c",
                                               "placed 100064 3->3 " + kStored,
                                               "one skipped 100128", "two skipped 100128"};
  EXPECT_EQ(log.lines, before_end);
  log.lines.clear();
  ASSERT_TRUE(placer.finish());
  const std::string marker = "[No:restored;+12:dropped]";
  const std::vector<std::string> at_end = {
      "one 100000 11 " + marker + joined(row),
      "two 100000 11 " + marker + joined(row),
      // The event hears the shape the record was stored with and where it went.
      "placed 100000 12->11 " + kRealigned,
  };
  EXPECT_EQ(log.lines, at_end);
  EXPECT_EQ(placer.table_shape(), 11u);
  ASSERT_EQ(placer.tally().by_fields.size(), 1u);
  EXPECT_EQ(placer.tally().by_fields.at(12).realigned, 1);
  EXPECT_EQ(placer.tally().by_fields.at(12).left, 0);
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
  // The record was placed all the same: the event says so, with no file for its line.
  const std::vector<std::string> want = {"one 4096 1 []|x", "placed 4096 1->1 " + kStored};
  EXPECT_EQ(log.lines, want);
}

// The event comes once the sinks took the record, with the file its line went to as the sink
// that writes lines told it; a record whose line failed goes to no file.
TEST(Placement, TheEventSaysWhereTheLineWent) {
  Log log;
  Listener listener(log);
  Sink lines(log, "lines"), other(log, "other");
  lines.tells_file = true;
  Placer placer(listener);
  placer.add_sink(other);
  placer.add_sink(lines);
  OwnedRecord two({"a", "b"}, 4096), three({"a", "b", "c"}, 4160), late({"d", "e"}, 4224);
  ASSERT_TRUE(placer.place(two.record));
  ASSERT_TRUE(placer.place(three.record));
  lines.fail = true;
  EXPECT_FALSE(placer.place(late.record));
  const std::vector<std::string> want = {
      "other 4096 2 []|a|b",
      "lines 4096 2 []|a|b",
      "placed 4096 2->2 " + kStored + " C:\\OUT\\2.STR#2",
      "other 4160 3 []|a|b|c",
      "lines 4160 3 []|a|b|c",
      "placed 4160 3->3 " + kStored + " C:\\OUT\\3.STR#3",
      "other 4224 2 []|d|e",
      "lines 4224 2 []|d|e",
      "placed 4224 2->2 " + kStored,
  };
  EXPECT_EQ(log.lines, want);
}

// The table's shape: the name list's count when it has records, else the most records, the
// smaller count on a tie; one answer whether realigning or not.
TEST(Placement, TheTableShapeIsDecidedOnceForTheRun) {
  struct Case {
    size_t named;
    std::vector<size_t> records;  // field counts, in scan order
    size_t want;
  };
  const std::vector<Case> cases = {
      {3, {2, 2, 3, 3, 4, 4}, 3},  // the name list's count has records
      {0, {2, 2, 3, 3, 4, 4}, 2},  // a tie: the smaller
      {5, {2, 2, 3, 3, 4, 4}, 2},  // the name list's count has none
      {0, {4, 2, 2, 4, 4}, 4},    {0, {}, 0},
  };
  for (const Case& c : cases) {
    for (const bool realign : {false, true}) {
      MemoryFiles files;
      Reporter quiet;
      Placer placer(quiet);
      placer.set_named_fields(c.named);
      if (realign) placer.realign(std::vector<std::string>(c.named, "n"), files);
      int64_t offset = 3584;
      for (size_t n : c.records) {
        OwnedRecord r(std::vector<std::string>(n, "v"), offset += 64);
        ASSERT_TRUE(placer.place(r.record));
      }
      ASSERT_TRUE(placer.finish());
      EXPECT_EQ(placer.table_shape(), c.want)
          << "named " << c.named << ", " << c.records.size() << " records, realign " << realign;
    }
  }
}

// The waiting records are aligned on threads a batch at a time and placed in the order they came:
// what the sinks and the event hear is the same on one thread and on several.
TEST(Placement, WaitingRecordsArePlacedAlikeOnAnyNumberOfThreads) {
  test::Learned l;
  const Shift kinds[] = {Shift::kOffsetUp, Shift::kOffsetDown, Shift::kInserted, Shift::kRemoved};
  std::vector<std::unique_ptr<OwnedRecord>> records;
  for (int i = 0; i < 7500; ++i) {
    std::vector<std::string> row = l.rows.customer(1000 + i);
    row[10] = "Kunde " + std::to_string(i);
    const testdb::ShiftedRecord s =
        testdb::shifted_record(100 + i, row, i % 3 == 2 ? kinds[i / 3 % 4] : Shift::kNone);
    if (!s.decodes) continue;
    records.push_back(std::make_unique<OwnedRecord>(test::decoded_fields(s), 3584 + 64 * i));
  }
  std::vector<std::string> heard[2];
  int64_t realigned[2] = {};
  for (const int threads : {1, 4}) {
    MemoryFiles files;
    Log log;
    Listener listener(log);
    Sink sink(log, "s");
    Placer placer(listener);
    placer.add_sink(sink);
    placer.realign(testdb::RowMaker::customer_columns(), files, threads);
    for (const auto& r : records) ASSERT_TRUE(placer.place(r->record));
    ASSERT_TRUE(placer.finish());
    heard[threads > 1] = log.lines;
    for (const auto& [fields, shape] : placer.tally().by_fields) {
      realigned[threads > 1] += shape.realigned;
    }
  }
  EXPECT_EQ(heard[0].size(), 2 * records.size());
  EXPECT_TRUE(heard[0] == heard[1]);
  EXPECT_EQ(realigned[0], realigned[1]);
  // More than one batch waited, and most of them were realigned.
  EXPECT_GT(realigned[0], 2200);
}

// 500 records of 7 fields and 500 of 9 with a name list of 8: neither is damage of the other.
TEST(Placement, AShapeWithAsManyRecordsAsTheTablesIsLeftAsItIs) {
  MemoryFiles files;
  Log log;
  Listener listener(log);
  Sink sink(log, "s");
  Placer placer(listener);
  placer.add_sink(sink);
  placer.realign(std::vector<std::string>(8, "n"), files);
  std::vector<std::unique_ptr<OwnedRecord>> rows;
  for (int i = 0; i < 1000; ++i) {
    const size_t n = i % 2 == 0 ? 7 : 9;
    std::vector<std::string> fields(n, std::to_string(i));
    if (n == 9) fields[8] = "89525-" + std::to_string(1000 + i);  // the ZIP only 9 has
    rows.push_back(std::make_unique<OwnedRecord>(fields, 3584 + 64 * i));
    ASSERT_TRUE(placer.place(rows.back()->record));
  }
  ASSERT_TRUE(placer.finish());
  EXPECT_EQ(placer.table_shape(), 7u);
  const RealignTally::Shape& nine = placer.tally().by_fields.at(9);
  EXPECT_TRUE(nine.own_table);
  EXPECT_EQ(nine.realigned, 0);
  EXPECT_EQ(nine.left, 500);
  // Every record placed once, as stored.
  int as_stored = 0;
  for (const std::string& line : log.lines) {
    if (line.rfind("placed ", 0) == 0) {
      ++as_stored;
      EXPECT_EQ(line.substr(line.size() - kStored.size()), kStored) << line;
    }
  }
  EXPECT_EQ(as_stored, 1000);
}

}  // namespace
}  // namespace kx
