// Tests of the Ctrl-Break questions: quitting releases the buffers, any other key redraws and goes
// on.
#include "driver/break_question.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/full_screen_reporter.h"
#include "extract/work_buffers.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tests/run_rig.h"
#include "ui/furniture.h"
#include "ui/question_boxes.h"
#include "ui/status_screens.h"

namespace kx {
namespace {

constexpr uint8_t kYellowOnBlue = 0x1E;

const std::string kPressed = "  <Ctrl-Break> Pressed...Choose 'n' to continue  ";
const std::string kCancelled = "         Extraction Cancelled by User !          ";

struct BreakQuestion : ::testing::Test {
  BreakQuestion() {
    run.name_ptr = "C:\\DB\\CUST.DTF";
    run.output_filename = "C:\\DB\\8.STR";
    run.num_data_recs = 1234;
    EXPECT_EQ(allocate(run), 1);
    // The progress screen as the scan shows it, with a count and a percentage.
    banner(con);
    status(con, run.name_ptr);
    draw_status_screen(con);
    print_output_filename(con, run.output_filename);
    print_rec_num(con, run.num_data_recs);
    display_percent(con, 42.0f);
    fill_status(con, 42);
  }
  bool buffers_reserved() const {
    return !run.c_header.empty() && !run.d_header.empty() && !run.write_buf.empty() &&
           !run.field.empty() && !run.formdesc.empty();
  }
  bool buffers_released() const {
    return run.c_header.empty() && run.d_header.empty() && run.write_buf.empty() &&
           run.field.empty() && run.formdesc.empty() && run.p_field.empty();
  }
  std::string text(int col, int row, size_t len) const {
    return con.row_text(row).substr(col - 1, len);
  }

  HeadlessBackend be;
  Console con{be};
  MemoryFiles files;
  kx::Run run{con, files};
};

TEST_F(BreakQuestion, QuestionBox) {
  be.on_empty = [&] {
    EXPECT_EQ(text(16, 15, 49), kPressed);
    for (int col = 16; col <= 64; ++col) EXPECT_EQ(con.cell(col, 15).attr, kYellowOnBlue) << col;
    EXPECT_EQ(text(33, 11, 16), "\xD5" + std::string(14, '\xCD') + "\xB8");
    EXPECT_EQ(text(33, 12, 16), "\xB3 Quit? (y/n)  \xB3");
    EXPECT_EQ(text(33, 13, 16), "\xD4" + std::string(14, '\xCD') + "\xBE");
    EXPECT_EQ(con.cell(40, 12).attr, kYellowOnBlue);
    EXPECT_FALSE(con.cursor_visible());
    // The bong has sounded before the question.
    std::vector<unsigned> hz;
    for (const Tone& t : be.tones()) hz.push_back(t.hz);
    EXPECT_EQ(hz, (std::vector<unsigned>{70, 80, 90}));
    return 'n';
  };
  EXPECT_EQ(c_break(run), 1);
}

TEST_F(BreakQuestion, LowerYQuits) {
  be.key('y');
  EXPECT_EQ(c_break(run), 0);
  EXPECT_TRUE(buffers_released());
  EXPECT_EQ(text(16, 15, 49), kCancelled);
  EXPECT_EQ(con.cell(16, 15).attr, kYellowOnBlue);
  // The progress box is drawn again over the question and stays on the screen.
  EXPECT_EQ(con.row_text(12).find("Quit?"), std::string::npos);
  std::string screen;
  for (int row = 1; row <= kRows; ++row) screen += con.row_text(row) + "\n";
  EXPECT_NE(screen.find("CUST.DTF"), std::string::npos) << screen;
  EXPECT_NE(screen.find("8.STR"), std::string::npos) << screen;
  EXPECT_NE(screen.find("1234"), std::string::npos) << screen;
  EXPECT_NE(con.row_text(1).find("KALDERIX"), std::string::npos);
  EXPECT_TRUE(con.cursor_visible());
  EXPECT_EQ(con.win_left(), 1);
  EXPECT_EQ(con.win_bottom(), kRows);
  EXPECT_EQ(con.cursor_row(), 24);
  EXPECT_EQ(con.cursor_col(), 1);
  EXPECT_EQ(con.attribute(), con.startup_attribute());
}

// Any other answer puts back exactly what a fresh progress screen shows: the count, the
// percentage and the bar stay blank until the scan next updates them.
TEST_F(BreakQuestion, OtherKeysRedrawAndGoOn) {
  HeadlessBackend ref_be;
  Console ref(ref_be);
  ref.clrscr();
  banner(ref);
  status(ref, run.name_ptr);
  draw_status_screen(ref);
  print_output_filename(ref, run.output_filename);

  struct Case {
    const char* what;
    std::vector<int> keys;  // -1 marks an extended key: 0 and the scan code that follows
  };
  const std::vector<Case> cases = {
      {"n", {'n'}}, {"Y", {'Y'}}, {"Enter", {13}}, {"Esc", {27}}, {"F1", {-1, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t n = 0; n < c.keys.size(); ++n) {
      if (c.keys[n] == -1) {
        be.ext(c.keys[++n]);
      } else {
        be.key(c.keys[n]);
      }
    }
    EXPECT_EQ(c_break(run), 1);
    EXPECT_EQ(be.keys_left(), 0u);
    EXPECT_TRUE(buffers_reserved());
    EXPECT_EQ(con.cells(), ref.cells());
    EXPECT_EQ(con.row_text(12).find("Quit?"), std::string::npos);
  }
}

// The scan code of an extended answer must not answer the next question: Alt+2 sends 0 and
// 121, the byte of 'y'.
TEST_F(BreakQuestion, ExtendedAnswerLeavesNothingBehind) {
  be.ext(121);
  EXPECT_EQ(c_break(run), 1);
  be.key('n');
  EXPECT_EQ(c_break(run), 1);
  EXPECT_TRUE(buffers_reserved());
}

TEST_F(BreakQuestion, BreakAfterTheBuffersWereReleased) {
  run.p_field.resize(3);
  run.p_field_loaded = true;
  release_memory(run);  // the scan's own end
  ASSERT_TRUE(buffers_released());
  be.key('n');
  EXPECT_EQ(c_break(run), 1);
  be.key('y');
  EXPECT_EQ(c_break(run), 0);
  EXPECT_TRUE(buffers_released());
  EXPECT_EQ(text(16, 15, 49), kCancelled);
  // A later question, answered 'y' again, still finds nothing to release.
  be.key('y');
  EXPECT_EQ(c_break(run), 0);
  EXPECT_TRUE(buffers_released());
}

}  // namespace
}  // namespace kx
