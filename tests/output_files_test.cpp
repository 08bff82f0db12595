// The output files of one run: first-use emptying, the bounded open set, flushing, cut-back.
#include "extract/output_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/memory_files.h"

namespace kx {
namespace {

std::span<const uint8_t> line(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The tests that hold whether the writes are made on the caller's thread or handed to a thread
// of their own (the parameter): the files, the counts and the failures must be the same.
class OutputFilesOnEitherThread : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Writes, OutputFilesOnEitherThread, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "WritingThread" : "CallersThread";
                         });

TEST_P(OutputFilesOnEitherThread, BoundedOpenSetReopensForAppendingWithoutEmptyingAgain) {
  MemoryFiles mem;
  mem.add_file("C:\\A.STR", "old a\r\n");
  mem.add_file("C:\\C.STR", "old c\r\n");
  OutputFiles out(mem, /*max_open=*/2, /*flush_bytes=*/1024, GetParam());
  const int a = out.file_id("C:\\A.STR"), b = out.file_id("C:\\B.STR"),
            c = out.file_id("C:\\C.STR");
  EXPECT_EQ(out.file_id("C:\\A.STR"), a);
  for (int round = 0; round < 3; ++round) {
    for (int id : {a, b, c}) {
      ASSERT_TRUE(out.add_line(id, line(out.path(id).substr(3, 1) + std::to_string(round))));
      EXPECT_LE(out.open_count(), 2u);
      EXPECT_LE(mem.counters().open_outputs, 2);
    }
  }
  ASSERT_TRUE(out.close_all());
  EXPECT_EQ(mem.counters().open_outputs, 0);
  EXPECT_EQ(mem.file_text("C:\\A.STR"), "A0\r\nA1\r\nA2\r\n");
  EXPECT_EQ(mem.file_text("C:\\B.STR"), "B0\r\nB1\r\nB2\r\n");
  EXPECT_EQ(mem.file_text("C:\\C.STR"), "C0\r\nC1\r\nC2\r\n");
  auto totals = out.totals();
  ASSERT_EQ(totals.size(), 3u);
  EXPECT_EQ(totals[1].path, "C:\\B.STR");
  EXPECT_EQ(totals[1].lines_written, 3);
}

TEST(OutputFiles, GatheredBytesStayBelowTheFlushSize) {
  MemoryFiles mem;
  OutputFiles out(mem, 4, /*flush_bytes=*/20);
  const int id = out.file_id("C:\\X.STR");
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(out.add_line(id, line("line" + std::to_string(i))));  // 7 bytes with CR LF
    // At most two whole lines wait; everything before them is on disk.
    EXPECT_LE(out.pending_lines(), 2);
    EXPECT_EQ(mem.file_text("C:\\X.STR").size(),
              static_cast<size_t>(7 * (i + 1 - out.pending_lines())));
  }
  ASSERT_TRUE(out.flush_all());
  EXPECT_EQ(out.pending_lines(), 0);
  EXPECT_EQ(mem.file_text("C:\\X.STR").size(), 70u);
}

TEST_P(OutputFilesOnEitherThread, ShortWriteCutsBackToTheLastWholeLine) {
  struct Case {
    int64_t limit;
    std::string kept;
    int64_t lost;
  } cases[] = {
      {0, "", 3},
      {3, "", 3},
      {4, "ab\r\n", 2},
      {9, "ab\r\n", 2},
      {10, "ab\r\ncdef\r\n", 1},
      {14, "ab\r\ncdef\r\n", 1},
  };
  for (const Case& c : cases) {
    MemoryFiles mem;
    mem.set_file_limit("C:\\X.STR", c.limit);
    OutputFiles out(mem, OutputFiles::kMaxOpenFromLimit, OutputFiles::kDefaultFlushBytes,
                    GetParam());
    const int id = out.file_id("C:\\X.STR");
    for (const char* s : {"ab", "cdef", "ghijk"}) ASSERT_TRUE(out.add_line(id, line(s)));
    EXPECT_FALSE(out.flush_all()) << "limit " << c.limit;
    EXPECT_EQ(mem.file_text("C:\\X.STR"), c.kept) << "limit " << c.limit;
    EXPECT_EQ(out.lost_lines(), c.lost) << "limit " << c.limit;
    ASSERT_TRUE(out.failure()) << "limit " << c.limit;
    EXPECT_EQ(out.failure()->path, "C:\\X.STR");
    EXPECT_FALSE(out.failure()->open);
    // Nothing more goes to a failed file.
    EXPECT_FALSE(out.add_line(id, line("more")));
  }
}

