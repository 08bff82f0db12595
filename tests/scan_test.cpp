// The record scan: plausibility limits, the walk's ends, progress cells, breaks and write failures.
#include "extract/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "dbfile/layout.h"
#include "platform/break_flag.h"
#include "tests/looked_ahead_file.h"
#include "tests/run_rig.h"
#include "ui/status_screens.h"

namespace kx {
namespace {

using test::db_with;
using test::EnterAfter;
using test::LookedAheadFile;
using test::RunRig;

// Answers the break question with `answer`; asks nothing else.
struct BreakPrompter final : Prompter {
  explicit BreakPrompter(std::function<BreakAnswer()> answer) : answer_(std::move(answer)) {}
  void login(StoredLogin&) override {}
  void lock_password(StoredLockPassword&) override {}
  BreakAnswer break_question(Step step) override {
    EXPECT_EQ(step, Step::kScan);
    return answer_();
  }
  std::function<BreakAnswer()> answer_;
};
using testdb::Bytes;

void put_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_i32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Every case on one thread, and with the blocks decoded by pieces on threads of their own: the
// files, the screen and the counts are the same.
class ScanOnThreads : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Threads, ScanOnThreads, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param == 1 ? std::string("OneThread")
                                               : std::to_string(i.param) + "Threads";
                         });

Scan::State run_scan(Scan& scan) {
  scan.prepare();
  while (scan.step(1000)) {
  }
  scan.finish();
  return scan.state();
}

TEST_P(ScanOnThreads, PlausibilityLimitsAtTheirEdges) {
  enum Field { kCrn, kBdsz, kAllsz, kOffset, kCtype };
  struct Case {
    Field field;
    int64_t value;
    bool accepted;
  } cases[] = {
      {kCrn, 14, false},      {kCrn, 15, true},       {kCrn, 1999999, true},
      {kCrn, 2000000, false}, {kCrn, -1, false},      {kCrn, INT32_MIN, false},
      {kBdsz, 63999, true},   {kBdsz, 64000, false},  {kBdsz, 65535, false},
      {kAllsz, 63999, true},  {kAllsz, 64000, false}, {kOffset, 3999, true},
      {kOffset, 4000, false}, {kCtype, 0, false},     {kCtype, 2, false},
      {kCtype, -1, false},    {kCtype, 1, true},
  };
  for (const Case& c : cases) {
    // 1998 one-byte fields: a well-formed record has offset 3999, the largest accepted.
    Bytes chunk = testdb::record_chunk(100, std::vector<std::string>(1998, "v"));
    switch (c.field) {
      case kCrn:
        put_i32(chunk, 0, static_cast<int32_t>(c.value));
        break;
      case kBdsz:
        put_u16(chunk, 4, static_cast<uint16_t>(c.value));
        break;
      case kAllsz:
        put_u16(chunk, 6, static_cast<uint16_t>(c.value));
        break;
      case kOffset:
        put_u16(chunk, 12, static_cast<uint16_t>(c.value));
        break;
      case kCtype:
        chunk[10] = static_cast<uint8_t>(c.value);
        break;
    }
    RunRig rig{EnterAfter{}};
    rig.run.out.threads = GetParam();
    rig.open(db_with({chunk}));
    Scan scan(rig.run);
    run_scan(scan);
    const std::string label = "field " + std::to_string(c.field) + " = " + std::to_string(c.value);
    EXPECT_EQ(scan.stats().candidates, c.accepted ? 1 : 0) << label;
    EXPECT_EQ(rig.run.num_data_recs, c.accepted ? 1 : 0) << label;
    EXPECT_EQ(rig.has("1998.STR"), c.accepted) << label;
  }
}

TEST_P(ScanOnThreads, FirstBlockIs3584) {
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"before"}), 3520 / 64);
  b.put(testdb::record_chunk(101, {"first"}), 3584 / 64);
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(b.bytes());
  Scan scan(rig.run);
  run_scan(scan);
  EXPECT_EQ(rig.out("1.STR"), "\"first\"\r\n");
}

