// The diffing renderer, checked by its effect on a VT grid and by the bytes it sends.
#include "platform/terminal_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/cp437.h"
#include "platform/headless_console.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

std::string printable(std::string_view bytes) {
  std::string s;
  for (unsigned char c : bytes) s += c == 0x1B ? std::string("ESC") : std::string(1, c);
  return s;
}

// Compares every cell, the cursor and its visibility of the grid with the frame.
void expect_shows(const test::VtGrid& grid, const ScreenCells& cells, int col, int row,
                  bool visible) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const Cell& want = cells[(r - 1) * kCols + (c - 1)];
      const Cell& got = grid.at(c, r);
      // A blank shows only its background; anything else its character and colours.
      const bool same = want.ch == ' ' ? got.ch == ' ' && (got.attr & 0x70) == (want.attr & 0x70)
                                       : got.ch == want.ch && got.attr == (want.attr & 0x7F);
      ASSERT_TRUE(same) << "column " << c << ", row " << r << ": shows " << int(got.ch) << "/"
                        << int(got.attr) << ", wanted " << int(want.ch) << "/" << int(want.attr);
    }
  EXPECT_EQ(grid.cursor_visible(), visible);
  if (visible) {
    EXPECT_EQ(grid.cursor_col(), col);
    EXPECT_EQ(grid.cursor_row(), row);
  }
}

// A busy screen: every byte value, every attribute, boxes, blanks in several colours.
ScreenCells busy_screen(unsigned seed) {
  ScreenCells s{};
  for (int i = 0; i < kCols * kRows; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned v = seed >> 8;
    s[i].ch = static_cast<uint8_t>((i % 7 == 0) ? ' ' : v & 0xFF);
    s[i].attr = static_cast<uint8_t>((i / 13) % 3 == 0 ? 0x3E : (v >> 8) & 0x7F);
  }
  return s;
}

struct Terminal {
  TerminalRenderer renderer;
  test::VtGrid grid;
  std::string last;
  Terminal() { grid.feed("\x1B[?7l"); }  // the backend turns autowrap off
  size_t show(const ScreenCells& cells, int col, int row, bool visible) {
    last.clear();
    renderer.render(cells, col, row, visible, last);
    grid.feed(last);
    return last.size();
  }
};

TEST(TerminalRender, FramesReplayedOnATerminalShowTheScreen) {
  Terminal t;
  ScreenCells blank{};
  t.show(blank, 1, 1, true);
  expect_shows(t.grid, blank, 1, 1, true);
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto s = busy_screen(seed);
    t.show(s, static_cast<int>(seed * 7), static_cast<int>(seed * 4), seed % 2 == 0);
    expect_shows(t.grid, s, static_cast<int>(seed * 7), static_cast<int>(seed * 4), seed % 2 == 0);
  }
  // Partial changes over a busy screen: a box drawn, a row cleared, the corner cell.
  auto s = busy_screen(9);
  t.show(s, 1, 24, true);
  for (int c = 22; c <= 58; ++c) s[4 * kCols + c - 1] = Cell{0xCD, 0x3E};
  for (int c = 1; c <= kCols; ++c) s[14 * kCols + c - 1] = Cell{' ', 0x70};
  s[kCols * kRows - 1] = Cell{0xDB, 0x1F};
  t.show(s, 80, 25, true);
  expect_shows(t.grid, s, 80, 25, true);
}

TEST(TerminalRender, UnchangedFrameSendsNothing) {
  Terminal t;
  const auto s = busy_screen(3);
  t.show(s, 10, 10, true);
  EXPECT_EQ(t.show(s, 10, 10, true), 0u) << printable(t.last);
  t.show(s, 10, 10, false);
  EXPECT_EQ(t.show(s, 10, 10, false), 0u) << printable(t.last);
}

TEST(TerminalRender, OneCellChangeSendsAFewBytes) {
  Terminal t;
  auto s = busy_screen(4);
  const size_t full = t.show(s, 1, 1, false);
  s[9 * kCols + 39] = Cell{'x', s[9 * kCols + 39].attr};
  const size_t one = t.show(s, 1, 1, false);
  // The move, the colours of that cell (the terminal is left in those of the last cell), the
  // character.
  EXPECT_EQ(printable(t.last).substr(0, 10), "ESC[10;40H");
  EXPECT_LE(one, 10u + 9u + 1u) << printable(t.last);
  expect_shows(t.grid, s, 1, 1, false);
  // A change of colour adds only the SGR that differs.
  s[9 * kCols + 39].attr = static_cast<uint8_t>((s[9 * kCols + 39].attr & 0x70) | 0x0E);
  t.show(s, 1, 1, false);
  expect_shows(t.grid, s, 1, 1, false);
  EXPECT_LE(t.last.size(), 17u) << printable(t.last);
  std::printf("[ bytes    ] full redraw of a busy screen: %zu; one-cell change: %zu\n", full, one);
}

