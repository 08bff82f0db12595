// The log-in box, the design lock box, the refusal box and the Ctrl-Break question.
#include "ui/question_boxes.h"

#include <initializer_list>
#include <string>

#include "ui/furniture.h"
#include "ui/screen_text.h"
#include "ui/status_screens.h"

namespace kx {

namespace {

constexpr int kBoxInner = 35;
constexpr size_t kNameCells = 39;  // columns 24 to 62 of row 9
constexpr size_t kNameShown = 34;  // columns 24 to 57, inside the box
constexpr int kBlue = 1;
constexpr int kYellow = 14;
constexpr int kQuitInner = 14;

// A box of the access check at columns 22 to 58 from row 7, white on cyan.
void draw_box(Console& con, std::initializer_list<std::string_view> inner_lines) {
  con.textcolor(15);
  con.textbackground(3);
  int row = 7;
  con.gotoxy(22, row++);
  con.cputs(frame_top(kBoxInner));
  for (std::string_view text : inner_lines) {
    con.gotoxy(22, row++);
    con.cputs(framed(text, kBoxInner));
  }
  con.gotoxy(22, row);
  con.cputs(frame_bottom(kBoxInner));
}

// The message row of the progress box, yellow on blue.
void message_line(Console& con, std::string_view text) {
  con.window(16, 15, 65, 15);
  con.textcolor(kYellow);
  con.textbackground(kBlue);
  con.cputs(text);
}

void redraw_progress(Console& con, std::string_view name_ptr, std::string_view output_filename,
                     int32_t num_data_recs) {
  status(con, name_ptr);
  print_output_filename(con, output_filename);
  print_rec_num(con, num_data_recs);
}

// The message line and the quit box over the status box just drawn; the key that answered.
int quit_question(Console& con) {
  bong(con);
  message_line(con, "  <Ctrl-Break> Pressed...Choose 'n' to continue  ");

  con.window(33, 11, 53, 14);
  con.textcolor(kYellow);
  con.textbackground(kBlue);
  draw_lines(con,
             {frame_top(kQuitInner), framed(" Quit? (y/n)", kQuitInner), frame_bottom(kQuitInner)});

  con._setcursortype(0);
  const int ans = con.getch();
  // An extended key answers with its 0; its scan code is dropped so that it cannot answer the
  // next question.
  if (ans == 0 && con.kbhit()) con.getch();
  return ans;
}

// After 'y': the status box just drawn again says so; cursor home.
void cancelled_line(Console& con) {
  message_line(con, "         Extraction Cancelled by User !          ");
  con._setcursortype(2);
  con.textmode(-1);
  cursor_home(con);
}

// After any other key: the cursor and the mode back, the screen cleared with its banner, for the
// boxes that were under the question to be drawn again.
void screen_afresh(Console& con) {
  con._setcursortype(2);
  con.textmode(-1);
  con.clrscr();
  banner(con);
}

}  // namespace

void login_box(Console& con, std::string_view name_ptr, char* userid, char* password) {
  con.window(1, 1, kCols, kRows);  // the whole screen is cleared, whatever window was in force
  con.clrscr();
  draw_box(con, {"", "", "", "  User Id:", "", " Password:", ""});

  con.window(24, 9, 24 + static_cast<int>(kNameCells) - 1, 9);
  con.textcolor(0);
  // Up to column 57: the box's right border at column 58 stays whole.
  write_field(con, name_ptr, kNameShown);

  con.window(35, 11, 55, 11);
  con.textcolor(0);
  userid[0] = static_cast<char>(kUseridLine);
  con.cgets(userid);

  // The password is echoed as blanks in the box's own colours: nothing of it reaches the screen.
  con.window(35, 13, 46, 13);
  con.textcolor(3);
  password[0] = static_cast<char>(kPasswordLine);
  read_hidden_line(con, password);

  con.textmode(-1);
  con.clrscr();
}

void lock_box(Console& con, char* password) {
  con.clrscr();
  banner(con);
  con.window(22, 8, 63, 15);
  con.textcolor(15);
  con.textbackground(3);
  const std::string blank = framed("", kBoxInner);
  draw_lines(con, {frame_top(kBoxInner), blank, blank, blank, framed(" Password:", kBoxInner),
                   blank, frame_bottom(kBoxInner)});
  con.window(24, 9, 62, 10);
  con.textcolor(0);
  con.cputs("Database is VAR locked\n\r");
  con.cputs("Enter password to continue");

  // Echoed as blanks in the box's colours: nothing of the password reaches the screen.
  con.window(35, 12, 55, 12);
  con.textcolor(3);
  password[0] = static_cast<char>(kPasswordLine);
  read_hidden_line(con, password);
}

void invalid_user(Console& con) {
  // The whole screen: after the lock box the window in force is its one-row password field.
  con.window(1, 1, kCols, kRows);
  con.clrscr();
  draw_box(con,
           {"", "", "   Not a valid user id/password", "", "        for this operation.", "", ""});
  con.textmode(-1);
  bong(con);
  cursor_home(con);
}

bool break_box(Console& con, std::string_view name_ptr, std::string_view output_filename,
               int32_t num_data_recs) {
  redraw_progress(con, name_ptr, output_filename, num_data_recs);
  if (quit_question(con) == 'y') {
    redraw_progress(con, name_ptr, output_filename, num_data_recs);
    cancelled_line(con);
    return true;
  }

  screen_afresh(con);
  status(con, name_ptr);
  draw_status_screen(con);
  print_output_filename(con, output_filename);
  return false;
}

char* read_hidden_line(Console& con, char* buf) {
  return con.cgets(buf, nullptr, LineEcho::kBlank);
}

}  // namespace kx