TEST_P(ScanOnThreads, PartialLastBlock) {
  // A record at 3648 in a file that ends inside its block.
  Bytes rec = testdb::record_chunk(100, {"abc", "de"});  // 14 + 4 + 5 bytes
  struct Case {
    int64_t length;
    int64_t blocks;
    std::string line;  // empty: nothing written
  } cases[] = {
      {3648 + 23, 2, "\"abc\",\"de\""},  // whole
      {3648 + 22, 2, "\"abc\",\"d \""},  // the last field byte missing reads as zero
      {3648 + 18, 2, "\"   \",\"  \""},  // every field byte missing
      {3648 + 16, 2, ""},                // the second end position missing: 0, a negative length
      {3648 + 14, 2, ""},                // the table missing
      {3648 + 13, 2, ""},                // the header itself cut short: rejected
      {3648, 1, ""},                     // the block at the end is not examined
  };
  for (const Case& c : cases) {
    testdb::DtfBuilder b;
    b.put(rec, 3648 / 64);
    b.truncate(c.length);
    RunRig rig{EnterAfter{}};
    rig.run.out.threads = GetParam();
    rig.open(b.bytes());
    Scan scan(rig.run);
    run_scan(scan);
    const std::string label = "length " + std::to_string(c.length);
    EXPECT_EQ(scan.stats().blocks, c.blocks) << label;
    if (c.line.empty()) {
      EXPECT_FALSE(rig.has("2.STR")) << label;
    } else {
      EXPECT_EQ(rig.out("2.STR"), c.line + "\r\n") << label;
    }
  }
}

TEST_P(ScanOnThreads, FilesOfAtMost3584Bytes) {
  struct Case {
    int64_t length;
    std::string figure_after_walk;
  } cases[] = {{0, "  0"}, {100, "  0"}, {3560, "  0"}, {3583, "  0"}, {3584, "100"}};
  for (const Case& c : cases) {
    RunRig rig{EnterAfter{}};
    rig.run.out.threads = GetParam();
    rig.open(Bytes(static_cast<size_t>(c.length), 0));
    Scan scan(rig.run);
    scan.prepare();
    EXPECT_FALSE(scan.step(10)) << c.length;
    EXPECT_EQ(scan.stats().blocks, 1) << c.length;
    EXPECT_EQ(rig.cells(18, 52, 54), c.figure_after_walk) << c.length;
    scan.finish();
    EXPECT_EQ(rig.cells(18, 52, 54), "100") << c.length;
    EXPECT_NE(rig.con.row_text(15).find("No Data Records Found!"), std::string::npos) << c.length;
  }
}

// Steps one block at a time until the block at `pos` has been examined.
void step_through(Scan& scan, int64_t pos) {
  while (scan.current_pos() < pos && scan.step(1)) {
  }
  if (scan.current_pos() == pos) scan.step(1);
}

TEST_P(ScanOnThreads, ProgressCellsFromStartToEnd) {
  // 409,664 bytes: 1 % is first reached at block 4160, 3 % at block 12352.
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"one"}));
  b.pad_to(409664);
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(b.bytes());
  Scan scan(rig.run);
  scan.prepare();
  const std::string shade(33, '\xB0');
  EXPECT_EQ(rig.cells(18, 52, 56), "  0 %");
  EXPECT_EQ(rig.cells(19, 24, 56), shade);
  EXPECT_EQ(rig.cells(12, 29, 36), "C:\\OUT\\ ");  // the destination until a file is written

  step_through(scan, 4096);
  EXPECT_EQ(rig.cells(18, 52, 54), "  0");
  EXPECT_EQ(rig.cells(14, 46, 47), "1 ");  // the record at 3584
  EXPECT_EQ(rig.cells(12, 29, 40), "C:\\OUT\\1.STR");
  step_through(scan, 4160);
  EXPECT_EQ(rig.cells(18, 52, 54), "  1");

  step_through(scan, 12288);
  EXPECT_EQ(rig.cells(18, 52, 54), "  3");   // 2.9995 % shows as 3
  EXPECT_EQ(rig.cells(19, 24, 24), "\xB0");  // but the bar waits for 3 whole percent
  step_through(scan, 12352);
  EXPECT_EQ(rig.cells(19, 24, 25), "\xDB\xB0");

  step_through(scan, 204800);  // 49.99 %
  EXPECT_EQ(rig.cells(18, 52, 54), " 50");
  EXPECT_EQ(rig.cells(19, 24, 56), std::string(16, '\xDB') + std::string(17, '\xB0'));

  while (scan.step(1000)) {
  }
  EXPECT_EQ(rig.cells(18, 52, 54), "100");  // 99.98 % shows as 100 during the walk
  EXPECT_EQ(rig.cells(19, 24, 56), std::string(33, '\xDB'));
  scan.finish();
  EXPECT_EQ(rig.cells(18, 52, 54), "100");
  EXPECT_NE(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos)
      << rig.con.row_text(15);
  EXPECT_EQ(rig.cells(14, 46, 47), "1 ");
  EXPECT_FALSE(rig.backend.tones().empty());  // the success signal
}