TEST(TerminalRender, FullRedrawCostOfATypicalScreen) {
  // A screen like the program's: light grey blanks, a yellow-on-blue band, a boxed area.
  ScreenCells s{};
  for (int c = 0; c < 2 * kCols; ++c) s[c] = Cell{static_cast<uint8_t>("KALDERIX "[c % 9]), 0x1E};
  for (int r = 5; r <= 20; ++r)
    for (int c = 22; c <= 58; ++c)
      s[(r - 1) * kCols + c - 1] = Cell{static_cast<uint8_t>(r == 5 ? 0xCD : ' '), 0x3E};
  Terminal t;
  const size_t full = t.show(s, 1, 24, true);
  expect_shows(t.grid, s, 1, 24, true);
  // The black blanks come from one erase; the rest is their glyphs plus, per row, a move and
  // two colour changes at most.
  size_t glyphs = 0;
  for (const Cell& c : s)
    if (!(c.ch == ' ' && (c.attr & 0x70) == 0)) glyphs += kCp437[c.ch].size();
  EXPECT_GE(full, glyphs);
  EXPECT_LE(full, glyphs + 25 * (8 + 2 * 12) + 30);
  std::printf("[ bytes    ] full redraw of a typical screen: %zu\n", full);
  // After invalidate the same frame goes out whole again.
  t.renderer.invalidate();
  EXPECT_EQ(t.show(s, 1, 24, true), full);
}

TEST(TerminalRender, ShortGapIsRewrittenInsteadOfMoving) {
  Terminal t;
  ScreenCells s{};
  t.show(s, 1, 1, false);
  s[4 * kCols + 9] = Cell{'a', 0x07};
  s[4 * kCols + 11] = Cell{'b', 0x07};
  t.show(s, 1, 1, false);
  EXPECT_EQ(printable(t.last), "ESC[5;10Ha b");
  // The hidden cursor stays after the b: a long gap on its row is a CHA, the next cell on.
  s[4 * kCols + 20] = Cell{'c', 0x07};
  t.show(s, 1, 1, false);
  EXPECT_EQ(printable(t.last), "ESC[21Gc");
  s[4 * kCols + 21] = Cell{'d', 0x07};
  s[4 * kCols + 40] = Cell{'e', 0x07};
  t.show(s, 1, 1, false);
  EXPECT_EQ(printable(t.last), "dESC[41Ge");
  s[6 * kCols + 0] = Cell{'f', 0x07};  // another row, first column: CUP without the column
  t.show(s, 1, 1, false);
  EXPECT_EQ(printable(t.last), "ESC[7Hf");
  expect_shows(t.grid, s, 1, 1, false);
}

