// Tests of the console operations on the headless backend: output, windows, colours, keys.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/headless_console.h"
#include "tests/screen_probe.h"

namespace kx {
namespace {

using test::Screen;
using test::text_at;

// One row of the table below. The texts in rows are compared just as far as they reach, and the
// cursor is given in screen coordinates even when draw sets a window: in the first case the window
// begins at column 3, so two letters on its second row leave the cursor at column 5, row 3.
struct OutputCase {
  const char* name;
  std::function<void(Console&)> draw;
  std::vector<std::pair<int, std::string>> rows;  // screen row, its text from column 1
  int cursor_col, cursor_row;
};

// Each case starts on a screen of dots, so that cells the output must not touch show.
TEST(ConsoleOutput, WrapScrollAndControlBytes) {
  const std::vector<OutputCase> cases = {
      {"wrap to the next row with _wscroll 1",
       [](Console& c) {
         // Columns 3 to 7 make the window five wide, so A to E fill row 2 and FG wraps to row 3.
         c.window(3, 2, 7, 4);
         c.cputs("ABCDEFG");
       },
       {{2, "..ABCDE.."}, {3, "..FG....."}, {4, "........."}},
       5,
       3},
      {"wrap to the same row with _wscroll 0",
       [](Console& c) {
         c.window(3, 2, 7, 4);
         c._wscroll(0);
         // E fills column 7, then the cursor returns to column 3 of the same row, where F and G
         // overwrite A and B.
         c.cputs("ABCDEFG");
       },
       {{2, "..FGCDE.."}, {3, "........."}},
       5,
       2},
      {"below the last row the window scrolls up, the new row blank",
       [](Console& c) {
         c.window(3, 2, 7, 3);
         // The fifth B fills the last cell and lifts both rows by one: the A row is lost, the B
         // row moves to row 2, and CC starts on the blank row 3.
         c.cputs("AAAAABBBBBCC");
       },
       {{1, "........."}, {2, "..BBBBB.."}, {3, "..CC   .."}, {4, "........."}},
       5,
       3},
      {"a one-row window filled to its last column scrolls itself blank",
       [](Console& c) {
         c.window(3, 2, 7, 2);
         // The scroll comes as soon as E lands in column 7, without waiting for a sixth character,
         // so the text is gone before anything can read it.
         c.cputs("ABCDE");
       },
       {{2, "..     .."}},
       3,
       2},
      {"line feed keeps the column, carriage return goes to the left column",
       [](Console& c) {
         c.window(3, 2, 9, 4);
         // AB ends with the cursor at column 5. The line feed moves it straight down, so C lands
         // at column 5 of row 3; the carriage return then puts D at column 3.
         c.cputs("AB\nC\rD");
       },
       {{2, "..AB....."}, {3, "..D.C...."}},
       4,
       3},
      {"line feed on the last row scrolls",
       [](Console& c) {
         c.window(3, 2, 7, 3);
         // The second line feed finds the cursor on row 3, the window's last, so CD moves up to
         // row 2 and the opened row is blank across all five columns, not dotted.
         c.cputs("AB\n\rCD\n\rE");
       },
       {{2, "..CD....."}, {3, "..E    .."}},
       4,
       3},
      {"backspace steps back without erasing; the bell shows nothing",
       [](Console& c) { c.cputs("AB\bC\aD\b\b\b\bE"); },
       {{1, "ECD......"}},
       2,
       1},
      {"the last cell of the screen with _wscroll 0 does not scroll",
       [](Console& c) {
         c.gotoxy(1, 25);
         c._wscroll(0);
         // Eighty characters exactly fill row 25. The cursor wraps to column 1 of that row, and
         // the dots on row 24 show that nothing moved.
         c.cputs(std::string(80, 'Z'));
       },
       {{1, "........."}, {24, "........."}, {25, "ZZZZZZZZZ"}},
       1,
       25},
      {"the last cell of the screen with _wscroll 1 scrolls the screen",
       [](Console& c) {
         c.gotoxy(1, 1);
         // A marker for the scroll: the dots expected on row 1 prove that TOP was pushed off the
         // screen.
         c.cputs("TOP");
         c.gotoxy(1, 25);
         c.cputs(std::string(80, 'Z'));
       },
       {{1, "........."}, {24, "ZZZZZZZZZ"}, {25, "         "}},
       1,
       25},
      {"gotoxy is relative to the window; outside it the cursor stays",
       [](Console& c) {
         c.window(3, 2, 7, 4);
         // Window position 2,2 is screen column 4, row 3. The four calls that follow are each one
         // step outside the 5 by 3 window, so X still lands there.
         c.gotoxy(2, 2);
         c.gotoxy(6, 1);
         c.gotoxy(1, 4);
         c.gotoxy(0, 1);
         c.gotoxy(1, 0);
         c.cputs("X");
       },
       {{3, "...X....."}},
       5,
       3},
      {"an invalid window is ignored",
       [](Console& c) {
         c.window(3, 2, 7, 4);
         // The four bad windows have, in turn, a left edge of 0, a left edge beyond the right one,
         // a right edge of 81 and a bottom edge of 26.
         c.window(0, 1, 80, 25);
         c.window(5, 5, 4, 6);
         c.window(1, 1, 81, 25);
         c.window(1, 1, 80, 26);
         // Row 3, column 2 maps to screen row 4, column 4 only if the first window is still in
         // force.
         c.gotoxy(2, 3);
         c.cputs("XY");
       },
       {{4, "...XY...."}},
       6,
       4},
      {"clrscr blanks only the window and homes the cursor",
       [](Console& c) {
         c.window(3, 2, 5, 3);
         // Moves away from the home position first; otherwise Q at column 3, row 2 would not show
         // that clrscr homed the cursor.
         c.gotoxy(2, 2);
         c.clrscr();
         c.cputs("Q");
       },
       {{1, "........."}, {2, "..Q  ...."}, {3, "..   ...."}, {4, "........."}},
       4,
       2},
  };
  for (const OutputCase& tc : cases) {
    Screen s;
    test::paint(s.con, '.', 0x07);
    // Cases that set neither window nor position, such as the backspace one, count on starting at
    // the top left.
    s.con.gotoxy(1, 1);
    tc.draw(s.con);
    for (const auto& [row, text] : tc.rows) {
      EXPECT_EQ(text_at(s.con, 1, row, static_cast<int>(text.size())), text)
          << tc.name << ", row " << row;
    }
    EXPECT_EQ(s.con.cursor_col(), tc.cursor_col) << tc.name;
    EXPECT_EQ(s.con.cursor_row(), tc.cursor_row) << tc.name;
  }
}

TEST(ConsoleOutput, CprintfFormats) {
  struct Case {
    std::function<void(Console&)> print;
    std::string shown;
  } cases[] = {
      {[](Console& c) { c.cprintf("%s", "C:\\CUST.DTF"); }, "C:\\CUST.DTF"},
      {[](Console& c) { c.cprintf("%ld", 2147483647L); }, "2147483647"},
      {[](Console& c) { c.cprintf("%ld", -1L); }, "-1"},
      {[](Console& c) { c.cprintf("%3.0f", 4.0); }, "  4"},
      {[](Console& c) { c.cprintf("%3.0f", 99.7); }, "100"},
      {[](Console& c) { c.cprintf("%s|", std::string(300, 'w').c_str()); },
       std::string(300, 'w') + "|"},
  };
  for (const auto& tc : cases) {
    Screen s;
    tc.print(s.con);
    std::string screen;
    // The long case prints 301 characters, which run on into the fourth 80-column row, so the rows
    // are joined before comparing.
    for (int row = 1; row <= 5; ++row) screen += s.con.row_text(row);
    EXPECT_EQ(screen.substr(0, tc.shown.size()), tc.shown);
    // The cell after the expected text must be blank, which catches output that runs too long.
    EXPECT_EQ(screen[tc.shown.size()], ' ') << tc.shown;
  }
}

TEST(ConsoleOutput, ColoursOfWrittenAndScrolledCells) {
  struct Case {
    // The attribute holds the background in its high half and the text colour in its low half.
    // Background 9 keeps three bits and becomes 1, and text colour 0x1F keeps four and becomes 15,
    // giving 0x1F.
    int fg, bg;
    uint8_t attr;
  } cases[] = {
      {0, 15, 0x70},  // background 15 is reduced to light grey
      {14, 1, 0x1E}, {15, 3, 0x3F}, {3, 0, 0x03}, {0x1F, 9, 0x1F},
  };
  for (const Case& tc : cases) {
    Screen s;
    s.con.textcolor(tc.fg);
    s.con.textbackground(tc.bg);
    EXPECT_EQ(s.con.attribute(), tc.attr) << "fg " << tc.fg << " bg " << tc.bg;
    s.con.cputs("A");
    EXPECT_EQ(s.con.cell(1, 1).attr, tc.attr) << "fg " << tc.fg << " bg " << tc.bg;
  }

  // The row a scroll opens and the cells clrscr blanks take the colours in force.
  Screen s;
  s.con.window(1, 1, 4, 1);
  s.con.textcolor(0);
  s.con.textbackground(3);
  // Four letters fill the one-row window and scroll it, so the cells checked next are ones the
  // scroll opened, not the letters.
  s.con.cputs("ABCD");
  EXPECT_EQ(test::attr_mismatch(s.con, 1, 1, 4, 0x30), 0);
  // Column 5 lies outside the window and keeps the start-up colours.
  EXPECT_EQ(s.con.cell(5, 1).attr, 0x07);
  s.con.textbackground(1);
  s.con.clrscr();
  EXPECT_EQ(test::attr_mismatch(s.con, 1, 1, 4, 0x10), 0);
}

TEST(ConsoleState, TextmodeRestoresWindowAndStartupColoursOnly) {
  Screen s(0x1E);
  EXPECT_EQ(s.con.cell(40, 12).attr, 0x1E);  // the screen starts in the start-up colours
  s.con.window(10, 10, 20, 12);
  s.con.textcolor(0);
  s.con.textbackground(3);
  s.con.cputs("KEEP");
  // Window and colours were both changed beforehand, so a textmode that did nothing would fail the
  // checks below.
  s.con.textmode(-1);
  EXPECT_EQ(s.con.attribute(), 0x1E);
  EXPECT_EQ(s.con.win_left(), 1);
  EXPECT_EQ(s.con.win_top(), 1);
  EXPECT_EQ(s.con.win_right(), 80);
  EXPECT_EQ(s.con.win_bottom(), 25);
  EXPECT_EQ(text_at(s.con, 10, 10, 4), "KEEP");
  EXPECT_EQ(s.con.cursor_col(), 14);  // nothing moves the cursor
  EXPECT_EQ(s.con.cursor_row(), 10);

  s.con._setcursortype(0);
  EXPECT_FALSE(s.con.cursor_visible());
  s.con._setcursortype(2);
  EXPECT_TRUE(s.con.cursor_visible());
}

// The capacity counts the terminating NUL, so 4 leaves room for three characters. In the erase
// case d is refused, the backspace removes c, x takes its place and y is refused: "abx" with 2
// refusals.
struct CgetsCase {
  const char* name;
  int capacity;
  std::function<void(HeadlessBackend&)> keys;
  std::string text;
  int refused;
};

TEST(ConsoleInput, CgetsTakesALineWithinItsCapacity) {
  const std::vector<CgetsCase> cases = {
      {"plain line", 21, [](HeadlessBackend& b) { b.keys("cust\r"); }, "cust", 0},
      {"capacity 4 keeps 3 and refuses the rest", 4, [](HeadlessBackend& b) { b.keys("abcdef\r"); },
       "abc", 3},
      {"room again after an erase", 4, [](HeadlessBackend& b) { b.keys("abcd\bxy\r"); }, "abx", 2},
      {"backspace erases the last character", 21, [](HeadlessBackend& b) { b.keys("ab\bc\r"); },
       "ac", 0},
      {"left arrow erases", 21,
       [](HeadlessBackend& b) {
         b.keys("ab");
         b.ext(75);
         b.keys("\r");
       },
       "a", 0},
      {"other extended keys are ignored, scan codes included", 21,
       [](HeadlessBackend& b) {
         b.keys("a");
         b.ext(72);  // Up, whose scan code is 'H'
         b.ext(59);  // F1, whose scan code is ';'
         b.ext(13);  // a scan code equal to Enter does not end the line
         b.keys("b\r");
       },
       "ab", 0},
      {"erasing on an empty line does nothing", 21,
       [](HeadlessBackend& b) {
         b.keys("\b");
         b.ext(75);
         b.keys("x\r");
       },
       "x", 0},
      {"Esc is a character of the line", 11, [](HeadlessBackend& b) { b.keys("\x1B\r"); }, "\x1B",
       0},
      {"capacity 1 takes nothing", 1, [](HeadlessBackend& b) { b.keys("ab\r"); }, "", 2},
  };
  for (const CgetsCase& tc : cases) {
    Screen s;
    tc.keys(s.be);
    // The field is 21 columns wide: the 20 characters that capacity 21 allows leave the cursor at
    // column 55, still inside, so the echo never scrolls this one-row window.
    s.con.window(35, 11, 55, 11);
    s.con.textcolor(0);
    s.con.textbackground(3);
    // Byte 0 passes the capacity in, byte 1 returns the length, and the text starts at byte 2. The
    // '#' filling means the string comparison holds only if cgets writes the terminator itself.
    char buf[2 + 32];
    std::fill(std::begin(buf), std::end(buf), '#');
    buf[0] = static_cast<char>(tc.capacity);
    // A refused key is told through the callback; here it sounds a tone the test can count.
    char* got = s.con.cgets(buf, [](Console& c) {
      c.sound(1600);
      c.nosound();
    });
    const int refused = static_cast<int>(s.be.tones().size());
    EXPECT_EQ(got, buf + 2) << tc.name;
    EXPECT_EQ(std::string(got), tc.text) << tc.name;
    EXPECT_EQ(static_cast<int>(buf[1]), static_cast<int>(tc.text.size())) << tc.name;
    EXPECT_EQ(refused, tc.refused) << tc.name;
    // The whole script must be consumed, Enter and refused keys included.
    EXPECT_EQ(s.be.keys_left(), 0u) << tc.name;
    // The echo shows the text, erased characters blanked, the cursor right after the text.
    EXPECT_EQ(s.con.row_text(11).substr(34, tc.text.size()), tc.text) << tc.name;
    EXPECT_EQ(s.con.cell(35 + static_cast<int>(tc.text.size()), 11).ch, ' ') << tc.name;
    EXPECT_EQ(s.con.cursor_col(), 35 + static_cast<int>(tc.text.size())) << tc.name;
    EXPECT_EQ(test::attr_mismatch(s.con, 35, 11, static_cast<int>(tc.text.size()), 0x30), 0)
        << tc.name;
  }
}

TEST(ConsoleInput, GetchGetcheAndKbhit) {
  Screen s;
  s.be.keys("ab");
  s.be.ext(80);
  s.con.textcolor(14);
  s.con.textbackground(1);
  s.con.gotoxy(5, 5);
  EXPECT_TRUE(s.con.kbhit());
  EXPECT_EQ(s.con.getch(), 'a');
  EXPECT_EQ(s.con.cell(5, 5).ch, ' ');  // not echoed
  EXPECT_EQ(s.con.getche(), 'b');
  EXPECT_EQ(s.con.cell(5, 5), (Cell{'b', 0x1E}));
  EXPECT_EQ(s.con.cursor_col(), 6);
  // An extended key arrives as two reads, first 0 and then its scan code.
  EXPECT_EQ(s.con.getch(), 0);
  EXPECT_TRUE(s.con.kbhit());  // the scan code is waiting behind the 0
  EXPECT_EQ(s.con.getch(), 80);
  EXPECT_FALSE(s.con.kbhit());
  // With no keys left and no on_empty handler, getch throws instead of waiting, so a script that
  // is too short fails rather than hangs.
  EXPECT_THROW(s.con.getch(), ScriptExhausted);

  int asked = 0;
  // Once set, the handler supplies the key that the empty queue lacks, and is asked once for one
  // getch.
  s.be.on_empty = [&asked] {
    ++asked;
    return 'y';
  };
  EXPECT_EQ(s.con.getch(), 'y');
  EXPECT_EQ(asked, 1);
}

// A backend that records how the console asks it to show the screen.
class RecordingBackend : public HeadlessBackend {
 public:
  struct Present {
    bool force;
    int col, row;
    bool visible;
  };
  std::vector<Present> log;
  // Logs the request, then passes it on so that the headless backend still does its own work.
  void present(const ScreenCells& cells, int col, int row, bool visible, bool force) override {
    log.push_back({force, col, row, visible});
    HeadlessBackend::present(cells, col, row, visible, force);
  }
};

TEST(ConsoleInput, ScreenIsForcedOutBeforeEveryWait) {
  RecordingBackend be;
  Console con(be);
  be.keys("k");

  con.cputs("abc");
  ASSERT_FALSE(be.log.empty());
  EXPECT_FALSE(be.log.back().force);  // output may be shown later, at the backend's rate

  con.getch();
  EXPECT_TRUE(be.log.back().force);
  EXPECT_EQ(be.log.back().col, 4);
  EXPECT_EQ(be.log.back().row, 1);

  con._setcursortype(0);
  // Cleared after the cursor change, so that the single entry expected below belongs to delay
  // alone.
  be.log.clear();
  con.delay(10);
  ASSERT_EQ(be.log.size(), 1u);
  EXPECT_TRUE(be.log.back().force);
  EXPECT_FALSE(be.log.back().visible);
  // The delay advances the backend's virtual clock; the test reads it to see that the full 10 ms
  // reached the backend.
  EXPECT_EQ(be.now_ms(), 10u);

  be.log.clear();
  con.flush();
  ASSERT_EQ(be.log.size(), 1u);
  EXPECT_TRUE(be.log.back().force);

  // One present per cputs, not per character: the scan writes its fields often.
  be.log.clear();
  // The text wraps over three rows, yet the wraps must not add presents of their own.
  con.cputs(std::string(200, 'x'));
  EXPECT_EQ(be.log.size(), 1u);
}

TEST(HeadlessBackend, TonesOnTheVirtualClock) {
  HeadlessBackend be;
  be.delay(5);
  be.sound(440);
  be.delay(20);
  // The clock stands at 5 + 20 = 25 here, which closes the first tone at 20 ms and starts the
  // second.
  be.sound(880);  // a new tone ends the one sounding
  be.delay(30);
  be.nosound();
  be.nosound();  // silence twice changes nothing
  be.delay(7);
  ASSERT_EQ(be.tones().size(), 2u);
  EXPECT_EQ(be.tones()[0].hz, 440u);
  EXPECT_EQ(be.tones()[0].start_ms, 5u);
  EXPECT_EQ(be.tones()[0].duration_ms, 20u);
  EXPECT_EQ(be.tones()[1].hz, 880u);
  EXPECT_EQ(be.tones()[1].start_ms, 25u);
  EXPECT_EQ(be.tones()[1].duration_ms, 30u);
  // All four delays count, sounding or silent: 5 + 20 + 30 + 7 = 62.
  EXPECT_EQ(be.now_ms(), 62u);
}

}  // namespace
}  // namespace kx