// A file of `length` zero bytes, with `patch` at `patch_pos`, that holds nothing else in memory.
class ZeroFile : public InputFile {
 public:
  explicit ZeroFile(int64_t length, int64_t patch_pos = 0, Bytes patch = {})
      : length_(length), patch_pos_(patch_pos), patch_(std::move(patch)) {}
  int64_t size() const override { return length_; }
  bool changed_since_open() const override { return false; }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    if (pos >= length_) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - pos));
    std::memset(buf, 0, n);
    for (size_t i = 0; i < patch_.size(); ++i) {
      const int64_t at = patch_pos_ + static_cast<int64_t>(i) - pos;
      if (at >= 0 && at < static_cast<int64_t>(n)) buf[at] = patch_[i];
    }
    return n;
  }

 private:
  int64_t length_;
  int64_t patch_pos_;
  Bytes patch_;
};

TEST_P(ScanOnThreads, FilesOf2GiBAndMoreAreWalkedToTheEnd) {
  const int64_t length = (int64_t{1} << 31) + 4096;
  const int64_t last = length - 64;
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(testdb::Bytes{});
  rig.run.in_file = std::make_unique<ZeroFile>(length, last, testdb::record_chunk(99, {"end"}));
  rig.run.file_length = length;
  Scan scan(rig.run);
  scan.prepare();
  while (scan.step(1 << 20)) {
  }
  scan.finish();
  EXPECT_EQ(scan.stats().blocks, (length - 3584) / 64);
  EXPECT_EQ(rig.out("1.STR"), "\"end\"\r\n");
  EXPECT_EQ(rig.cells(18, 52, 54), "100");
}

TEST_P(ScanOnThreads, FigureAndBarFollowTheValueOfEveryBlock) {
  // After every block the screen shows what drawing the value of every block would show: the
  // figure of the last block from 1 % to 100 %, and the bar of the last whole multiple of 3.
  for (int64_t length : {int64_t{409664}, int64_t{3584 * 101}, int64_t{64 * 7777},
                         int64_t{(1 << 20) + 37}, int64_t{20000000 + 13}, int64_t{67108864 + 5}}) {
    RunRig rig{EnterAfter{}};
    rig.run.out.threads = GetParam();
    rig.open(testdb::Bytes{});
    rig.run.in_file = std::make_unique<LookedAheadFile>(std::make_unique<ZeroFile>(length),
                                                        ReadAhead::kDefaultPiece, GetParam() > 1);
    rig.run.file_length = length;
    Scan scan(rig.run);
    scan.prepare();
    std::string figure = "  0";
    int cells = 0;
    int mismatches = 0;
    for (int64_t pos = 3584; pos < length && mismatches < 5; pos += 64) {
      scan.step(1);
      const double ratio = static_cast<double>(pos) / static_cast<double>(length);
      const float pct = 100.0f * static_cast<float>(ratio);
      if (ratio >= 0.01 && ratio <= 1.0 && static_cast<int>(pct) <= 100) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%3.0f", pct);
        figure = buf;
        if (static_cast<int>(pct) % 3 == 0) cells = static_cast<int>(pct) / 3;
      }
      int full = 0;
      while (full < 33 && rig.con.cell(24 + full, 19).ch == 0xDB) ++full;
      const std::string shown = rig.cells(18, 52, 54);
      if (shown != figure || full != cells) {
        ++mismatches;
        ADD_FAILURE() << "length " << length << " block " << pos << ": figure '" << shown
                      << "' expected '" << figure << "', bar " << full << " expected " << cells;
      }
    }
    EXPECT_FALSE(scan.step(1)) << length;
    // Past a few pieces, threads looked for the empty runs ahead of the walk.
    if (length > 4 * static_cast<int64_t>(ReadAhead::kDefaultPiece)) {
      EXPECT_EQ(scan.stage_times().empty_ahead > 0, GetParam() > 1) << length;
    }
  }
}

