// The three speaker signals, the two console resets and the title band.
#include "ui/furniture.h"

#include <string>
#include <string_view>

namespace kx {

namespace {

constexpr std::string_view kTitleLine =
    "                       KALDERIX Data Extraction Utility                         ";
constexpr std::string_view kVersion = "Beta Version 2.00 - (C) 2026, The KALDERIX Project";
static_assert(kTitleLine.size() == kCols);
static_assert(kVersion.size() <= kCols && (kCols - kVersion.size()) % 2 == 0,
              "the version line needs equal runs of blanks on both sides");

// The version text centred in the 80 columns of row 2.
std::string version_line() {
  const size_t side = (kCols - kVersion.size()) / 2;
  std::string line(side, ' ');
  line += kVersion;
  line.append(side, ' ');
  return line;
}

void tones(Console& con, std::initializer_list<unsigned> hz, unsigned each_ms) {
  for (unsigned f : hz) {
    con.sound(f);
    con.delay(each_ms);
  }
  con.nosound();
}

}  // namespace

void beep(Console& con) {
  tones(con, {1000, 1300, 1600}, 80);
}
void bong(Console& con) {
  tones(con, {70, 80, 90}, 175);
}
void wrong_key(Console& con) {
  tones(con, {1600}, 50);
}

void cursor_home(Console& con) {
  con.window(1, 1, kCols, kRows);
  con.gotoxy(1, 24);
}

void reset_video(Console& con) {
  con.textmode(-1);
  con._setcursortype(2);
  con._wscroll(1);
}

void banner(Console& con) {
  static const std::string kVersionLine = version_line();
  con.window(1, 1, kCols, 3);
  con.textcolor(14);
  con.textbackground(1);
  con.cputs(kTitleLine);  // fills row 1; the cursor wraps to row 2
  con.cputs(kVersionLine);
  con.window(1, 3, kCols, 3);
  con.textcolor(15);
  con.textbackground(15);  // reduced to light grey
  con.cputs(std::string(kCols, ' '));
  con.textmode(-1);
}

}  // namespace kx
