// The help viewer: draws a page, pages with PgDn and PgUp, and goes back to the menu on Esc.
#include "ui/help_viewer.h"

#include "platform/keys.h"
#include "ui/furniture.h"
#include "ui/main_menu.h"

namespace kx {
namespace {

constexpr int kBlue = 1;
constexpr int kCyan = 3;

// The whole page, cyan on blue. The last line is written with wrapping off, so the bottom-right
// cell does not scroll the screen.
void draw_page(Console& con, int page) {
  const HelpPage& lines = help_page(page);
  con.clrscr();
  con.window(1, 1, kCols, kRows);
  con.textcolor(kCyan);
  con.textbackground(kBlue);
  for (int row = 1; row < kRows; ++row) con.cputs(lines[row - 1]);
  con._wscroll(0);
  con.cputs(lines[kRows - 1]);
}

// The page the key leads to from `page`, or `page` itself when the key does nothing there;
// 0 means leave help. Only a real extended key (0, then its scan code) pages: a plain 'Q' or 'I'
// carries the same byte as PgDn or PgUp and is ignored.
int next_page(Console& con, int page) {
  for (;;) {
    const int key = con.getch();
    if (key == kKeyEsc) return page == 1 ? 0 : 1;
    if (key != 0 || !con.kbhit()) continue;
    const int scan = con.getch();
    if (scan == kScanPgDn && page < kHelpPages) return page + 1;
    if (scan == kScanPgUp && page > 1) return page - 1;
  }
}

}  // namespace

int help1(Console& con) {
  int page = 1;
  draw_page(con, page);
  for (;;) {
    const int next = next_page(con, page);
    reset_video(con);
    con._wscroll(1);
    if (next == 0) break;
    page = next;
    draw_page(con, page);
  }
  set_background(con);
  draw_menu_back(con);
  draw_menu(con);
  return 0;
}

}  // namespace kx