TEST_P(ScanOnThreads, GatheredLinesReachTheFileWhenTheFigureChanges) {
  // Records in the first per cent of a file: they are on disk once 1 % is shown.
  testdb::DtfBuilder b;
  for (int i = 0; i < 5; ++i) b.put(testdb::record_chunk(100 + i, {"r" + std::to_string(i)}));
  b.pad_to(409664);
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(b.bytes());
  Scan scan(rig.run);
  scan.prepare();
  step_through(scan, 4160);
  ASSERT_EQ(rig.cells(18, 52, 54), "  1");
  EXPECT_EQ(rig.out("1.STR"), "\"r0\"\r\n\"r1\"\r\n\"r2\"\r\n\"r3\"\r\n\"r4\"\r\n");
  scan.finish();
}

TEST_P(ScanOnThreads, TruncatedAtEveryLengthNeverGainsRecords) {
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"alpha", "beta"}));
  b.put(testdb::record_chunk(101, {"gamma"}));
  b.put(testdb::record_chunk(102, {"delta", "e", "f"}));
  const Bytes full = b.bytes();
  int32_t previous = -1;
  for (size_t len = full.size() + 1; len-- > 3500;) {
    RunRig rig{EnterAfter{}};
    rig.run.out.threads = GetParam();
    rig.open(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)));
    Scan scan(rig.run);
    run_scan(scan);
    if (previous >= 0) {
      EXPECT_LE(rig.run.num_data_recs, previous) << "length " << len;
    }
    previous = rig.run.num_data_recs;
  }
  EXPECT_EQ(previous, 0);
}

TEST_P(ScanOnThreads, BreakAnsweredGoOnThenQuit) {
  testdb::DtfBuilder b;
  for (int i = 0; i < 6; ++i) b.put(testdb::record_chunk(100 + i, {"r" + std::to_string(i)}));
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(b.bytes());
  std::vector<std::string> on_disk;
  BreakAnswer answer = BreakAnswer::kGoOn;
  BreakPrompter prompter([&] {
    on_disk.push_back(rig.out("1.STR"));
    return answer;
  });
  rig.run.prompter = &prompter;
  Scan scan(rig.run);
  scan.prepare();
  scan.step(2);
  request_break();
  EXPECT_TRUE(scan.step(2));  // answered go on: the walk goes on
  answer = BreakAnswer::kQuit;
  request_break();
  EXPECT_FALSE(scan.step(2));  // answered quit: the walk ends
  EXPECT_TRUE(scan.cancelled());
  EXPECT_FALSE(break_requested());
  scan.finish();
  ASSERT_EQ(on_disk.size(), 2u);
  EXPECT_EQ(on_disk[0], "\"r0\"\r\n\"r1\"\r\n");  // written before the question was asked
  EXPECT_EQ(on_disk[1], "\"r0\"\r\n\"r1\"\r\n\"r2\"\r\n\"r3\"\r\n");
  EXPECT_EQ(rig.out("1.STR"), on_disk[1]);
  EXPECT_EQ(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos);
}

TEST_P(ScanOnThreads, AfterGoingOnTheFigureReturnsAtTheNextBlockAndTheBarAtTheNextMultipleOf3) {
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(testdb::Bytes{});
  rig.run.in_file = std::make_unique<ZeroFile>(409664);
  rig.run.file_length = 409664;
  BreakPrompter prompter([&] {
    draw_status_screen(rig.con);  // as the question's redraw leaves it: no figure, an empty bar
    return BreakAnswer::kGoOn;
  });
  rig.run.prompter = &prompter;
  Scan scan(rig.run);
  scan.prepare();
  step_through(scan, 204800);  // 49.99 %: shows 50, the bar has 16 cells
  ASSERT_EQ(rig.cells(18, 52, 54), " 50");
  request_break();
  scan.step(1);
  EXPECT_EQ(rig.cells(18, 52, 54), " 50");
  EXPECT_EQ(rig.cells(19, 24, 24), "\xB0");  // 50 is no multiple of 3
  step_through(scan, 208960);                // 51.007 %
  EXPECT_EQ(rig.cells(19, 24, 56), std::string(17, '\xDB') + std::string(16, '\xB0'));
}

