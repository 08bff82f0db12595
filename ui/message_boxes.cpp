// The warning box at start and the message boxes for an output file, a source file and memory.
#include "ui/message_boxes.h"

#include <string>
#include <vector>

#include "platform/keys.h"
#include "ui/furniture.h"
#include "ui/screen_text.h"

namespace kx {

namespace {

constexpr int kBoxInner = 35;

// Widths of the yellow name fields: they stop short of the box's right border (column 58),
// leaving one cell for the echo of the key that closes the box.
constexpr size_t kExportPathCells = 30;  // columns 27 to 56
constexpr size_t kSourceNameCells = 33;  // columns 24 to 56
constexpr size_t kSourceNameCut = 30;    // a longer name shows its first 30 characters + "..."

std::string line(std::string_view text) {
  return framed(text, kBoxInner);
}

// Reads the key that closes a box, echoed; an extended key's scan code (always behind its 0) is
// taken with it, so that it does not turn up as a typed character at the next prompt.
void any_key(Console& con) {
  if (con.getche() == 0) con.getch();
}

// Waits for Enter (0) or Esc (1); any other key sounds wrong_key (the 0 of an extended key and
// its scan code each count as a key).
int enter_or_esc(Console& con) {
  for (;;) {
    const int key = con.getch();
    if (key == kKeyEsc) return 1;
    if (key == kKeyEnter) return 0;
    wrong_key(con);
  }
}

// The end of the export and source boxes: the screen cleared in the start-up colours.
void close_failure_box(Console& con) {
  cursor_home(con);
  con._setcursortype(2);
  con.textmode(-1);
  con.clrscr();
}

// The white-on-blue box for a file that cannot be opened, rows 8 to 16 from column 22, and the
// failure signal. `what` is "EXPORT" or "SOURCE", `which` the same in lower case.
void failure_box(Console& con, const std::string& what, const std::string& which) {
  con.window(22, 8, 63, 17);
  con.textcolor(15);
  con.textbackground(1);
  draw_lines(con, {frame_top(kBoxInner), line(""), line("    UNABLE TO OPEN " + what + " FILE:"),
                   line(""), line(""), line("  Please check " + which + " drive/path"),
                   line("   and then begin program again"), line("    (Press any key to continue)"),
                   frame_bottom(kBoxInner)});
  bong(con);
}

}  // namespace

int beta(Console& con) {
  con.clrscr();
  con.window(22, 5, 63, 21);
  con.textcolor(14);
  con.textbackground(3);
  draw_lines(con,
             {frame_top(kBoxInner), line("      THIS IS BETA SOFTWARE!"),
              line("     PLEASE DO NOT DISTRIBUTE"), line("       USE AT YOUR OWN RISK"), line(""),
              line("FOR YOUR OWN PROTECTION:"), line("BACKUP YOUR DATABASE BEFORE USING"), line(""),
              line("send comments or suggestions to:"), line("KALDERIX Project"),
              line("Data Salvage Support"), line("Issue tracker of the KALDERIX"),
              line("project repository"), line(""), line(" (Esc to exit...Enter to continue)"),
              frame_bottom(kBoxInner)});
  con._setcursortype(0);
  const int result = enter_or_esc(con);
  con._setcursortype(2);
  con.textmode(-1);
  cursor_home(con);
  return result;
}

void unable_to_open_export_file(Console& con) {
  con.window(16, 15, 65, 15);
  con.textbackground(15);
  con.textcolor(0);
  con.cputs("           Unable to open export file            ");
  con.delay(600);
  bong(con);
}

void export_failure(Console& con, std::string_view output_filename) {
  con.clrscr();
  failure_box(con, "EXPORT", "export");
  con.window(27, 11, 63, 11);
  con.textcolor(14);
  con.textbackground(1);
  write_field(con, output_filename, kExportPathCells);
  any_key(con);
  close_failure_box(con);
}

void source_failure(Console& con, std::string_view name_ptr) {
  con.clrscr();
  con.window(24, 9, 65, 18);
  con.textcolor(0);
  con.textbackground(0);
  const std::string side = std::string(kBoxInner, ' ') + kDarkShade + kDarkShade;
  for (int i = 0; i < 8; ++i) draw_lines(con, {side});
  draw_lines(con, {std::string(kBoxInner + 2, kDarkShade)});

  con._setcursortype(0);
  failure_box(con, "SOURCE", "source");
  con.window(24, 11, 57, 11);
  con.textcolor(14);
  con.textbackground(1);
  if (name_ptr.size() > kSourceNameCells) {
    std::string shown(name_ptr.substr(0, kSourceNameCut));
    shown += "...";
    con.cputs(shown);
  } else {
    con.cputs(name_ptr);
  }
  any_key(con);
  close_failure_box(con);
}

void memory_error(Console& con) {
  con.clrscr();
  con.window(22, 8, 63, 18);
  con.textcolor(15);
  con.textbackground(3);
  draw_lines(
      con,
      {frame_top(kBoxInner), line("      MEMORY ALLOCATION ERROR"),
       line(" An error has ocurred while trying"), line(" to allocate memory. You may still"),
       line(" be able to run this program by"), line(" disabling any TSR's and/or exiting"),
       line(" out of \"Windows\" and/or rebooting"), line(" your system and then trying again."),
       line("    (Press any key to continue)"), frame_bottom(kBoxInner)});
  con.textmode(-1);
  bong(con);
  any_key(con);
}

namespace {

// `text` in lines of at most `width` cells, broken at blanks (a longer word is cut); at most
// `rows` lines, the last cut with "..." when the text goes on.
std::vector<std::string> wrapped(std::string_view text, size_t width, size_t rows) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(at, end - at));
    at = end + 1;
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  if (lines.size() > rows) {
    lines.resize(rows);
    lines.back() = lines.back().substr(0, width - 3) + "...";
  }
  return lines;
}

}  // namespace

int not_a_database(Console& con, std::string_view name_ptr, std::string_view title,
                   std::string_view why) {
  con.clrscr();
  con.window(22, 7, 63, 19);
  con.textcolor(15);
  con.textbackground(4);
  const std::vector<std::string> reason = wrapped(why, kBoxInner - 2, 3);
  const auto reason_line = [&](size_t i) {
    return line(" " + (i < reason.size() ? reason[i] : ""));
  };
  draw_lines(con, {frame_top(kBoxInner), line(""), line("  " + std::string(title)), line(""),
                   line(" " + fit_tail(name_ptr, kBoxInner - 2)), reason_line(0), reason_line(1),
                   reason_line(2), line(""), line(" (Esc to exit...Enter to continue)"),
                   frame_bottom(kBoxInner)});
  con._setcursortype(0);
  bong(con);
  const int result = enter_or_esc(con);
  con._setcursortype(2);
  con.textmode(-1);
  con.clrscr();
  return result;
}

}  // namespace kx