TEST_P(OutputFilesOnEitherThread, FailureOfOneFileStillWritesTheOthers) {
  MemoryFiles mem;
  mem.set_file_limit("C:\\BAD.STR", 5);
  OutputFiles out(mem, OutputFiles::kMaxOpenFromLimit, OutputFiles::kDefaultFlushBytes, GetParam());
  const int bad = out.file_id("C:\\BAD.STR"), good = out.file_id("C:\\GOOD.STR");
  ASSERT_TRUE(out.add_line(bad, line("0123456789")));
  ASSERT_TRUE(out.add_line(good, line("fine")));
  EXPECT_FALSE(out.close_all());
  EXPECT_EQ(mem.file_text("C:\\GOOD.STR"), "fine\r\n");
  EXPECT_EQ(mem.file_text("C:\\BAD.STR"), "");
  EXPECT_EQ(out.lost_lines(), 1);
}

TEST_P(OutputFilesOnEitherThread, UnopenableFileIsReportedAtOnce) {
  MemoryFiles mem;
  mem.add_dir("C:\\RO");
  mem.set_unwritable("C:\\RO");
  OutputFiles out(mem, OutputFiles::kMaxOpenFromLimit, OutputFiles::kDefaultFlushBytes, GetParam());
  const int id = out.file_id("C:\\RO\\1.STR");
  EXPECT_FALSE(out.add_line(id, line("x")));
  ASSERT_TRUE(out.failure());
  EXPECT_TRUE(out.failure()->open);
  EXPECT_EQ(out.pending_lines(), 0);
  EXPECT_EQ(out.lost_lines(), 0);
  EXPECT_FALSE(out.add_line(out.file_id("C:\\NODIR\\2.STR"), line("y")));
  EXPECT_EQ(out.failure()->path, "C:\\RO\\1.STR");  // the first failure is kept
}

TEST_P(OutputFilesOnEitherThread, DestructorWritesWhatIsLeft) {
  MemoryFiles mem;
  {
    OutputFiles out(mem, OutputFiles::kMaxOpenFromLimit, OutputFiles::kDefaultFlushBytes,
                    GetParam());
    ASSERT_TRUE(out.add_line(out.file_id("C:\\Z.STR"), line("last")));
  }
  EXPECT_EQ(mem.file_text("C:\\Z.STR"), "last\r\n");
  EXPECT_EQ(mem.counters().open_outputs, 0);
}

