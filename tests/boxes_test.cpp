// Tests of the warning box and the message boxes: texts at their cells, colours, keys, tones.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "tests/screen_probe.h"
#include "ui/message_boxes.h"

namespace kx {
namespace {

using test::BoxRow;
using test::Screen;
using test::text_at;

constexpr uint8_t kYellowOnCyan = 0x3E;
constexpr uint8_t kWhiteOnBlue = 0x1F;
constexpr uint8_t kYellowOnBlue = 0x1E;
constexpr uint8_t kWhiteOnCyan = 0x3F;
constexpr uint8_t kBlackOnGrey = 0x70;

// The screen as it was when the routine first waited for a key, then answered with `answer`.
struct Snapshot {
  std::optional<ScreenCells> cells;
  int col = 0, row = 0;
  uint64_t at_ms = 0;
  size_t tones = 0;
};

void snapshot_at_key(Screen& s, Snapshot& snap, int answer) {
  s.be.on_empty = [&s, &snap, answer] {
    if (!snap.cells) {
      snap.cells = s.con.cells();
      snap.col = s.con.cursor_col();
      snap.row = s.con.cursor_row();
      snap.at_ms = s.be.now_ms();
      snap.tones = s.be.tones().size();
    }
    return answer;
  };
}

TEST(WarningBox, DrawsTheBoxAndLeavesTheRestingState) {
  Screen s;
  test::paint(s.con, '#', 0x07);
  s.be.keys("\r");
  EXPECT_EQ(beta(s.con), 0);
  // The whole screen was cleared first; the box stays after the key.
  EXPECT_EQ(s.con.row_text(4), std::string(80, ' '));
  EXPECT_EQ(s.con.row_text(21), std::string(80, ' '));
  test::expect_box(s.con, 22, kYellowOnCyan,
                   {{5, "╒═══════════════════════════════════╕"},
                    {6, "│      THIS IS BETA SOFTWARE!       │"},
                    {7, "│     PLEASE DO NOT DISTRIBUTE      │"},
                    {8, "│       USE AT YOUR OWN RISK        │"},
                    {9, "│                                   │"},
                    {10, "│FOR YOUR OWN PROTECTION:           │"},
                    {11, "│BACKUP YOUR DATABASE BEFORE USING  │"},
                    {12, "│                                   │"},
                    {13, "│send comments or suggestions to:   │"},
                    {18, "│                                   │"},
                    {19, "│ (Esc to exit...Enter to continue) │"},
                    {20, "╘═══════════════════════════════════╛"}});
  // The contact lines: a border, text flush left, blanks to the 35th inner cell, a border.
  std::string contacts;
  for (int row = 14; row <= 17; ++row) {
    const std::string inner = s.con.row_text(row).substr(22, 35);
    EXPECT_EQ(text_at(s.con, 22, row, 1), "│") << "row " << row;
    EXPECT_EQ(text_at(s.con, 58, row, 1), "│") << "row " << row;
    EXPECT_NE(inner[0], ' ') << "row " << row;
    EXPECT_EQ(test::attr_mismatch(s.con, 22, row, 37, kYellowOnCyan), 0) << "row " << row;
    contacts += inner;
  }
  EXPECT_NE(contacts.find("KALDERIX"), std::string::npos) << contacts;
  // Nothing right of the box: the window is wider, but the lines are 37 cells.
  EXPECT_EQ(s.con.row_text(10).substr(58), std::string(22, ' '));

  EXPECT_TRUE(s.con.cursor_visible());
  EXPECT_EQ(s.con.attribute(), 0x07);
  EXPECT_EQ(s.con.win_right(), 80);
  EXPECT_EQ(s.con.win_bottom(), 25);
  EXPECT_EQ(s.con.cursor_col(), 1);
  EXPECT_EQ(s.con.cursor_row(), 24);
}

TEST(WarningBox, EscEnterAndEveryOtherKey) {
  struct Case {
    const char* name;
    std::function<void(HeadlessBackend&)> keys;
    int result;
    size_t wrong_keys;
    size_t keys_left;
  } cases[] = {
      {"Esc", [](HeadlessBackend& b) { b.keys("\x1B"); }, 1, 0, 0},
      {"Enter", [](HeadlessBackend& b) { b.keys("\r"); }, 0, 0, 0},
      {"a letter, then Enter", [](HeadlessBackend& b) { b.keys("y\r"); }, 0, 1, 0},
      {"an extended key is two rejected keys",
       [](HeadlessBackend& b) {
         b.ext(59);
         b.keys("\x1B");
       },
       1, 2, 0},
      {"line feed and blank are not Enter", [](HeadlessBackend& b) { b.keys("\n \x1B"); }, 1, 2, 0},
      {"the first answer counts", [](HeadlessBackend& b) { b.keys("\x1B\r"); }, 1, 0, 1},
  };
  for (const Case& tc : cases) {
    Screen s;
    tc.keys(s.be);
    EXPECT_EQ(beta(s.con), tc.result) << tc.name;
    EXPECT_EQ(s.be.tones().size(), tc.wrong_keys) << tc.name;
    for (const Tone& t : s.be.tones()) {
      EXPECT_EQ(t.hz, 1600u) << tc.name;
      EXPECT_EQ(t.duration_ms, 50u) << tc.name;
    }
    EXPECT_EQ(s.be.now_ms(), 50 * tc.wrong_keys) << tc.name;
    EXPECT_EQ(s.be.keys_left(), tc.keys_left) << tc.name;
  }

  // While it waits the cursor is hidden.
  Screen s;
  bool hidden = false;
  s.be.on_empty = [&s, &hidden] {
    hidden = !s.con.cursor_visible();
    return '\r';
  };
  beta(s.con);
  EXPECT_TRUE(hidden);
}

TEST(MessageRow, UnableToOpenExportFile) {
  Screen s;
  test::paint(s.con, '#', 0x3F);
  s.be.delay(10);
  unable_to_open_export_file(s.con);
  EXPECT_EQ(text_at(s.con, 16, 15, 49), "           Unable to open export file            ");
  EXPECT_EQ(test::attr_mismatch(s.con, 16, 15, 49, kBlackOnGrey), 0);
  EXPECT_EQ(s.con.cell(15, 15).ch, '#');
  EXPECT_EQ(s.con.cell(65, 15).ch, '#');
  ASSERT_EQ(s.be.tones().size(), 3u);
  EXPECT_EQ(s.be.tones()[0].hz, 70u);
  EXPECT_EQ(s.be.tones()[0].start_ms, 610u);  // the bong follows a 600 ms wait
  EXPECT_EQ(s.be.now_ms(), 10u + 600 + 525);
  EXPECT_EQ(s.con.attribute(), kBlackOnGrey);
  EXPECT_EQ(s.con.win_left(), 16);
  EXPECT_EQ(s.con.win_top(), 15);
}

struct PathCase {
  std::string path;
  std::string shown;
};

TEST(ExportFailureBox, BoxPathAndTheClearedScreenAfter) {
  const std::string tail27 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0";
  const std::vector<PathCase> cases = {
      {"C:\\OUT\\27.STR", "C:\\OUT\\27.STR"},
      {std::string(30, 'P'), std::string(30, 'P')},
      {"C:\\" + std::string(40, 'D') + "\\" + tail27, "..." + tail27},
  };
  for (const PathCase& tc : cases) {
    Screen s;
    Snapshot snap;
    snapshot_at_key(s, snap, 'k');
    export_failure(s.con, tc.path);
    ASSERT_TRUE(snap.cells) << tc.path;
    const ScreenCells& f = *snap.cells;
    test::expect_box(f, 22, kWhiteOnBlue,
                     {{8, "╒═══════════════════════════════════╕"},
                      {9, "│                                   │"},
                      {10, "│    UNABLE TO OPEN EXPORT FILE:    │"},
                      {12, "│                                   │"},
                      {13, "│  Please check export drive/path   │"},
                      {14, "│   and then begin program again    │"},
                      {15, "│    (Press any key to continue)    │"},
                      {16, "╘═══════════════════════════════════╛"}});
    EXPECT_EQ(text_at(f, 22, 11, 5), "│    ") << tc.path;
    EXPECT_EQ(text_at(f, 27, 11, static_cast<int>(tc.shown.size())), tc.shown) << tc.path;
    EXPECT_EQ(test::attr_mismatch(f, 27, 11, static_cast<int>(tc.shown.size()), kYellowOnBlue), 0)
        << tc.path;
    EXPECT_EQ(text_at(f, 58, 11, 1), "│") << "the border stays: " << tc.path;
    EXPECT_EQ(snap.col, 27 + static_cast<int>(tc.shown.size())) << tc.path;
    EXPECT_EQ(snap.tones, 3u) << "the bong sounds before the wait: " << tc.path;

    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(s.con.row_text(row), std::string(80, ' ')) << tc.path << ", row " << row;
      EXPECT_EQ(test::attr_mismatch(s.con, 1, row, 80, 0x07), 0) << tc.path << ", row " << row;
    }
    EXPECT_EQ(s.con.cursor_col(), 1);
    EXPECT_EQ(s.con.cursor_row(), 1);
    EXPECT_TRUE(s.con.cursor_visible());
    EXPECT_EQ(s.con.win_bottom(), 25);
  }
}

TEST(ExportFailureBox, ClearsTheCurrentWindowFirstAndTakesAWholeExtendedKey) {
  Screen s;
  test::paint(s.con, '#', 0x3F);
  s.con.window(16, 15, 65, 15);  // as left by the message-row line
  s.con.textbackground(15);
  s.con.textcolor(0);
  std::optional<ScreenCells> at_key;
  int reads = 0;
  s.be.on_empty = [&] {
    if (!at_key) at_key = s.con.cells();
    return ++reads == 1 ? 0 : 81;  // PgDn answers the box
  };
  export_failure(s.con, "C:\\X.STR");
  EXPECT_EQ(reads, 2) << "the scan code goes with its 0";
  ASSERT_TRUE(at_key);
  const ScreenCells& f = *at_key;
  // Beside the box the message row is blank in light grey; the rows around it are untouched.
  EXPECT_EQ(text_at(f, 16, 15, 6), "      ");
  EXPECT_EQ(test::attr_mismatch(f, 16, 15, 6, kBlackOnGrey), 0);
  EXPECT_EQ(text_at(f, 59, 15, 7), "       ");
  EXPECT_EQ(test::attr_mismatch(f, 59, 15, 7, kBlackOnGrey), 0);
  EXPECT_EQ(test::ch_at(f, 15, 15), '#');
  EXPECT_EQ(test::ch_at(f, 66, 15), '#');
  EXPECT_EQ(test::ch_at(f, 16, 14), '#');
}

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

TEST(SourceFailureBox, ShadowBoxAndTheNameRule) {
  const std::string name33 = "C:\\DATA\\ARCHIVE\\1999\\CUSTOMER.DTF";
  const std::string name34 = "C:\\DATA\\ARCHIVE\\1999\\CUSTOMERS.DTF";
  ASSERT_EQ(name33.size(), 33u);
  ASSERT_EQ(name34.size(), 34u);
  const std::vector<PathCase> cases = {
      {"C:\\CUST.DTF", "C:\\CUST.DTF"},
      {name33, name33},
      {name34, name34.substr(0, 30) + "..."},
      {std::string(79, 'N'), std::string(30, 'N') + "..."},
  };
  for (const PathCase& tc : cases) {
    Screen s;
    test::paint(s.con, '#', 0x07);
    s.con.window(29, 20, 52, 20);  // a field of the dialog, outside the box
    Snapshot snap;
    snapshot_at_key(s, snap, 'k');
    source_failure(s.con, tc.path);
    ASSERT_TRUE(snap.cells) << tc.path;
    const ScreenCells& f = *snap.cells;
    test::expect_box(f, 22, kWhiteOnBlue,
                     {{8, "╒═══════════════════════════════════╕"},
                      {9, "│                                   │"},
                      {10, "│    UNABLE TO OPEN SOURCE FILE:    │"},
                      {12, "│                                   │"},
                      {13, "│  Please check source drive/path   │"},
                      {14, "│   and then begin program again    │"},
                      {15, "│    (Press any key to continue)    │"},
                      {16, "╘═══════════════════════════════════╛"}});
    EXPECT_EQ(text_at(f, 24, 11, static_cast<int>(tc.shown.size())), tc.shown) << tc.path;
    EXPECT_EQ(test::attr_mismatch(f, 24, 11, static_cast<int>(tc.shown.size()), kYellowOnBlue), 0)
        << tc.path;
    EXPECT_EQ(text_at(f, 58, 11, 1), "│") << tc.path;
    // The shadow: two columns right of the box and one row under it, black on black.
    for (int row = 9; row <= 16; ++row) {
      EXPECT_EQ(text_at(f, 59, row, 2), "▓▓") << "row " << row;
      EXPECT_EQ(test::attr_mismatch(f, 59, row, 2, 0x00), 0) << "row " << row;
    }
    EXPECT_EQ(text_at(f, 24, 17, 37), repeat("▓", 37));
    EXPECT_EQ(test::attr_mismatch(f, 24, 17, 37, 0x00), 0);
    EXPECT_EQ(test::ch_at(f, 23, 17), '#');
    EXPECT_EQ(test::ch_at(f, 61, 12), '#');
    // The dialog's field was cleared; the rest of the menu screen stays under the box.
    EXPECT_EQ(text_at(f, 29, 20, 24), std::string(24, ' '));
    EXPECT_EQ(test::ch_at(f, 28, 20), '#');
    EXPECT_EQ(test::ch_at(f, 53, 20), '#');
    EXPECT_EQ(test::ch_at(f, 10, 12), '#');

    EXPECT_EQ(s.con.row_text(11), std::string(80, ' ')) << "cleared after the key";
    EXPECT_EQ(s.con.cursor_row(), 1);
    EXPECT_TRUE(s.con.cursor_visible());
  }
}

TEST(MemoryBox, StaysWithTheKeyEchoedUnderIt) {
  Screen s(0x07);
  test::paint(s.con, '#', 0x07);
  s.be.keys("z");
  memory_error(s.con);
  // The whole screen was the current window, so it was cleared.
  EXPECT_EQ(s.con.row_text(5), std::string(80, ' '));
  test::expect_box(s.con, 22, kWhiteOnCyan,
                   {{8, "╒═══════════════════════════════════╕"},
                    {9, "│      MEMORY ALLOCATION ERROR      │"},
                    {10, "│ An error has ocurred while trying │"},
                    {11, "│ to allocate memory. You may still │"},
                    {12, "│ be able to run this program by    │"},
                    {13, "│ disabling any TSR's and/or exiting│"},
                    {14, "│ out of \"Windows\" and/or rebooting │"},
                    {15, "│ your system and then trying again.│"},
                    {16, "│    (Press any key to continue)    │"},
                    {17, "╘═══════════════════════════════════╛"}});
  EXPECT_EQ(s.con.cell(22, 18), (Cell{'z', 0x07}));
  EXPECT_EQ(s.be.tones().size(), 3u);
  EXPECT_EQ(s.con.attribute(), 0x07);
  EXPECT_EQ(s.con.win_left(), 1);
  EXPECT_EQ(s.con.win_bottom(), 25);
}

}  // namespace
}  // namespace kx
