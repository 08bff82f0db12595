// Tests of the main menu on the headless console: choices, highlight, redraws and the backdrop.
#include "ui/main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_console.h"

namespace kx {
namespace {

constexpr uint8_t kBlackOnCyan = 0x30;
constexpr uint8_t kWhiteOnCyan = 0x3F;

enum Key { kUp = 1000 + 72, kDown = 1000 + 80, kF1 = 1000 + 59, kPgDn = 1000 + 81 };

void script(HeadlessBackend& be, const std::vector<int>& keys) {
  for (int k : keys) {
    if (k >= 1000) {
      be.ext(k - 1000);
    } else {
      be.key(k);
    }
  }
}

// Which menu item (1 to 5) shows the highlight, 0 when none does, -1 when more than one does.
int highlighted_item(const Console& con) {
  int found = 0;
  for (int item = 1; item <= 5; ++item) {
    // The item letter stands in column 27: black on cyan normally, white when highlighted.
    const uint8_t attr = con.cell(27, 10 + item).attr;
    if (attr == kWhiteOnCyan) {
      if (found != 0) return -1;
      found = item;
    } else if (attr != kBlackOnCyan) {
      return -1;
    }
  }
  return found;
}

struct MenuCase {
  const char* what;
  std::vector<int> keys;
  int result;
  int highlight;  // item highlighted when the menu returns; 0 none
  int current;    // MenuState::i afterwards
};

TEST(MainMenu, KeysChooseAndHighlight) {
  const std::vector<MenuCase> cases = {
      {"Enter at once", {13}, 1, 1, 1},
      {"Down x4, Enter", {kDown, kDown, kDown, kDown, 13}, 0, 5, 5},
      {"Down x5 stays on Exit", {kDown, kDown, kDown, kDown, kDown, 13}, 0, 5, 5},
      {"Up on item 1 stays", {kUp, 13}, 1, 1, 1},
      {"Down, Down, Up", {kDown, kDown, kUp, 13}, 2, 2, 2},
      {"Esc", {27}, 0, 1, 1},
      {"d", {'d'}, 1, 1, 1},
      {"F", {'F'}, 2, 2, 2},
      {"p", {'p'}, 3, 3, 3},
      {"P from Exit", {kDown, kDown, kDown, kDown, 'P'}, 3, 3, 3},
      {"a", {'a'}, 4, 4, 4},
      {"X", {'X'}, 0, 5, 5},
      {"x", {'x'}, 0, 5, 5},
      {"z on item 1 highlights again", {'z', 13}, 1, 1, 1},
      {"z on item 2 leaves no highlight", {kDown, 'z', 13}, 2, 0, 2},
      {"Tab on item 3", {kDown, kDown, 9, 13}, 3, 0, 3},
      {"Home on item 4", {kDown, kDown, kDown, 1000 + 71, 13}, 4, 0, 4},
      {"arrow after z highlights", {kDown, 'z', kDown, 13}, 3, 3, 3},
      {"plain H is not Up", {kDown, 'H', 13}, 2, 0, 2},
      {"plain P after z is a letter", {kDown, 'z', 'P'}, 3, 3, 3},
      {"Esc typed ahead behind z", {kDown, 'z', 27}, 0, 0, 2},
      {"plain ; is not F1", {kDown, ';', 13}, 2, 0, 2},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend be;
    Console con(be);
    MenuState menu;
    script(be, c.keys);
    EXPECT_EQ(main_menu(con, menu), c.result);
    EXPECT_EQ(be.keys_left(), 0u);
    EXPECT_EQ(highlighted_item(con), c.highlight);
    EXPECT_EQ(menu.i, c.current);
  }
}

TEST(MainMenu, ResetOnlyOnEnterAndEsc) {
  struct Case {
    int key;
    bool cursor_visible;
  };
  for (const Case& c : {Case{13, true}, Case{27, true}, Case{'a', false}}) {
    SCOPED_TRACE(c.key);
    HeadlessBackend be;
    Console con(be);
    MenuState menu;
    be.key(c.key);
    main_menu(con, menu);
    EXPECT_EQ(con.cursor_visible(), c.cursor_visible);
    EXPECT_EQ(con.win_left(), 1);
    EXPECT_EQ(con.win_bottom(), kRows);
    EXPECT_EQ(con.attribute(), con.startup_attribute());
  }
}

TEST(MainMenu, CurrentItemSurvivesTheCall) {
  HeadlessBackend be;
  Console con(be);
  MenuState menu;
  script(be, {kDown, kDown, kDown, 27});
  EXPECT_EQ(main_menu(con, menu), 0);
  // Item 4 is current but, being neither first nor last, is not highlighted on the new screen.
  be.key(13);
  EXPECT_EQ(main_menu(con, menu), 4);
  EXPECT_EQ(highlighted_item(con), 0);
}

TEST(MainMenu, HelpAndBackRedrawsTheMenu) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int result;
    int highlight;
  };
  // The help page count (PgDn then Esc twice) proves help was open: on the menu Esc would end it.
  const std::vector<Case> cases = {
      {"item 1", {kF1, kPgDn, 27, 27, 13}, 1, 1},
      {"item 3", {kDown, kDown, kF1, kPgDn, 27, 27, 13}, 3, 0},
      {"item 5", {kDown, kDown, kDown, kDown, kF1, 27, 13}, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend be;
    Console con(be);
    MenuState menu;
    script(be, c.keys);
    EXPECT_EQ(main_menu(con, menu), c.result);
    EXPECT_EQ(be.keys_left(), 0u);
    EXPECT_EQ(highlighted_item(con), c.highlight);
    EXPECT_NE(con.row_text(9).find("KALDERIX MAIN MENU"), std::string::npos);
    EXPECT_EQ(con.row_text(25)[0], ' ');
    EXPECT_EQ(static_cast<uint8_t>(con.row_text(12)[0]), 0xB0);
  }
}

TEST(MainMenu, ScreenLayout) {
  HeadlessBackend be;
  Console con(be);
  MenuState menu;
  be.key(27);
  main_menu(con, menu);

  // Row 25: the key line, to the last cell, and no scroll (the title band is still on row 1).
  std::string keys = " Esc-Exit to DOS                    \x18\x19-Select";
  keys += "                         <F1> Help ";
  ASSERT_EQ(keys.size(), 80u);
  EXPECT_EQ(con.row_text(25), keys);
  for (int col = 1; col <= kCols; ++col) EXPECT_EQ(con.cell(col, 25).attr, 0x1E) << col;
  EXPECT_NE(con.row_text(1).find("KALDERIX Data Extraction Utility"), std::string::npos);
  EXPECT_EQ(con.row_text(3), std::string(80, ' '));
  EXPECT_EQ(con.cell(40, 3).attr, 0x7F);

  // The box, its shadow and the shaded field, cell by cell.
  for (int row = 4; row <= 24; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      const Cell& cell = con.cell(col, row);
      const bool in_box = col >= 24 && col <= 56 && row >= 8 && row <= 16;
      const bool in_shadow = col >= 26 && col <= 58 && row >= 9 && row <= 17;
      if (in_box) {
        EXPECT_EQ(cell.attr >> 4, 3) << col << "," << row;
      } else if (in_shadow) {
        EXPECT_EQ(cell, (Cell{0xB2, 0x00})) << col << "," << row;
      } else {
        EXPECT_EQ(cell, (Cell{0xB0, kWhiteOnCyan})) << col << "," << row;
      }
    }
  }
  const std::vector<std::string> box = {
      std::string(33, ' '),
      "        KALDERIX MAIN MENU       ",
      " " + std::string(31, '\xC4') + " ",
      "  D - Extract Data              ",
      "  F - Extract Form Design       ",
      "  P - Extract Programming       ",
      "  A - Extract All               ",
      "  X - Exit KALDERIX             ",
      std::string(33, ' '),
  };
  for (int n = 0; n < 9; ++n) {
    // Column 24 onwards; the item lines in the table above start one column in.
    const std::string shown = con.row_text(8 + n).substr(23, 33);
    EXPECT_EQ(shown, n >= 3 && n <= 7 ? " " + box[n] : box[n]) << "row " << 8 + n;
  }
  EXPECT_EQ(con.cell(30, 9).attr, kWhiteOnCyan);
  EXPECT_EQ(con.cell(30, 10).attr, kWhiteOnCyan);
  EXPECT_EQ(con.cell(24, 16).attr, kBlackOnCyan);
  // The highlight of item 1 runs from column 25 for 30 cells; the cells around it stay black.
  EXPECT_EQ(con.cell(24, 11).attr, kBlackOnCyan);
  EXPECT_EQ(con.cell(25, 11).attr, kWhiteOnCyan);
  EXPECT_EQ(con.cell(54, 11).attr, kWhiteOnCyan);
  EXPECT_EQ(con.cell(55, 11).attr, kBlackOnCyan);
}

