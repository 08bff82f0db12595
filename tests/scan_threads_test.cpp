// The scan with its reading and writing on threads of their own gives what the scan on one
// thread gives: the same files, counts, events and screen, and after a full disk whole lines
// with the counts right.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/scan.h"
#include "tests/run_rig.h"

namespace kx::test {
namespace {

// Every event of the scan as one line of text, in order.
class EventLog : public Reporter {
 public:
  std::vector<std::string> lines;
  void scan_progress(const ScanProgress& e) override {
    lines.push_back("progress " + std::to_string(e.pos) + " " + std::to_string(e.percent) + " " +
                    std::to_string(e.bar_cells) + (e.figure_changed ? " figure" : "") +
                    (e.bar_changed ? " bar" : ""));
  }
  void record_written(const RecordWritten& e) override {
    lines.push_back("record " + std::to_string(e.offset) + " " + std::to_string(e.count) + " " +
                    std::string(e.file) + (e.file_changed ? " changed" : ""));
  }
  void candidate_skipped(const CandidateSkipped& e) override {
    lines.push_back("skipped " + std::to_string(e.offset) + " " +
                    std::to_string(static_cast<int>(e.reason)));
  }
  void output_failed(const OutputFailed& e) override {
    lines.push_back("failed " + std::string(e.path) + " " + std::to_string(e.count));
  }
  void step_ended(Step, StepOutcome o) override {
    lines.push_back("ended " + std::to_string(static_cast<int>(o)));
  }
};

// Some 3.5 MiB of records over several read pieces: eight fields, every seventh of three, every
// 53rd with a negative length, every 101st with a broken header, some long enough to straddle a
// piece's end, in generations 1 to 3.
testdb::Bytes mixed_database() {
  testdb::DtfBuilder db;
  for (int i = 0; i < 24000; ++i) {
    std::vector<std::string> f = {std::to_string(i),
                                  "NAME" + std::to_string(i % 91),
                                  "ST",
                                  std::string(static_cast<size_t>(i % 13 == 0 ? 300 : 9), 'x'),
                                  "a\"b",
                                  "c\x01"
                                  "d",
                                  "E",
                                  "F"};
    if (i % 7 == 0) f.resize(3);
    testdb::Bytes c = testdb::record_chunk(100 + i, f, static_cast<int8_t>(1 + i % 3));
    if (i % 53 == 0) c[14 + 2] = 0;
    if (i % 101 == 0) c[10] = 0x31;
    db.put(c);
  }
  return db.bytes();
}

struct Outcome {
  Scan::State state;
  RecordStats stats;
  int32_t records = 0;
  int64_t lost = 0;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> screen;
  int64_t lines_on_disk = 0;
};

Outcome scan_with(const testdb::Bytes& db, int threads, int64_t disk_limit = -1,
                  int16_t gen_dump = 0) {
  RunRig rig(EnterAfter{""});  // the failure box waits for a key
  EventLog log;
  ReporterFanOut both({&rig.reporter, &log});
  rig.run.reporter = &both;
  rig.run.out.threads = threads;
  rig.run.gen_dump = gen_dump;
  if (!rig.open(db)) return {};
  if (disk_limit >= 0) rig.files.set_total_limit(rig.files.total_bytes() + disk_limit);
  Outcome o;
  {
    Scan scan(rig.run);
    scan.prepare();
    while (scan.step(Reporter::kProgressBlocks)) {
    }
    scan.finish();
    o.state = scan.state();
    o.stats = scan.stats();
    o.lost = scan.outputs().lost_lines();
  }
  o.records = rig.run.num_data_recs;
  o.events = std::move(log.lines);
  for (const std::string& name : rig.files.list(kRigOutDir)) {
    const std::string text = rig.out(name);
    o.lines_on_disk += std::count(text.begin(), text.end(), '\n');
    o.files.emplace_back(name, text);
  }
  for (int r = 1; r <= kRows; ++r) o.screen.push_back(rig.con.row_text(r));
  return o;
}

TEST(ScanThreads, EveryThreadCountGivesTheSameFilesCountsEventsAndScreen) {
  const testdb::Bytes db = mixed_database();
  for (const int16_t gen_dump : {0, 1}) {
    SCOPED_TRACE(gen_dump ? "by generation" : "by field count");
    const Outcome one = scan_with(db, 1, -1, gen_dump);
    ASSERT_EQ(one.state, Scan::State::kEnded);
    ASSERT_GT(one.records, 20000);
    ASSERT_GT(one.stats.negative_length, 0);
    for (const int threads : {2, 4}) {
      SCOPED_TRACE(threads);
      const Outcome many = scan_with(db, threads, -1, gen_dump);
      EXPECT_EQ(many.state, one.state);
      EXPECT_EQ(many.records, one.records);
      EXPECT_EQ(many.stats.blocks, one.stats.blocks);
      EXPECT_EQ(many.stats.written, one.stats.written);
      EXPECT_EQ(many.stats.implausible, one.stats.implausible);
      EXPECT_EQ(many.stats.negative_length, one.stats.negative_length);
      EXPECT_EQ(many.files, one.files);
      EXPECT_EQ(many.events, one.events);
      EXPECT_EQ(many.screen, one.screen);
    }
  }
}

// A disk that fills up: with the writes on their own thread the failure is seen a little later,
// but every file still holds whole lines, a prefix of what one thread writes, and the count
// shown and reported is what reached the disk.
TEST(ScanThreads, DiskFullKeepsWholeLinesAndCountsWhatReachedTheDisk) {
  const testdb::Bytes db = mixed_database();
  const Outcome whole = scan_with(db, 1);
  for (const int64_t limit : {int64_t{0}, int64_t{70000}, int64_t{1000000}}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << ", " << threads << " threads");
      const Outcome o = scan_with(db, threads, limit);
      EXPECT_EQ(o.state, Scan::State::kFailed);
      EXPECT_EQ(o.records, o.lines_on_disk);
      EXPECT_EQ(o.stats.written, o.lines_on_disk);
      for (const auto& [name, text] : o.files) {
        const auto all = std::find_if(whole.files.begin(), whole.files.end(),
                                      [&](const auto& f) { return f.first == name; });
        ASSERT_NE(all, whole.files.end()) << name;
        EXPECT_EQ(all->second.compare(0, text.size(), text), 0) << name;
        EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << name;
      }
      ASSERT_FALSE(o.events.empty());
      const auto failed = std::find_if(o.events.begin(), o.events.end(), [](const std::string& e) {
        return e.starts_with("failed");
      });
      ASSERT_NE(failed, o.events.end());
      EXPECT_TRUE(failed->ends_with(" " + std::to_string(o.lines_on_disk))) << *failed;
    }
  }
}

}  // namespace
}  // namespace kx::test
