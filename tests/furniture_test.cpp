// Tests of the signals, the console resets and the title band.
#include "ui/furniture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/screen_probe.h"

namespace kx {
namespace {

using test::Screen;
using test::text_at;

// Each signal runs on a clock already at 1000 ms, and its tones must follow one another without
// gaps. For bong they start at 1000, 1175 and 1350, and the clock reads 1525 when the call
// returns.
TEST(Signals, TonesAndTimings) {
  struct Case {
    const char* name;
    void (*signal)(Console&);
    std::vector<unsigned> hz;
    uint64_t each_ms;
  } cases[] = {
      {"beep", beep, {1000, 1300, 1600}, 80},
      {"bong", bong, {70, 80, 90}, 175},
      {"wrong_key", wrong_key, {1600}, 50},
  };
  for (const Case& tc : cases) {
    Screen s;
    s.be.delay(1000);  // a signal starts when it is called, not at zero
    tc.signal(s.con);
    // Stops the test on a wrong count, since the loop below indexes the recorded tones by the
    // expected ones and could read past their end.
    ASSERT_EQ(s.be.tones().size(), tc.hz.size()) << tc.name;
    for (size_t i = 0; i < tc.hz.size(); ++i) {
      const Tone& t = s.be.tones()[i];
      EXPECT_EQ(t.hz, tc.hz[i]) << tc.name << " tone " << i;
      EXPECT_EQ(t.start_ms, 1000 + i * tc.each_ms) << tc.name << " tone " << i;
      EXPECT_EQ(t.duration_ms, tc.each_ms) << tc.name << " tone " << i;
    }
    // The program waits out the signal, and the speaker is silent afterwards.
    EXPECT_EQ(s.be.now_ms(), 1000 + tc.hz.size() * tc.each_ms) << tc.name;
    s.be.delay(100);
    EXPECT_EQ(s.be.tones().back().duration_ms, tc.each_ms) << tc.name;
  }
}

TEST(Furniture, CursorHomeGoesToRow24OfTheFullScreen) {
  Screen s;
  // A window four rows high has no row 24, so the X can land there only if the full screen is
  // restored first.
  s.con.window(10, 5, 30, 8);
  s.con.textcolor(14);
  s.con.textbackground(1);
  s.con._setcursortype(0);
  cursor_home(s.con);
  s.con.cputs("X");
  // Attribute 0x1E is background 1 in the high four bits and text colour 14 in the low four.
  EXPECT_EQ(s.con.cell(1, 24), (Cell{'X', 0x1E}));  // colours stay as they were
  EXPECT_FALSE(s.con.cursor_visible());             // and so does the cursor shape
  EXPECT_EQ(s.con.win_right(), 80);
  EXPECT_EQ(s.con.win_bottom(), 25);
}

TEST(Furniture, ResetVideoRestoresTheRestingState) {
  // The startup attribute 0x17 differs from the 0x30 set below, so a reset that left the colours
  // alone would fail.
  Screen s(0x17);
  s.con.window(10, 5, 30, 8);
  s.con.textcolor(0);
  s.con.textbackground(3);
  s.con.cputs("STAYS");
  s.con._setcursortype(0);
  s.con._wscroll(0);
  reset_video(s.con);
  EXPECT_TRUE(s.con.cursor_visible());
  EXPECT_EQ(s.con.wscroll(), 1);
  EXPECT_EQ(s.con.attribute(), 0x17);
  EXPECT_EQ(text_at(s.con, 10, 5, 5), "STAYS");
  // A full 80-column line on row 1 continues on row 2.
  s.con.gotoxy(1, 1);
  // 81 characters: the first 80 fill row 1 and the b wraps. In the old window, 21 columns wide,
  // the line would break much earlier.
  s.con.cputs(std::string(80, 'a') + "b");
  EXPECT_EQ(s.con.cell(80, 1).ch, 'a');
  EXPECT_EQ(s.con.cell(1, 2), (Cell{'b', 0x17}));
}

TEST(Furniture, BannerDrawsRowsOneToThreeOnly) {
  // Two startup attributes, so that a banner ending with one fixed colour fails in one of the
  // rounds.
  for (uint8_t startup : {uint8_t{0x07}, uint8_t{0x1F}}) {
    Screen s(startup);
    test::paint(s.con, '#', 0x42);
    s.con.window(5, 5, 20, 20);
    s.con.textcolor(3);
    banner(s.con);

    EXPECT_EQ(s.con.row_text(1),
              "                       KALDERIX Data Extraction Utility                         ");
    EXPECT_EQ(test::attr_mismatch(s.con, 1, 1, 80, 0x1E), 0);
    const std::string version = s.con.row_text(2);
    const size_t first = version.find_first_not_of(' ');
    const size_t last = version.find_last_not_of(' ');
    // On a blank row the position would be npos, and the compare below would throw instead of
    // failing the test.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(version.compare(first, 20, "Beta Version 2.00 - "), 0) << version;
    EXPECT_NE(version.find("KALDERIX Project", first), std::string::npos) << version;
    // Positions count from 0, so text from 10 to 69 leaves 10 blanks on each side. A text of odd
    // length can't pass.
    EXPECT_EQ(first, 79 - last) << "the runs of blanks differ: [" << version << "]";
    EXPECT_EQ(test::attr_mismatch(s.con, 1, 2, 80, 0x1E), 0);
    EXPECT_EQ(s.con.row_text(3), std::string(80, ' '));
    for (int col = 1; col <= 80; ++col) {
      // The shift drops the text colour, which doesn't show on blanks: 0x70 and 0x7F both pass.
      ASSERT_EQ(s.con.cell(col, 3).attr >> 4, 7) << "row 3 is a light grey band, column " << col;
    }
    for (int row = 4; row <= 25; ++row) {
      EXPECT_EQ(s.con.row_text(row), std::string(80, '#')) << "row " << row;
      EXPECT_EQ(test::attr_mismatch(s.con, 1, row, 80, 0x42), 0) << "row " << row;
    }
    EXPECT_EQ(s.con.attribute(), startup);
    EXPECT_EQ(s.con.win_left(), 1);
    EXPECT_EQ(s.con.win_top(), 1);
    EXPECT_EQ(s.con.win_right(), 80);
    EXPECT_EQ(s.con.win_bottom(), 25);
  }
}

}  // namespace
}  // namespace kx
