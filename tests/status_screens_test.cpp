// Tests of the record progress screen, the percentage box and the extraction screen.
#include "ui/status_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "tests/screen_probe.h"
#include "ui/furniture.h"

namespace kx {
namespace {

using test::Screen;
using test::text_at;

// In a text attribute the high four bits are the background and the low four the text colour: 0x3F
// is white (15) on cyan (3), and 0x70 is black (0) on grey (7).
constexpr uint8_t kWhiteOnCyan = 0x3F;
constexpr uint8_t kBlackOnCyan = 0x30;
constexpr uint8_t kBlackOnGrey = 0x70;
constexpr uint8_t kYellowOnCyan = 0x3E;

// The glyph is a string, not a char, because box and block characters take several bytes in UTF-8.
// n therefore counts screen cells, not bytes, and zero gives an empty string.
std::string repeat(std::string_view glyph, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

// The progress screen as its callers put it together.
void progress_screen(Console& con, std::string_view name, std::string_view out, int32_t count) {
  // Leaves the screen at 0 percent with its fields filled, so what a test calls afterwards is the
  // only difference from the state that CellsAtStart checks.
  reset_video(con);
  con.clrscr();
  banner(con);
  status(con, name);
  draw_status_screen(con);
  print_rec_num(con, count);
  print_output_filename(con, out);
  display_percent(con, 0);
}

// A corner, 49 lines and a corner make 51 cells. Drawn from column 15, the box ends at column 65,
// which is where the tests look for the right border.
const std::string kBoxTop = "╒" + repeat("═", 49) + "╕";
const std::string kBoxBottom = "╘" + repeat("═", 49) + "╛";

TEST(ProgressScreen, CellsAtStart) {
  Screen s;
  progress_screen(s.con, "C:\\DATA\\CUST.DTF", "C:\\DATA\\8.STR", 0);
  test::expect_box(s.con, 15, kWhiteOnCyan,
                   {{8, kBoxTop},
                    {9, "│             EXTRACTING DATA RECORDS             │"},
                    {10, "│                                                 │"},
                    {13, "│                                                 │"},
                    {16, kBoxBottom},
                    {17, kBoxTop},
                    {18, "│        PERCENTAGE OF FILE SCANNED: "},
                    {19, "│        " + repeat("░", 33) + "        │"},
                    {20, kBoxBottom}});
  // These rows change colour where the field starts, so label and field are checked apart.
  // "│Extracting:  " is 14 cells, which puts its field at 15 + 14 = 29; the 31 cells of the
  // count's label put that field at 46.
  test::expect_box(
      s.con, 15, kWhiteOnCyan,
      {{11, "│Extracting:  "}, {12, "│Writing to:  "}, {14, "│Number of records extracted:  "}});
  test::expect_box(s.con, 29, kBlackOnCyan, {{11, "C:\\DATA\\CUST.DTF"}, {12, "C:\\DATA\\8.STR"}});
  test::expect_box(s.con, 46, kBlackOnCyan, {{14, "0"}});
  test::expect_box(s.con, 16, kBlackOnGrey,
                   {{15, "             Hit <Ctrl-Break> to quit            "}});
  test::expect_box(s.con, 52, kYellowOnCyan, {{18, "  0"}});
  EXPECT_EQ(text_at(s.con, 15, 18, 51), "│        PERCENTAGE OF FILE SCANNED:   0 %        │");
  // The figure takes columns 52 to 54 in yellow. The 11 cells from 55 to the border at 65 must be
  // back in white.
  EXPECT_EQ(test::attr_mismatch(s.con, 55, 18, 11, kWhiteOnCyan), 0);
  for (int row : {11, 12, 14, 15}) {
    EXPECT_EQ(text_at(s.con, 65, row, 1), "│") << "row " << row;
    EXPECT_EQ(s.con.cell(65, row).attr, kWhiteOnCyan) << "row " << row;
  }
  // The boxes fill rows 8 to 20, so the rows just outside them must stay blank.
  EXPECT_EQ(s.con.row_text(21), std::string(80, ' '));
  EXPECT_EQ(s.con.row_text(7), std::string(80, ' '));
  EXPECT_FALSE(s.con.cursor_visible());
}

TEST(ProgressScreen, PercentageFigure) {
  struct Case {
    float percent;
    const char* shown;
  } cases[] = {{0.0f, "  0"},  {0.4f, "  0"},  {3.3f, "  3"},  {33.4f, " 33"},
               {66.6f, " 67"}, {99.6f, "100"}, {100.0f, "100"}};
  for (const Case& tc : cases) {
    Screen s;
    progress_screen(s.con, "A.DTF", "", 0);
    // A 57 is drawn first so that the next figure has something to overwrite: for 3.3 the field
    // must read "  3", with no 5 left in front. Figures are rounded to the nearest whole number
    // (66.6 gives 67) and right-aligned in three cells.
    display_percent(s.con, 57.0f);
    display_percent(s.con, tc.percent);
    test::expect_box(s.con, 52, kYellowOnCyan, {{18, tc.shown}});
    EXPECT_EQ(text_at(s.con, 51, 18, 6), std::string(" ") + tc.shown + " %") << tc.percent;
  }
  // The background is the one in force: light grey after the closing message of an empty scan.
  Screen s;
  progress_screen(s.con, "A.DTF", "", 0);
  end_position(s.con, 0, "A.DTF");
  display_percent(s.con, 100.0f);
  // 0x7E is the same yellow (14), now on grey (7).
  test::expect_box(s.con, 52, 0x7E, {{18, "100"}});
  EXPECT_EQ(text_at(s.con, 56, 18, 1), "%");
}

TEST(ProgressScreen, BarGrowsAndNeverShrinks) {
  // The bar has 33 cells: 34 stops at 33 and -5 draws nothing. After 20, a call with 3 leaves the
  // 20 blocks standing.
  struct Case {
    std::vector<int> calls;
    int blocks;
  } cases[] = {
      {{0}, 0}, {{1}, 1}, {{11}, 11}, {{33}, 33}, {{34}, 33}, {{-5}, 0}, {{20, 3}, 20}, {{5, 0}, 5},
  };
  for (const Case& tc : cases) {
    Screen s;
    progress_screen(s.con, "A.DTF", "", 0);
    for (int n : tc.calls) fill_status(s.con, n);
    const std::string where = "after fill_status(" + std::to_string(tc.calls.back()) + ")";
    test::expect_box(s.con, 24, kWhiteOnCyan,
                     {{19, repeat("█", tc.blocks) + repeat("░", 33 - tc.blocks) + "        │"}});
    EXPECT_EQ(text_at(s.con, 15, 19, 9), "│        ") << where;
    // The bar's window and white text are in force afterwards, whatever the count.
    EXPECT_EQ(s.con.win_left(), 24) << where;
    EXPECT_EQ(s.con.win_top(), 19) << where;
    // The mask drops the background, so only the text colour is checked here.
    EXPECT_EQ(s.con.attribute() & 0x0F, 15) << where;
  }
}

// The texts are what must stand on screen after end_position. An empty output or count_text means
// that the field has been blanked, not that it goes unchecked.
struct EndCase {
  int32_t count;
  std::string message;     // columns 16 to 64
  std::string output;      // the "Writing to:" field after the end
  std::string count_text;  // the count field
};

TEST(ProgressScreen, ClosingMessageOfTheScan) {
  const std::vector<EndCase> cases = {
      {1234, "              Extraction Complete!               ", "C:\\OUT\\8.STR", "1234"},
      {0, "            No Data Records Found!               ", "", ""},
  };
  for (const EndCase& tc : cases) {
    Screen s;
    progress_screen(s.con, "C:\\CUST.DTF", "C:\\OUT\\8.STR", 0);
    // Puts 1233 on screen first, so the 1234 found later can only come from end_position. With a
    // count of 0 the starting "0" is still there, and the end has to erase it.
    if (tc.count != 0) print_rec_num(s.con, tc.count - 1);
    end_position(s.con, tc.count, "C:\\CUST.DTF");
    test::expect_box(s.con, 16, kBlackOnGrey, {{15, tc.message}});
    EXPECT_EQ(text_at(s.con, 65, 15, 1), "│") << tc.count;
    // The expected text is padded to the field's full 36 cells, columns 29 to 64, so leftovers of
    // the earlier path would show.
    EXPECT_EQ(text_at(s.con, 29, 12, 36), tc.output + std::string(36 - tc.output.size(), ' '))
        << tc.count;
    EXPECT_EQ(text_at(s.con, 46, 14, 19),
              tc.count_text + std::string(19 - tc.count_text.size(), ' '))
        << tc.count;
    EXPECT_EQ(text_at(s.con, 29, 11, 11), "C:\\CUST.DTF") << tc.count;
  }
}

TEST(StatusFields, LongPathsShowTheirEndInsideTheBorder) {
  const std::string tail33 = "\\ARCHIVE\\SALVAGE\\RUN2\\G200F27.STR";
  ASSERT_EQ(tail33.size(), 33u);
  // A path of up to 36 characters is shown whole. From 37 on, the field holds "..." and the last
  // 33 characters: 72 D's before "\A.STR" (6 characters) keep 33 - 6 = 27 of them.
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {
      {"C:\\OUT\\27.STR", "C:\\OUT\\27.STR"},
      {std::string(36, 'X'), std::string(36, 'X')},
      {"C" + std::string(36, 'X'), "..." + std::string(33, 'X')},
      {"C:\\VERY\\LONG\\PATH\\OF\\DIRECTORIES" + tail33, "..." + tail33},
      {"C:" + std::string(72, 'D') + "\\A.STR", "..." + std::string(27, 'D') + "\\A.STR"},
  };
  for (const Case& tc : cases) {
    Screen s;
    progress_screen(s.con, tc.path, "", 0);
    // The path went in as the database name, which fills row 11. This call puts it in row 12 too,
    // so both fields are held to the same shortening.
    print_output_filename(s.con, tc.path);
    for (int row : {11, 12}) {
      EXPECT_EQ(text_at(s.con, 29, row, static_cast<int>(tc.shown.size())), tc.shown)
          << tc.path << ", row " << row;
      EXPECT_EQ(text_at(s.con, 65, row, 1), "│") << tc.path << ", row " << row;
    }
  }
  // A shorter name after a longer one leaves nothing of the longer behind.
  Screen s;
  progress_screen(s.con, "A.DTF", "C:\\OUT\\G200F27.STR", 0);
  print_output_filename(s.con, "C:\\OUT\\8.STR");
  EXPECT_EQ(text_at(s.con, 29, 12, 36), "C:\\OUT\\8.STR" + std::string(24, ' '));
}

// The step screens show the output path the run composes for DESIGN.ASC and PROGRAM.ASC.
TEST(ExtractionScreen, ShowsTheComposedOutputPath) {
  // A drive without a colon gets one, and a directory gets a backslash unless it already ends in a
  // slash of either kind. An empty directory adds no separator, so "C:" gives "C:DESIGN.ASC",
  // which is relative to that drive's current directory.
  struct Case {
    const char* drive;
    const char* dir;
    const char* file;
    const char* ext;
    const char* path;
  } cases[] = {
      {"C:", "\\DATA\\", "DESIGN", "ASC", "C:\\DATA\\DESIGN.ASC"},
      {"C:", "\\DATA", "DESIGN", "ASC", "C:\\DATA\\DESIGN.ASC"},
      {"C:", "OUT/", "PROGRAM", "ASC", "C:OUT/PROGRAM.ASC"},
      {"D", "\\", "PROGRAM", "ASC", "D:\\PROGRAM.ASC"},
      {"", "", "DESIGN", "ASC", "DESIGN.ASC"},
      {"", "\\X\\", "DESIGN", "ASC", "\\X\\DESIGN.ASC"},
      {"C:", "", "DESIGN", "ASC", "C:DESIGN.ASC"},
  };
  for (const Case& tc : cases) {
    Screen s;
    // If no path comes back, the empty string makes the comparison below fail with the case's
    // parts printed, where reading an empty optional would be undefined.
    const std::string path = output_file_path(tc.drive, tc.dir, tc.file, tc.ext).value_or("");
    status_spec(s.con, "\"Form Design\"", "C:\\CUST.DTF", path);
    EXPECT_EQ(path, tc.path) << tc.drive << "|" << tc.dir << "|" << tc.file << "|" << tc.ext;
    test::expect_box(s.con, 29, kBlackOnCyan, {{12, tc.path}});
  }
}

TEST(ExtractionScreen, CellsAndTheTwoEndMessages) {
  Screen s;
  // Fills the screen with a loud pattern, and the next line hides the cursor. The blank rows and
  // the visible cursor checked below must then be the work of status_spec, not the state of a new
  // screen.
  test::paint(s.con, '#', 0x42);
  s.con._setcursortype(0);
  status_spec(s.con, "\"Program Spec\"", "C:\\CUST.DTF", "C:\\OUT\\PROGRAM.ASC");
  EXPECT_EQ(text_at(s.con, 24, 1, 32), "KALDERIX Data Extraction Utility");
  for (int row : {4, 7, 17, 25}) EXPECT_EQ(s.con.row_text(row), std::string(80, ' ')) << row;
  test::expect_box(s.con, 15, kWhiteOnCyan,
                   {{8, kBoxTop},
                    {9, "│             EXTRACTING: "},
                    {10, "│                                                 │"},
                    {11, "│Extracting:  "},
                    {12, "│Writing to:  "},
                    {13, "│                                                 │"},
                    {14, "│                                                 │"},
                    {15, "│        This may take several minutes...         │"},
                    {16, kBoxBottom}});
  test::expect_box(s.con, 41, kBlackOnCyan, {{9, "\"Program Spec\""}});
  test::expect_box(s.con, 29, kBlackOnCyan, {{11, "C:\\CUST.DTF"}, {12, "C:\\OUT\\PROGRAM.ASC"}});
  // Unlike the progress screen, which keeps its cursor hidden, this one hands back plain grey on
  // black, a visible cursor and a window reaching column 80.
  EXPECT_EQ(s.con.attribute(), 0x07);
  EXPECT_TRUE(s.con.cursor_visible());
  EXPECT_EQ(s.con.win_right(), 80);

  // Both routines go through the same checks by function pointer. Each sounds three tones, so the
  // first pitch, 1000 or 70 Hz, is what tells success from failure by ear.
  struct End {
    void (*routine)(Console&);
    const char* message;
    unsigned first_hz;
    size_t tones;
  } ends[] = {
      {status_complete, "              Extraction Complete !              ", 1000, 3},
      {unable_to_extract, "  Structure is missing/damaged -- Not Extracted  ", 70, 3},
  };
  for (const End& e : ends) {
    Screen t;
    status_spec(t.con, "\"Form Design\"", "C:\\CUST.DTF", "C:\\DESIGN.ASC");
    // Scrolling is turned off beforehand so that the check for 1 below proves the routine turns it
    // on again.
    t.con._wscroll(0);
    e.routine(t.con);
    test::expect_box(t.con, 16, kBlackOnGrey, {{15, e.message}});
    // The message is 49 cells wide, columns 16 to 64; one cell more on either side would overwrite
    // a border.
    EXPECT_EQ(text_at(t.con, 15, 15, 1), "│") << e.message;
    EXPECT_EQ(text_at(t.con, 65, 15, 1), "│") << e.message;
    ASSERT_EQ(t.be.tones().size(), e.tones) << e.message;
    EXPECT_EQ(t.be.tones()[0].hz, e.first_hz) << e.message;
    EXPECT_EQ(t.con.attribute(), 0x07) << e.message;
    EXPECT_EQ(t.con.wscroll(), 1) << e.message;
    EXPECT_EQ(t.con.win_bottom(), 25) << e.message;
  }
}

}  // namespace
}  // namespace kx
