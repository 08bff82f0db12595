// Test helpers: a headless console, screen cells read back as UTF-8, colour runs checked.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/headless_console.h"

namespace kx::test {

// A headless console with its backend; start-up colours light grey on black unless given.
struct Screen {
  HeadlessBackend be;
  Console con;
  explicit Screen(uint8_t startup_attr = 0x07) : con(be, startup_attr) {}
};

// The byte of one cell of a screen snapshot.
inline uint8_t ch_at(const ScreenCells& cells, int col, int row) {
  return cells[(row - 1) * kCols + (col - 1)].ch;
}

// `len` cells from (col, row) as UTF-8 (blank cells as blanks).
inline std::string text_at(const ScreenCells& cells, int col, int row, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= kCols; ++c) {
    const uint8_t ch = cells[(row - 1) * kCols + (c - 1)].ch;
    out += ch == 0 ? std::string_view(" ") : kCp437[ch];
  }
  return out;
}
inline std::string text_at(const Console& con, int col, int row, int len) {
  return text_at(con.cells(), col, row, len);
}

// The first cell in columns [col, col + len) of `row` whose attribute is not `attr`, or 0.
inline int attr_mismatch(const ScreenCells& cells, int col, int row, int len, uint8_t attr) {
  for (int c = col; c < col + len; ++c) {
    if (cells[(row - 1) * kCols + (c - 1)].attr != attr) return c;
  }
  return 0;
}
inline int attr_mismatch(const Console& con, int col, int row, int len, uint8_t attr) {
  return attr_mismatch(con.cells(), col, row, len, attr);
}

// Fills the whole screen with `ch` in attribute `attr`; leaves the full-screen window and the
// colours that were in force.
inline void paint(Console& con, char ch, uint8_t attr) {
  const uint8_t saved = con.attribute();
  con.textmode(-1);
  con.textcolor(attr & 0x0F);
  con.textbackground((attr >> 4) & 0x07);
  con._wscroll(0);
  for (int row = 1; row <= kRows; ++row) {
    con.gotoxy(1, row);
    con.cputs(std::string(kCols, ch));
  }
  con._wscroll(1);
  con.textcolor(saved & 0x0F);
  con.textbackground((saved >> 4) & 0x07);
}

// The screen rows of a box: each row's text (UTF-8) starting at `col`, and one attribute.
struct BoxRow {
  int row;
  std::string_view text;
};

inline void expect_box(const ScreenCells& con, int col, uint8_t attr,
                       std::initializer_list<BoxRow> rows) {
  for (const BoxRow& r : rows) {
    // Every line of these boxes is drawn from single-cell glyphs: count cells, not bytes.
    int cells = 0;
    for (unsigned char b : r.text) cells += (b & 0xC0) != 0x80;
    EXPECT_EQ(text_at(con, col, r.row, cells), r.text) << "row " << r.row;
    EXPECT_EQ(attr_mismatch(con, col, r.row, cells, attr), 0) << "row " << r.row;
  }
}
inline void expect_box(const Console& con, int col, uint8_t attr,
                       std::initializer_list<BoxRow> rows) {
  expect_box(con.cells(), col, attr, rows);
}

}  // namespace kx::test