TEST(MainMenu, HighlightOfEachItem) {
  const std::vector<std::string> texts = {
      "  D - Extract Data            ", "  F - Extract Form Design     ",
      "  P - Extract Programming     ", "  A - Extract All             ",
      "  X - Exit KALDERIX            "};
  for (int item = 1; item <= 5; ++item) {
    SCOPED_TRACE(item);
    HeadlessBackend be;
    Console con(be);
    draw_menu(con);
    high_light_choices(con, item);
    const std::string& text = texts[item - 1];
    EXPECT_EQ(con.row_text(10 + item).substr(24, text.size()), text);
    for (size_t n = 0; n < text.size(); ++n) {
      EXPECT_EQ(con.cell(25 + static_cast<int>(n), 10 + item).attr, kWhiteOnCyan) << n;
    }
    EXPECT_EQ(highlighted_item(con), item);
    EXPECT_FALSE(con.cursor_visible());
    EXPECT_EQ(con.attribute(), con.startup_attribute());
  }
  // Any other value draws nothing.
  for (int item : {0, 6, -1}) {
    HeadlessBackend be;
    Console con(be);
    draw_menu(con);
    const ScreenCells before = con.cells();
    high_light_choices(con, item);
    EXPECT_EQ(con.cells(), before) << item;
  }
}

}  // namespace
}  // namespace kx