// Running out of open files (other files of the process count too) is no lost output: one of
// ours is closed and the open tried again, whatever open set was asked for.
TEST_P(OutputFilesOnEitherThread, TooManyOpenFilesClosesOneAndRetries) {
  for (int host_limit : {1, 2, 3}) {
    SCOPED_TRACE(host_limit);
    MemoryFiles mem;
    mem.set_open_limit(host_limit);
    OutputFiles out(mem, /*max_open=*/8, /*flush_bytes=*/1024, GetParam());
    std::vector<int> ids;
    for (int f = 0; f < 5; ++f) ids.push_back(out.file_id("C:\\" + std::to_string(f) + ".STR"));
    for (int round = 0; round < 4; ++round) {
      for (int id : ids) ASSERT_TRUE(out.add_line(id, line("r" + std::to_string(round))));
    }
    ASSERT_TRUE(out.close_all());
    EXPECT_FALSE(out.failure().has_value());
    EXPECT_EQ(out.lost_lines(), 0);
    for (int id : ids) EXPECT_EQ(mem.file_text(out.path(id)), "r0\r\nr1\r\nr2\r\nr3\r\n");
  }
  // With no file of ours open there is nothing to close: the open fails as any other.
  MemoryFiles mem;
  mem.set_open_limit(0);
  OutputFiles out(mem, 8, 1024, GetParam());
  EXPECT_FALSE(out.add_line(out.file_id("C:\\A.STR"), line("x")));
  ASSERT_TRUE(out.failure().has_value());
  EXPECT_TRUE(out.failure()->open);
  EXPECT_EQ(out.failure()->problem, OpenProblem::kTooManyOpen);
}

// A file removed while the run writes it holds none of its lines: whether it is open at the end,
// was closed to make room, or is reopened later, its lines are lost, never counted as written.
TEST_P(OutputFilesOnEitherThread, FileRemovedDuringTheRunLosesItsLines) {
  struct Case {
    const char* name;
    size_t max_open;
    bool use_again;  // a line for the file after the removal
  };
  const Case cases[] = {
      {"open at the end", 4, false},
      {"closed to make room", 1, false},
      {"reopened after the removal", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles mem;
    OutputFiles out(mem, c.max_open, /*flush_bytes=*/8, GetParam());
    const int a = out.file_id("C:\\A.STR"), b = out.file_id("C:\\B.STR");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(out.add_line(a, line("a" + std::to_string(i))));
    ASSERT_TRUE(out.add_line(b, line("b0")));
    ASSERT_TRUE(out.flush_all());
    ASSERT_TRUE(mem.remove("C:\\A.STR"));
    if (c.use_again) {
      EXPECT_FALSE(out.add_line(a, line("a3")));
      out.close_all();
    } else {
      EXPECT_FALSE(out.close_all());
    }
    ASSERT_TRUE(out.failure().has_value());
    EXPECT_EQ(out.failure()->path, "C:\\A.STR");
    EXPECT_EQ(out.lost_lines(), 3);
    const auto totals = out.totals();
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[0].lines_written, 0);
    EXPECT_EQ(totals[1].lines_written, 1);
    EXPECT_EQ(mem.file_text("C:\\B.STR"), "b0\r\n");
  }
}

// However late a failed write is seen, the counts add up: every line taken is either in its
// file, whole, or counted lost, and once the failure is seen nothing more is taken. Small flushes
// make many writes, so that the failure comes while later lines are being gathered.
TEST_P(OutputFilesOnEitherThread, LinesTakenAreOnDiskOrLostWhenADiskFills) {
  for (const int64_t limit : {0, 5, 100, 1000, 4095}) {
    SCOPED_TRACE(limit);
    MemoryFiles mem;
    mem.set_total_limit(limit);
    OutputFiles out(mem, 4, /*flush_bytes=*/40, GetParam());
    const int a = out.file_id("C:\\A.STR"), b = out.file_id("C:\\B.STR");
    int64_t taken = 0;
    for (int i = 0; i < 2000; ++i) {
      if (!out.add_line(i % 3 == 0 ? b : a, line("line " + std::to_string(i)))) break;
      ++taken;
    }
    EXPECT_LT(taken, 2000) << "the full disk was never seen";
    EXPECT_FALSE(out.close_all());
    ASSERT_TRUE(out.failure().has_value());
    EXPECT_FALSE(out.failure()->open);
    int64_t on_disk = 0, counted = 0;
    for (const OutputFileTotals& t : out.totals()) {
      const std::string text = mem.file_text(t.path);
      EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << t.path;
      const int64_t lines = std::count(text.begin(), text.end(), '\n');
      EXPECT_EQ(lines, t.lines_written) << t.path;
      on_disk += lines;
      counted += t.lines_written;
    }
    EXPECT_EQ(on_disk + out.lost_lines(), taken);
    EXPECT_EQ(counted, on_disk);
    EXPECT_LE(mem.total_bytes(), limit);
  }
}