TEST(TerminalRender, BlanksDifferingOnlyInForegroundLookTheSame) {
  struct Case {
    Cell a, b;
    bool same;
  } cases[] = {
      {{' ', 0x17}, {' ', 0x1E}, true},    // blanks: the foreground shows nothing
      {{' ', 0x17}, {' ', 0x27}, false},   // another background
      {{'x', 0x17}, {'x', 0x1E}, false},   // a character shows its foreground
      {{'x', 0x97}, {'x', 0x17}, true},    // blink ignored
      {{' ', 0x07}, {0xFF, 0x07}, false},  // the no-break space is its own glyph
      {{0xDB, 0x3F}, {0xDB, 0x3F}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looks_same(c.a, c.b), c.same)
        << int(c.a.ch) << "/" << int(c.a.attr) << " vs " << int(c.b.ch) << "/" << int(c.b.attr);
  // A blank written where the colours in force have the right background sends no SGR.
  Terminal t;
  ScreenCells s{};
  for (auto& c : s) c = Cell{'-', 0x1E};
  t.show(s, 1, 1, false);
  s[0] = Cell{' ', 0x17};
  t.show(s, 1, 1, false);
  EXPECT_EQ(printable(t.last), "ESC[H ");
}

TEST(TerminalRender, SgrOfTheDosPalette) {
  struct Case {
    uint8_t attr;
    std::string_view sgr;
  } cases[] = {
      {0x07, "37;40"},  // light grey on black
      {0x1E, "93;44"},  // yellow on blue: DOS 1 is ANSI blue 4, 14 is bright brown 3
      {0x3F, "97;46"},  // white on cyan
      {0x30, "30;46"},  // black on cyan
      {0x3E, "93;46"},  // yellow on cyan
      {0x70, "30;47"},  // black on light grey
      {0x4C, "91;41"},  // light red on red
      {0x26, "33;42"},  // brown on green
      {0x59, "94;45"},  // light blue on magenta
      {0x8F, "97;40"},  // blink bit ignored
  };
  for (const auto& c : cases) {
    std::string out;
    append_sgr(out, c.attr, true, true);
    EXPECT_EQ(out, c.sgr) << "attribute " << int(c.attr);
  }
}

TEST(PresentThrottle, AtMostOneFrameEachIntervalUnlessForced) {
  PresentThrottle p(33);
  struct Step {
    uint64_t at;
    bool force;
    bool sent;
  } steps[] = {
      {0, false, true},  {10, false, false}, {32, false, false},
      {33, false, true}, {40, true, true},   {50, false, false},
      {73, false, true}, {73, false, false}, {1000, false, true},
  };
  for (const auto& s : steps) EXPECT_EQ(p.admit(s.at, s.force), s.sent) << "at " << s.at;
}

// A backend that answers frame_due as the terminal does, from a coarse clock of `tick_us`
// ticks on a virtual clock in microseconds, read through ClockSampling; it counts its reads.
class CoarseClockBackend : public HeadlessBackend {
 public:
  explicit CoarseClockBackend(uint64_t tick_us) : tick_us_(tick_us) {}
  double t_us = 0;
  uint64_t reads = 0;
  bool frame_due() override {
    ++reads;
    const auto now = static_cast<uint64_t>(t_us);
    sampling_.read(now / tick_us_ * tick_us_ / 1000);
    return false;
  }
  unsigned frame_due_span() const override { return sampling_.span(); }

 private:
  uint64_t tick_us_;
  ClockSampling sampling_;
};

// Calls of Console::frame_due at a steady pace until `until_us`: the longest wait between two
// reads of the clock (how late a frame that fell due can be seen) and how many calls read it.
struct Sampled {
  uint64_t longest_gap_us = 0;
  uint64_t reads = 0, calls = 0;
};
Sampled sample_calls(Console& con, CoarseClockBackend& b, double every_us, double until_us) {
  Sampled out;
  double last_read = b.t_us;
  const uint64_t reads_before = b.reads;
  for (; b.t_us < until_us; b.t_us += every_us) {
    ++out.calls;
    const uint64_t before = b.reads;
    con.frame_due();
    if (b.reads == before) continue;
    out.longest_gap_us = std::max(out.longest_gap_us, static_cast<uint64_t>(b.t_us - last_read));
    last_read = b.t_us;
  }
  out.reads = b.reads - reads_before;
  return out;
}

TEST(ClockSampling, FastCallsReadTheClockRarelyAndNoAnswerWaitsLongerThanTwoTicks) {
  struct Case {
    double every_us;
    uint64_t tick_us;
    uint64_t calls_per_read;  // at least
  } cases[] = {
      {0.1, 4000, 200},  // ten million calls a second: at most one read in 256 calls
      {1, 4000, 100},   {30, 4000, 10},  {1, 1000, 30},
      {1000, 4000, 1},  {5000, 4000, 1},  // a call or less per tick: every call reads
      {50000, 4000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("a call every " + std::to_string(c.every_us) + " us, ticks of " +
                 std::to_string(c.tick_us) + " us");
    CoarseClockBackend b(c.tick_us);
    Console con(b);
    const Sampled r = sample_calls(con, b, c.every_us, 2e6);
    EXPECT_LE(r.longest_gap_us, std::max<uint64_t>(2 * c.tick_us, c.every_us + 1));
    EXPECT_GE(r.calls, r.reads * c.calls_per_read);
    if (c.every_us >= c.tick_us) {
      EXPECT_EQ(r.reads, r.calls);
    }
  }
}

TEST(ClockSampling, CallsThatSlowDownReadWithinTheLongestSpanAndAPresentReadsNext) {
  CoarseClockBackend b(4000);
  Console con(b);
  sample_calls(con, b, 0.1, 99000);  // fast: the span at its longest
  b.t_us += 50000;                   // the calls slow down all at once
  const uint64_t reads = b.reads;
  unsigned calls = 1;
  for (con.frame_due(); b.reads == reads; ++calls) con.frame_due();
  EXPECT_GT(calls, 1u);
  EXPECT_LE(calls, ClockSampling::kMaxSpan);
  con.frame_due();  // that read saw another millisecond: the next call reads again
  EXPECT_EQ(b.reads, reads + 2);
  con.frame_due();  // the same millisecond twice: the span grows
  EXPECT_EQ(b.reads, reads + 2);
  sample_calls(con, b, 0.1, b.t_us + 1000);  // the span long again, within one tick
  const uint64_t fast_reads = b.reads;
  con.frame_due();
  ASSERT_EQ(b.reads, fast_reads);
  con.cputs("x");  // a present: the next call reads
  con.frame_due();
  EXPECT_EQ(b.reads, fast_reads + 1);
}

// A backend that shows every change is asked at every call.
TEST(ClockSampling, ABackendWithoutASpanIsAskedEveryCall) {
  struct Counting : HeadlessBackend {
    int asked = 0;
    bool frame_due() override { return ++asked % 2 == 0; }
  } b;
  Console con(b);
  int due = 0;
  for (int i = 0; i < 10; ++i) due += con.frame_due() ? 1 : 0;
  EXPECT_EQ(b.asked, 10);
  EXPECT_EQ(due, 5);
}

}  // namespace
}  // namespace kx
