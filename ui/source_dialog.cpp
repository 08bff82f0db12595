// The source file dialog: asks for the database file name, opens it, then asks for the destination.
#include "ui/source_dialog.h"

#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/host_names.h"
#include "ui/furniture.h"
#include "ui/main_menu.h"
#include "ui/message_boxes.h"
#include "ui/screen_text.h"

namespace kx {
namespace {

constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

constexpr int kBoxLeft = 10;
constexpr int kBoxWidth = 61;

// One input row of the dialog. The text is shown from `col`; the cursor stands just after it and
// must stay inside the field, so at most `field_width - 1` cells are shown: a longer text shows
// its end behind "...", the part being typed.
struct Field {
  int row;
  int col;
  int field_width;  // columns the field may use on its row
  size_t limit;     // characters the user may type
};

// ".DTF" may still be appended to the name, so 79 - 4 typed characters.
constexpr Field kNameField = {20, 23, 47, 75};
// A backslash may still be appended to the destination, so 79 - 1.
constexpr Field kDestField = {21, 34, 36, 78};

void put_at(Console& con, int col, int row, std::string_view text) {
  con.gotoxy(col, row);
  con.cputs(text);
}

// The field is edited in a window of its own, which stays in force while a key is read: the
// source failure box clears the current window first, and that must be the field alone, so the
// menu screen and the dialog stay visible around the box.
void show_field(Console& con, const Field& f, const std::string& text) {
  con.window(f.col, f.row, f.col + f.field_width - 1, f.row);
  con.textcolor(kWhite);
  con.textbackground(kBlue);
  // The whole field is blanked, so a shorter text never leaves the tail of a longer one behind.
  con.clrscr();
  con.cputs(fit_tail(text, static_cast<size_t>(f.field_width - 1)));
}

// Edits `text` in field `f` until Enter or Esc. Characters past the field's limit, and control
// characters (they would move the cursor out of the field), are refused with wrong_key.
LineExit edit_field(Console& con, const Field& f, std::string& text) {
  LineRules rules;
  rules.limit = f.limit;
  rules.echo = LineEcho::kRedrawn;
  rules.esc_ends = true;
  rules.left_erases = false;
  rules.controls_refused = true;
  rules.on_refused = [](Console& c) { wrong_key(c); };
  rules.redraw = [&f](Console& c, const std::string& line) { show_field(c, f, line); };
  return con.edit_line(text, rules);
}

void draw_dialog(Console& con) {
  reset_video(con);
  cursor_home(con);
  con.textcolor(kBlack);
  con.textbackground(kBlack);
  for (int row = 20; row <= 23; ++row) put_at(con, 12, row, std::string(kBoxWidth, '\xB2'));
  con._setcursortype(2);
  con.textcolor(kYellow);
  con.textbackground(kBlue);
  const std::string blank(kBoxWidth, ' ');
  std::string label = "  File name:";
  label.resize(kBoxWidth, ' ');
  put_at(con, kBoxLeft, 19, blank);
  put_at(con, kBoxLeft, 20, label);
  put_at(con, kBoxLeft, 21, blank);
  put_at(con, kBoxLeft, 22, blank);
}

// "C:\" and the current directory of the current drive, ending in a backslash. A directory too
// long for the field, or with a character the screen cannot show (日本), gives an empty default
// instead of a cut or garbled one: a bare name typed there is looked up in the current
// directory, which is what the default stands for.
std::string default_name(FileServices& files) {
  int drive = files.current_drive();
  if (drive < 0 || drive > 25) drive = 2;
  std::string name(1, static_cast<char>('A' + drive));
  name += ":\\";
  name += files.current_dir();
  if (name.back() != '\\') name += '\\';
  if (name.size() > kNameField.limit || name_for_screen(name) != name) name.clear();
  return name;
}

// True when the last component of `path` has the extension ".DTF" in any case. Looked at whole,
// so "CUST.DTFX" is not taken for a database name.
bool has_dtf_extension(std::string_view path) {
  const size_t sep = path.find_last_of("\\/:");
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const size_t dot = last.rfind('.');
  return dot != std::string_view::npos && dos_equal_nocase(last.substr(dot), ".DTF");
}

}  // namespace

int get_source_file(Console& con, FileServices& files, int flag, SourceChoice& out) {
  // A failed open redraws the menu and starts over, as often as it takes.
  for (;;) {
    draw_dialog(con);
    std::string name = default_name(files);
    if (edit_field(con, kNameField, name) == LineExit::kEsc) {
      reset_video(con);
      con.clrscr();
      return kDialogEscapedName;
    }

    name = dos_upper(name);
    const DosPath parts = split_dos_path(name);
    out.drive = parts.drive;
    out.dir = parts.dir;
    if (!has_dtf_extension(name)) name += ".DTF";
    out.name_ptr = name;
    out.in_file = files.open_read(name);
    if (!out.in_file) {
      source_failure(con, name);
      set_background(con);
      draw_menu_back(con);
      draw_menu(con);
      high_light_choices(con, flag);
      continue;
    }

    // By default the output goes beside the database file.
    std::string dest = join_dos_path(out.drive, out.dir);
    if (dest.size() > kDestField.limit) dest.resize(kDestField.limit);
    con.window(1, 1, kCols, kRows);
    con.textcolor(kYellow);
    con.textbackground(kBlue);
    std::string label = " Destination directory:";
    label.resize(59, ' ');
    put_at(con, kBoxLeft, 21, label);
    if (edit_field(con, kDestField, dest) == LineExit::kEsc) {
      reset_video(con);
      out.output_filename = dest;
      return 0;
    }
    if (dest.empty() || dest.back() != '\\') dest += '\\';
    out.output_filename = dest;
    // A lone backslash or an emptied field keeps the database file's drive and directory.
    if (dest.size() != 1) {
      const DosPath where = split_dos_path(dest);
      out.drive = where.drive;
      out.dir = where.dir;
    }
    con.textmode(-1);
    cursor_home(con);
    return 1;
  }
}

}  // namespace kx
