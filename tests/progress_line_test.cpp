// Tests of the batch progress line: redrawn in place, rate-bounded on a virtual clock, silent off a
// tty.
#include "platform/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// Drives ProgressLine with a clock set by hand and compares the exact bytes it writes, carriage
// returns and padding blanks included. Clocked ties together the time, the output stream and a
// line that redraws at most every 100 units and reads the clock on each update, so the value given
// to now before an update decides whether it draws. The tests of the clock-reading rate and of
// output off a terminal build their own line.
struct Clocked {
  uint64_t now = 0;
  std::ostringstream out;
  ProgressLine line{out, true, [this] { return now; }, 100, 1};
};

TEST(ProgressLine, RedrawsInPlaceAtMostOncePerInterval) {
  Clocked c;
  c.line.update(0.0, 0, "");
  EXPECT_EQ(c.out.str(), "\rkalderix:   0%  0 records");
  c.now = 50;
  c.line.update(12.7, 3, "C:\\OUT\\27.STR");  // within the interval: kept, not drawn
  EXPECT_EQ(c.line.draws(), 1);
  c.now = 100;
  c.line.update(13.2, 4, "C:\\OUT\\27.STR");
  EXPECT_EQ(c.line.draws(), 2);
  c.now = 250;
  // Eight blanks cover the old name, 13 characters against 5; finish() then repeats the line
  // without them.
  c.line.update(150.0, 5, "9.STR");  // clamped; the shorter line blanks the rest
  c.line.finish();
  c.line.update(99, 9, "late");  // after finish: nothing
  EXPECT_EQ(c.out.str(),
            "\rkalderix:   0%  0 records"
            "\rkalderix:  13%  4 records  C:\\OUT\\27.STR"
            "\rkalderix: 100%  5 records  9.STR        "
            "\rkalderix: 100%  5 records  9.STR\n");
}

TEST(ProgressLine, LongNamesKeepTheirEndAndControlBytesShowAsQuestionMarks) {
  struct Case {
    std::string file, shown;
  };
  // 80 characters. The text before the name takes 27 columns, so "..." and the last 49 characters
  // fill 79.
  const std::string deep = "C:\\" + std::string(70, 'D') + "\\27.STR";
  const std::vector<Case> cases = {
      {"C:\\OUT\\27.STR", "C:\\OUT\\27.STR"},
      {deep, "..." + deep.substr(deep.size() - 49)},  // exactly 79 columns
      {"A\x1B[2J\n.STR", "A?[2J?.STR"},
  };
  for (const Case& c : cases) {
    Clocked k;
    k.line.update(42, 7, c.file);
    const std::string out = k.out.str();
    EXPECT_EQ(out, "\rkalderix:  42%  7 records  " + c.shown) << c.file;
    EXPECT_LE(out.size() - 1, ProgressLine::kMaxWidth) << c.file;
  }
}

TEST(ProgressLine, LooksAtTheClockOnlyEveryNCalls) {
  uint64_t now = 0;
  int clock_calls = 0;
  std::ostringstream out;
  ProgressLine line(
      out, true,
      [&] {
        ++clock_calls;
        return now;
      },
      100, 64);
  line.update(1, 0, "");
  for (int i = 0; i < 640; ++i) line.update(2, i, "");
  // The first call reads the clock, then every 64th after it: 1 + 640 / 64 = 11.
  EXPECT_EQ(clock_calls, 11);
  now = 1000;
  for (int i = 0; i < 64; ++i) line.update(3, i, "");
  EXPECT_EQ(line.draws(), 2);
}

TEST(ProgressLine, WritesNothingWhenNotATerminal) {
  std::ostringstream out;
  ProgressLine line(out, false, [] { return uint64_t{0}; });
  line.update(50, 10, "1.STR");
  line.clear();
  line.finish();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(line.draws(), 0);
}

TEST(ProgressLine, ClearAndFinishWithoutDrawing) {
  Clocked c;
  c.line.finish();  // nothing drawn: no empty line either
  EXPECT_EQ(c.out.str(), "");
  Clocked d;
  d.line.update(5, 1, "1.STR");
  d.line.clear();
  // The blanks match the drawn width: 27 columns before the name and 5 for it.
  EXPECT_EQ(d.out.str(), "\rkalderix:   5%  1 records  1.STR\r" + std::string(32, ' ') + "\r");
}

}  // namespace
}  // namespace kx