// Lines made ahead, each followed by CR LF where it lies, mixed with copied ones: every file gets
// its lines in the order given, the ready lines that follow each other in memory in one write,
// and after a full disk every line is in its file, whole, or counted lost.
TEST_P(OutputFilesOnEitherThread, ReadyLinesAreWrittenFromWhereTheyLieInOrder) {
  for (const int64_t limit : {int64_t{-1}, int64_t{0}, int64_t{30}, int64_t{61}}) {
    SCOPED_TRACE(limit);
    // Two runs of ready lines per file, as a piece holds them: "a0".."a9" and "b0".."b9".
    std::string arena_a, arena_b;
    std::vector<std::pair<size_t, size_t>> at_a, at_b;  // where each line starts, its length
    for (int i = 0; i < 10; ++i) {
      for (auto [arena, at, tag] : {std::tuple{&arena_a, &at_a, 'a'}, {&arena_b, &at_b, 'b'}}) {
        const std::string text = std::string(1, tag) + std::to_string(i);
        at->emplace_back(arena->size(), text.size());
        *arena += text + "\r\n";
      }
    }
    const auto ready = [](const std::string& arena, std::pair<size_t, size_t> at) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(arena.data()) + at.first,
                                      at.second);
    };
    MemoryFiles mem;
    if (limit >= 0) mem.set_total_limit(limit);
    OutputFiles out(mem, 4, /*flush_bytes=*/1024, GetParam());
    const int a = out.file_id("C:\\A.STR"), b = out.file_id("C:\\B.STR");
    int64_t taken = 0;
    bool refused = false;
    std::string want_a, want_b;
    for (int i = 0; i < 10 && !refused; ++i) {
      // A.STR: ready, ready, then a copied line every fourth; B.STR: ready only.
      refused = !out.add_ready_line(a, ready(arena_a, at_a[i]));
      if (!refused) want_a += "a" + std::to_string(i) + "\r\n", ++taken;
      if (!refused && i % 4 == 3) {
        refused = !out.add_line(a, line("copy" + std::to_string(i)));
        if (!refused) want_a += "copy" + std::to_string(i) + "\r\n", ++taken;
      }
      if (!refused) refused = !out.add_ready_line(b, ready(arena_b, at_b[i]));
      if (!refused) want_b += "b" + std::to_string(i) + "\r\n", ++taken;
      if (i == 4) {
        out.hand_over_ready();
        out.wait_written(out.handed());
        EXPECT_FALSE(out.holds_ready_lines());
      }
    }
    const bool closed = out.close_all();
    const std::string got_a = mem.file_text("C:\\A.STR"), got_b = mem.file_text("C:\\B.STR");
    if (limit < 0) {
      EXPECT_TRUE(closed);
      EXPECT_EQ(got_a, want_a);
      EXPECT_EQ(got_b, want_b);
      // A.STR: two runs around each copied line, B.STR: one before the hand-over, one after.
      EXPECT_LE(mem.counters().writes, 12);
      continue;
    }
    EXPECT_FALSE(closed);
    EXPECT_EQ(want_a.compare(0, got_a.size(), got_a), 0);
    EXPECT_EQ(want_b.compare(0, got_b.size(), got_b), 0);
    EXPECT_TRUE(got_a.empty() || got_a.ends_with("\r\n"));
    EXPECT_TRUE(got_b.empty() || got_b.ends_with("\r\n"));
    const int64_t on_disk =
        std::count(got_a.begin(), got_a.end(), '\n') + std::count(got_b.begin(), got_b.end(), '\n');
    EXPECT_EQ(on_disk + out.lost_lines(), taken);
  }
}

}  // namespace
}  // namespace kx