// Many pieces of empty blocks (which threads look through ahead of the walk), a record at the
// end: every step examines the blocks asked for, and a break answered quit stops the walk at the
// block where it is seen, the record after it unread.
TEST_P(ScanOnThreads, BreakInALongRunOfEmptyBlocksStopsWhereItIsSeen) {
  const int64_t length = int64_t{8} << 20;
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(testdb::Bytes{});
  rig.run.in_file = std::make_unique<LookedAheadFile>(
      std::make_unique<ZeroFile>(length, length - 64, testdb::record_chunk(99, {"end"})),
      ReadAhead::kDefaultPiece, GetParam() > 1);
  rig.run.file_length = length;
  BreakPrompter prompter([] { return BreakAnswer::kQuit; });
  rig.run.prompter = &prompter;
  Scan scan(rig.run);
  scan.prepare();
  int64_t steps = 0;
  while (scan.current_pos() < length / 2 && scan.step(1000)) ++steps;
  ASSERT_EQ(scan.current_pos(), 3584 + steps * 1000 * 64);
  ASSERT_EQ(scan.stats().blocks, steps * 1000);
  request_break();
  EXPECT_FALSE(scan.step(1000));
  EXPECT_TRUE(scan.cancelled());
  EXPECT_EQ(scan.current_pos(), 3584 + steps * 1000 * 64);
  EXPECT_EQ(scan.stats().blocks, steps * 1000);
  EXPECT_EQ(scan.stats().implausible, steps * 1000);
  EXPECT_EQ(scan.stage_times().empty_ahead > 0, GetParam() > 1);  // the runs were looked for
  scan.finish();
  EXPECT_FALSE(rig.has("1.STR"));
}

TEST_P(ScanOnThreads, WriteFailureKeepsWholeLinesAndCountsOnlyThose) {
  testdb::DtfBuilder b;
  for (int i = 0; i < 20; ++i) b.put(testdb::record_chunk(100 + i, {"rec" + std::to_string(i)}));
  b.put(testdb::record_chunk(200, {"x", "y"}));
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(b.bytes());
  rig.files.set_file_limit("C:\\OUT\\1.STR", 40);  // room for 4 whole lines of 9 bytes and a bit
  Scan scan(rig.run);
  EXPECT_EQ(run_scan(scan), Scan::State::kFailed);
  EXPECT_EQ(rig.out("1.STR"), "\"rec0\"\r\n\"rec1\"\r\n\"rec2\"\r\n\"rec3\"\r\n\"rec4\"\r\n");
  EXPECT_EQ(rig.run.num_data_recs, 5);
  EXPECT_EQ(rig.run.flag, kFailed);
  EXPECT_EQ(rig.run.output_filename, "C:\\OUT\\1.STR");
  EXPECT_NE(rig.con.row_text(15).find("Unable to open export file"), std::string::npos)
      << rig.con.row_text(15);
  EXPECT_EQ(rig.cells(14, 46, 47), "5 ");
  EXPECT_EQ(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos);
}

TEST_P(ScanOnThreads, UnopenableOutputEndsTheWalk) {
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(db_with({testdb::record_chunk(100, {"a"}), testdb::record_chunk(101, {"b"})}));
  rig.files.set_unwritable("C:\\OUT");
  Scan scan(rig.run);
  EXPECT_EQ(run_scan(scan), Scan::State::kFailed);
  EXPECT_EQ(scan.stats().candidates, 1);
  EXPECT_EQ(rig.run.num_data_recs, 0);
  EXPECT_EQ(rig.run.flag, kFailed);
  EXPECT_EQ(rig.cells(12, 29, 40), "C:\\OUT\\1.STR");
}

TEST_P(ScanOnThreads, EarlierOutputFailureSkipsTheClosingLine) {
  RunRig rig{EnterAfter{}};
  rig.run.out.threads = GetParam();
  rig.open(db_with({testdb::record_chunk(100, {"a"})}));
  rig.run.flag = kFailed;  // PROGRAM.ASC could not be written before the scan
  Scan scan(rig.run);
  EXPECT_EQ(run_scan(scan), Scan::State::kEnded);
  EXPECT_EQ(rig.out("1.STR"), "\"a\"\r\n");
  EXPECT_EQ(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos);
}

}  // namespace
}  // namespace kx
