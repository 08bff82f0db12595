// The main menu: the backdrop, the menu box, its highlight and the key loop that picks the mode.
#include "ui/main_menu.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/keys.h"
#include "ui/furniture.h"
#include "ui/help_viewer.h"

namespace kx {
namespace {

constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kCyan = 3;
constexpr int kLightGrey = 7;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

constexpr int kBoxLeft = 24;
constexpr int kBoxTop = 8;
constexpr int kHighlightCol = 25;
constexpr int kFirstItemRow = 11;

struct Item {
  char key;  // upper case; the lower case letter picks it too
  std::string_view line;
  std::string_view highlighted;
  int value;
};

// Every letter stays in column 27 when highlighted: the highlighted text is the menu line less
// its first blank, written one column further right.
constexpr std::array<Item, 5> kItems = {{
    {'D', "   D - Extract Data              ", "  D - Extract Data            ", 1},
    {'F', "   F - Extract Form Design       ", "  F - Extract Form Design     ", 2},
    {'P', "   P - Extract Programming       ", "  P - Extract Programming     ", 3},
    {'A', "   A - Extract All               ", "  A - Extract All             ", 4},
    {'X', "   X - Exit KALDERIX             ", "  X - Exit KALDERIX            ", 0},
}};

void put_at(Console& con, int col, int row, std::string_view text) {
  con.gotoxy(col, row);
  con.cputs(text);
}

// The item (1 to 5) a menu letter picks, or 0 for any other key.
int item_for_letter(int key) {
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  for (size_t n = 0; n < kItems.size(); ++n) {
    if (kItems[n].key == key) return static_cast<int>(n) + 1;
  }
  return 0;
}

int value_of(int item) {
  return kItems[item - 1].value;
}

}  // namespace

void set_background(Console& con) {
  banner(con);
  con.textmode(-1);
  con.textcolor(kWhite);
  con.textbackground(kLightGrey);
  put_at(con, 1, 3, std::string(kCols, ' '));

  con.textcolor(kWhite);
  con.textbackground(kCyan);
  const std::string shade(kCols, '\xB0');
  for (int row = 4; row <= 24; ++row) put_at(con, 1, row, shade);

  // The key line fills the bottom row to its last cell, so it is written with wrapping off.
  std::string keys = " Esc-Exit to DOS                    ";
  keys += '\x18';
  keys += '\x19';
  keys += "-Select                         <F1> Help ";
  con.textcolor(kYellow);
  con.textbackground(kBlue);
  con._wscroll(0);
  put_at(con, 1, 25, keys);
  con._wscroll(1);
  con.textmode(-1);
}

void draw_menu_back(Console& con) {
  con.textmode(-1);
  con.textcolor(kBlack);
  con.textbackground(kBlack);
  const std::string shade(33, '\xB2');
  for (int row = 9; row <= 17; ++row) put_at(con, 26, row, shade);
  con.textmode(-1);
}

void draw_menu(Console& con) {
  con._setcursortype(0);
  con.textmode(-1);
  con.textbackground(kCyan);
  con.textcolor(kWhite);
  put_at(con, kBoxLeft, kBoxTop, std::string(33, ' '));
  put_at(con, kBoxLeft, kBoxTop + 1, "        KALDERIX MAIN MENU       ");
  put_at(con, kBoxLeft, kBoxTop + 2, " " + std::string(31, '\xC4') + " ");
  con.textcolor(kBlack);
  for (size_t n = 0; n < kItems.size(); ++n) {
    put_at(con, kBoxLeft, kFirstItemRow + static_cast<int>(n), kItems[n].line);
  }
  put_at(con, kBoxLeft, kBoxTop + 8, std::string(33, ' '));
  con.textmode(-1);
}

void high_light_choices(Console& con, int i) {
  con._setcursortype(0);
  if (i >= 1 && i <= static_cast<int>(kItems.size())) {
    con.textmode(-1);
    con.textcolor(kWhite);
    con.textbackground(kCyan);
    put_at(con, kHighlightCol, kFirstItemRow + i - 1, kItems[i - 1].highlighted);
  }
  con.textmode(-1);
}

int main_menu(Console& con, MenuState& menu) {
  if (menu.i < 1 || menu.i > 5) menu.i = 1;
  set_background(con);
  draw_menu_back(con);
  draw_menu(con);
  reset_video(con);

  for (;;) {
    con._setcursortype(0);
    if (menu.i == 1 || menu.i == 5) high_light_choices(con, menu.i);

    const int key = con.getch();
    if (key == kKeyEnter) {
      reset_video(con);
      return value_of(menu.i);
    }
    if (key == kKeyEsc) {
      reset_video(con);
      return 0;
    }
    if (const int item = item_for_letter(key); item != 0) {
      // Chosen at once: the menu stays on the screen with the item highlighted.
      menu.i = item;
      draw_menu(con);
      high_light_choices(con, item);
      return value_of(item);
    }

    draw_menu(con);
    con._setcursortype(0);
    // Only a real extended key (0, then its scan code) moves the highlight or opens help; a plain
    // byte with the same value as a scan code ('H', ';') does nothing. A key typed ahead behind
    // an unrecognised one is read afresh by the next round, so a letter or Esc there still acts.
    if (key != 0 || !con.kbhit()) continue;
    const int scan = con.getch();
    if (scan == kScanUp && menu.i > 1) {
      --menu.i;
      high_light_choices(con, menu.i);
    } else if (scan == kScanDown && menu.i < 5) {
      ++menu.i;
      high_light_choices(con, menu.i);
    } else if (scan == kScanF1) {
      help1(con);
    }
  }
}

}  // namespace kx
