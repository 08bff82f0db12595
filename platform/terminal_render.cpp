// The diffing renderer and the frame-rate bound.
#include "platform/terminal_render.h"

#include "platform/cp437.h"

namespace kx {

namespace {

void append_int(std::string& out, int v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 11);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

void append_sgr(std::string& out, uint8_t attr, bool fg, bool bg) {
  if (fg) {
    const int f = attr & 0x0F;
    append_int(out, (f & 8 ? 90 : 30) + dos_to_ansi(f));
  }
  if (fg && bg) out.push_back(';');
  if (bg) append_int(out, 40 + dos_to_ansi((attr >> 4) & 7));
}

void TerminalRenderer::move_to(int col, int row, std::string& out) {
  if (row == row_ && col == col_) return;
  out += "\x1B[";
  if (row == row_) {  // CHA: column only
    append_int(out, col);
    out.push_back('G');
  } else {  // CUP; the column is left out when it is the first, both for the home cell
    if (row != 1 || col != 1) append_int(out, row);
    if (col != 1) {
      out.push_back(';');
      append_int(out, col);
    }
    out.push_back('H');
  }
  col_ = col;
  row_ = row;
}

void TerminalRenderer::set_attr(uint8_t attr, std::string& out) {
  if (attr_ == attr) return;
  out += "\x1B[";
  if (attr_ < 0) {
    out += "0;";  // drop whatever else the terminal had (bold, underline)
    append_sgr(out, attr, true, true);
  } else {
    append_sgr(out, attr, (attr_ & 0x0F) != (attr & 0x0F), (attr_ & 0x70) != (attr & 0x70));
  }
  out.push_back('m');
  attr_ = attr;
}

bool looks_same(const Cell& a, const Cell& b) {
  if (a.ch == ' ' && b.ch == ' ') return (a.attr & 0x70) == (b.attr & 0x70);
  return a.ch == b.ch && (a.attr & 0x7F) == (b.attr & 0x7F);
}

// Starts a full redraw: when enough of the frame is blanks of one background, one erase in that
// background paints them all and only the rest is sent.
void TerminalRenderer::clear_to_common_blank(const ScreenCells& cells, std::string& out) {
  int count[8] = {};
  for (const Cell& c : cells)
    if (c.ch == ' ') ++count[(c.attr >> 4) & 7];
  int bg = 0;
  for (int b = 1; b < 8; ++b)
    if (count[b] > count[bg]) bg = b;
  if (count[bg] < kCols) return;  // not worth it: every cell is sent anyway
  const auto attr = static_cast<uint8_t>(bg << 4 | 0x07);
  set_attr(attr, out);
  out += "\x1B[2J";
  shown_.fill(Cell{' ', attr});
  valid_ = true;
}

void TerminalRenderer::render(const ScreenCells& cells, int cursor_col, int cursor_row,
                              bool cursor_visible, std::string& out) {
  if (!valid_) {
    col_ = row_ = 0;
    attr_ = -1;
    cursor_shown_ = -1;
    clear_to_common_blank(cells, out);
  }
  for (int row = 1; row <= kRows; ++row) {
    const Cell* want = &cells[(row - 1) * kCols];
    Cell* have = &shown_[(row - 1) * kCols];
    for (int col = 1; col <= kCols; ++col) {
      const Cell& c = want[col - 1];
      if (valid_ && looks_same(c, have[col - 1])) continue;
      // A short gap of unchanged cells on the cursor's row that look the same in the colours in
      // force costs less to write again than a CHA.
      if (row == row_ && col_ > 0 && col > col_ && col - col_ <= 3) {
        size_t gap_bytes = 0;
        bool same_look = true;
        for (int g = col_; g < col; ++g) {
          gap_bytes += kCp437[have[g - 1].ch].size();
          same_look = same_look && looks_same(have[g - 1], Cell{have[g - 1].ch, uint8_t(attr_)});
        }
        if (same_look && gap_bytes < 4) {
          for (int g = col_; g < col; ++g) out += kCp437[have[g - 1].ch];
          col_ = col;
        }
      }
      move_to(col, row, out);
      // A blank shows only its background: the foreground in force may stay.
      if (c.ch == ' ' && attr_ >= 0 && ((attr_ ^ c.attr) & 0x70) == 0) {
        have[col - 1] = Cell{' ', static_cast<uint8_t>(attr_)};
      } else {
        set_attr(c.attr, out);
        have[col - 1] = c;
      }
      out += kCp437[c.ch];
      col_ = col < kCols ? col + 1 : 0;  // past the last column the position is not trusted
      if (col_ == 0) row_ = 0;
    }
  }
  valid_ = true;
  if (cursor_visible) {
    move_to(cursor_col, cursor_row, out);
    if (cursor_shown_ != 1) out += "\x1B[?25h";
    cursor_shown_ = 1;
  } else if (cursor_shown_ != 0) {
    out += "\x1B[?25l";
    cursor_shown_ = 0;
  }
}

bool PresentThrottle::admit(uint64_t now_ms, bool force) {
  if (!force && any_ && now_ms - last_ms_ < interval_ms_) return false;
  any_ = true;
  last_ms_ = now_ms;
  return true;
}

}  // namespace kx
