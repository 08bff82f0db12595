// The Ctrl-Break question: quit the scan with the buffers released, or redraw and go on.
#include "driver/break_question.h"

#include <string_view>

#include "driver/work_buffers.h"
#include "ui/furniture.h"
#include "ui/status_screens.h"

namespace kx {
namespace {

constexpr int kBlue = 1;
constexpr int kYellow = 14;

// The message row of the progress box, yellow on blue.
void message_line(Console& con, std::string_view text) {
  con.window(16, 15, 65, 15);
  con.textcolor(kYellow);
  con.textbackground(kBlue);
  con.cputs(text);
}

void redraw_progress(Run& run) {
  status(run.con, run.name_ptr);
  print_output_filename(run.con, run.output_filename);
  print_rec_num(run.con, run.num_data_recs);
}

}  // namespace

int16_t c_break(Run& run) {
  Console& con = run.con;
  redraw_progress(run);
  bong(con);
  message_line(con, "  <Ctrl-Break> Pressed...Choose 'n' to continue  ");

  con.window(33, 11, 53, 14);
  con.textcolor(kYellow);
  con.textbackground(kBlue);
  con.cputs("\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8\n\r");
  con.cputs("\xB3 Quit? (y/n)  \xB3\n\r");
  con.cputs("\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE\n\r");

  con._setcursortype(0);
  const int ans = con.getch();
  // An extended key answers with its 0; its scan code is dropped so that it cannot answer the
  // next question.
  if (ans == 0 && con.kbhit()) con.getch();

  if (ans == 'y') {
    redraw_progress(run);
    // The scan may already have released the buffers; release_memory skips what is gone.
    release_memory(run);
    message_line(con, "         Extraction Cancelled by User !          ");
    con._setcursortype(2);
    con.textmode(-1);
    cursor_home(con);
    return 0;
  }

  con._setcursortype(2);
  con.textmode(-1);
  con.clrscr();
  banner(con);
  status(con, run.name_ptr);
  draw_status_screen(con);
  print_output_filename(con, run.output_filename);
  return 1;
}

}  // namespace kx
