// The VT grid emulator of the terminal tests.
#include "tests/vt_grid.h"

#include <algorithm>

#include "platform/cp437.h"

namespace kx::test {

// Interprets a terminal's output bytes and keeps the grid of cells they would show, for tests to
// compare with what they expect. feed() is a state machine whose state lasts between calls, so a
// sequence may arrive split over several reads. Plain characters go to print(), finished control
// sequences to csi(), which hands colours to sgr() and private modes to set_mode(). The main and
// alternate buffers share one size, cursor and colour state; columns and rows count from 1, while
// cells are stored row by row from index 0.
VtGrid::VtGrid(int cols, int rows)
    : cols_(cols), rows_(rows), main_(cols * rows), alt_(cols * rows) {}

// Keeps the top left part common to both sizes, without reflowing. From 80 to 79 columns, column
// 80 is lost and row 2 starts at index 79 instead of 80.
void VtGrid::resize(int cols, int rows) {
  auto keep = [&](const std::vector<Cell>& from) {
    std::vector<Cell> to(cols * rows);
    for (int r = 0; r < std::min(rows, rows_); ++r)
      for (int c = 0; c < std::min(cols, cols_); ++c) to[r * cols + c] = from[r * cols_ + c];
    return to;
  };
  // Both copies must come before cols_ and rows_ change: keep() finds the old cells with the old
  // width.
  main_ = keep(main_);
  alt_ = keep(alt_);
  cols_ = cols;
  rows_ = rows;
  col_ = std::min(col_, cols_);
  row_ = std::min(row_, rows_);
}

const Cell& VtGrid::at(int col, int row) const {
  // Positions outside the grid read the nearest edge cell: (0, 99) on 80x25 gives column 1, row
  // 25.
  col = std::clamp(col, 1, cols_);
  row = std::clamp(row, 1, rows_);
  return screen()[(row - 1) * cols_ + (col - 1)];
}

std::string VtGrid::row_text(int row) const {
  std::string s;
  // One CP437 byte per cell, blanks included, so column c is at index c - 1.
  for (int c = 1; c <= cols_; ++c) s.push_back(static_cast<char>(at(c, row).ch));
  return s;
}

std::string VtGrid::row_utf8(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s += kCp437[at(c, row).ch];
  return s;
}

bool VtGrid::contains(std::string_view cp437) const {
  // Rows are searched one by one, so a text that wraps onto the next row is not found.
  for (int r = 1; r <= rows_; ++r)
    if (row_text(r).find(cp437) != std::string::npos) return true;
  return false;
}

std::string VtGrid::dump() const {
  std::string s = "\n";
  // The bar marks the right edge, which makes trailing blanks visible in a failure message.
  for (int r = 1; r <= rows_; ++r) s += row_utf8(r) + "|\n";
  return s;
}

void VtGrid::feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kText:
        if (b == 0x1B) {
          state_ = State::kEsc;
          seq_.clear();
        } else if (b == '\r') {
          col_ = 1;
          wrap_pending_ = false;
        } else if (b == '\n' || b == 0x0B || b == 0x0C) {
          // A line feed keeps the column; only a carriage return goes back to column 1.
          if (row_ < rows_) ++row_;
          wrap_pending_ = false;
        } else if (b == 0x08) {
          if (col_ > 1) --col_;
          wrap_pending_ = false;
        } else if (b == '\t') {
          // Tab stops are at 9, 17, 25 and so on: column 8 goes to 9, column 9 to 17, and column
          // 80 of 80 stays.
          col_ = std::min(cols_, (col_ - 1) / 8 * 8 + 9);
        } else if (b == 0x07) {
          ++bells_;
        } else if (b < 0x20 || b == 0x7F) {
          // other controls show nothing
        } else if (b < 0x80) {
          print(b);
        } else {
          const int len = utf8_length(b);
          if (len == 0) {
            print('?');
          } else {
            seq_.assign(1, c);
            utf8_left_ = len - 1;
            state_ = State::kUtf8;
          }
        }
        break;
      case State::kUtf8:
        if ((b & 0xC0) != 0x80) {  // broken character: show it and take this byte afresh
          print('?');
          state_ = State::kText;
          // The state is already kText, which never calls feed() again, so this recursion is one
          // level deep.
          feed(std::string_view(&c, 1));
          break;
        }
        seq_.push_back(c);
        if (--utf8_left_ == 0) {
          const int ch = cp437_from_utf8(seq_);
          print(ch < 0 ? '?' : static_cast<uint8_t>(ch));
          state_ = State::kText;
        }
        break;
      case State::kEsc:
        // Text is the default next state, so two-byte and unknown escapes end here; the branches
        // that expect more bytes override it.
        state_ = State::kText;
        if (b == '[') {
          state_ = State::kCsi;
          seq_.clear();
        } else if (b == ']') {
          state_ = State::kOsc;
        } else if (b == '7') {
          saved_col_ = col_;
          saved_row_ = row_;
        } else if (b == '8') {
          col_ = saved_col_;
          row_ = saved_row_;
        } else if (b == 'c') {
          *this = VtGrid(cols_, rows_);
        } else if (b == '(' || b == ')') {
          state_ = State::kOsc;  // charset designation: skip the next byte via the OSC path
          seq_ = "charset";
        }
        break;
      case State::kOsc:
        if (seq_ == "charset") {
          seq_.clear();
          state_ = State::kText;
        } else if (b == 0x07 || b == '\\') {
          state_ = State::kText;
        }
        break;
      case State::kCsi:
        // A byte in this range ends the sequence, the others are collected: ESC[10;40H calls
        // csi('H', "10;40").
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kText;
          csi(static_cast<char>(b), seq_);
        } else {
          seq_.push_back(c);
        }
        break;
    }
  }
}

void VtGrid::print(uint8_t ch) {
  // The wrap is delayed: filling the last column leaves the cursor there, and only the next
  // character moves on. With autowrap off, that character overwrites the last column instead.
  if (wrap_pending_ && autowrap_) {
    col_ = 1;
    if (row_ < rows_) {
      ++row_;
    } else {  // scroll the screen up one row
      auto& s = screen();
      std::move(s.begin() + cols_, s.end(), s.begin());
      std::fill(s.end() - cols_, s.end(), Cell{});
    }
  }
  wrap_pending_ = false;
  uint8_t fg = bold_ ? (fg_ | 8) : fg_;
  // The attribute has the background in the high four bits: foreground 14 on background 1 gives
  // 0x1E.
  screen()[(row_ - 1) * cols_ + (col_ - 1)] = Cell{ch, static_cast<uint8_t>(fg | (bg_ << 4))};
  if (col_ < cols_) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

namespace {

// A missing number becomes -1: ";5" gives {-1, 5}. Even empty parameters give one element, so
// callers may read n[0].
std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  int value = -1;
  for (const char c : params) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // The cap keeps the next multiplication by ten within int.
      value = std::min(value, 100000);
    } else if (c == ';' || c == ':') {
      out.push_back(value);
      value = -1;
    }
  }
  out.push_back(value);
  return out;
}

int arg(const std::vector<int>& n, size_t i, int fallback) {
  // An explicit 0 counts as missing too, so ESC[0;0H goes to column 1, row 1.
  return i < n.size() && n[i] > 0 ? n[i] : fallback;
}

// ANSI colour numbers have red in bit 0 and blue in bit 2; DOS the other way round.
uint8_t ansi_to_dos(int ansi) {
  // Swaps bits 0 and 2 and keeps green: blue 4 becomes 1, yellow 3 becomes 6.
  return static_cast<uint8_t>(((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2));
}

}  // namespace

void VtGrid::csi(char f, std::string_view params) {
  if (!params.empty() && params[0] == '?') {
    if (f == 'h' || f == 'l') set_mode(params.substr(1), f == 'h');
    return;
  }
  if (!params.empty() && (params[0] == '>' || params[0] == '<' || params[0] == '=')) return;
  const auto n = numbers(params);
  wrap_pending_ = false;
  switch (f) {
    case 'H':
    case 'f':
      row_ = std::clamp(arg(n, 0, 1), 1, rows_);
      col_ = std::clamp(arg(n, 1, 1), 1, cols_);
      break;
    case 'G':
    case '`':
      col_ = std::clamp(arg(n, 0, 1), 1, cols_);
      break;
    case 'd':
      row_ = std::clamp(arg(n, 0, 1), 1, rows_);
      break;
    case 'A':
      row_ = std::max(1, row_ - arg(n, 0, 1));
      break;
    case 'B':
      row_ = std::min(rows_, row_ + arg(n, 0, 1));
      break;
    case 'C':
      col_ = std::min(cols_, col_ + arg(n, 0, 1));
      break;
    case 'D':
      col_ = std::max(1, col_ - arg(n, 0, 1));
      break;
    case 'J': {
      const int mode = n[0] < 0 ? 0 : n[0];
      if (mode == 0) erase(col_, row_, cols_, rows_);
      if (mode == 1) erase(1, 1, col_, row_);
      if (mode == 2 || mode == 3) erase(1, 1, cols_, rows_);
      break;
    }
    case 'K': {
      const int mode = n[0] < 0 ? 0 : n[0];
      if (mode == 0) erase(col_, row_, cols_, row_);
      if (mode == 1) erase(1, row_, col_, row_);
      if (mode == 2) erase(1, row_, cols_, row_);
      break;
    }
    case 'm':
      sgr(params);
      break;
    default:
      break;
  }
}

void VtGrid::sgr(std::string_view params) {
  // Codes apply from left to right: "0;93;44" resets first, then sets foreground 14 and background
  // 1.
  for (int v : numbers(params)) {
    // An empty parameter means 0, so a bare ESC[m resets the colours.
    if (v < 0) v = 0;
    if (v == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = false;
    } else if (v == 1) {
      bold_ = true;
    } else if (v == 22) {
      bold_ = false;
    } else if (v >= 30 && v <= 37) {
      fg_ = ansi_to_dos(v - 30);
    } else if (v == 39) {
      fg_ = 7;
    } else if (v >= 40 && v <= 47) {
      bg_ = ansi_to_dos(v - 40);
    } else if (v == 49) {
      bg_ = 0;
    } else if (v >= 90 && v <= 97) {
      fg_ = ansi_to_dos(v - 90) | 8;
    } else if (v >= 100 && v <= 107) {
      bg_ = ansi_to_dos(v - 100) | 8;
    }
  }
}

void VtGrid::erase(int from_col, int from_row, int to_col, int to_row) {
  // The range runs in reading order with both ends included, not as a rectangle: from column 5 of
  // row 3 to the last cell, it takes the rest of row 3 and all rows below.
  const int from = (from_row - 1) * cols_ + (from_col - 1);
  const int to = (to_row - 1) * cols_ + (to_col - 1);
  // Erased cells take the background in force, so a renderer must set it before erasing.
  const Cell blank{' ', static_cast<uint8_t>(7 | (bg_ << 4))};
  for (int i = from; i <= to && i < cols_ * rows_; ++i) screen()[i] = blank;
}

void VtGrid::set_mode(std::string_view params, bool on) {
  for (int m : numbers(params)) {
    if (m == 25) cursor_visible_ = on;
    if (m == 7) autowrap_ = on;
    if (m == 47 || m == 1047 || m == 1049) {
      // Repeating the current mode must change nothing, or it would clear the alternate screen or
      // overwrite the saved cursor.
      if (on == alternate_) continue;
      if (m == 1049 && on) {
        saved_col_ = col_;
        saved_row_ = row_;
      }
      alternate_ = on;
      // The alternate screen starts empty at each switch, while the main buffer keeps its cells
      // for the return.
      if (on) std::fill(alt_.begin(), alt_.end(), Cell{});
      if (m == 1049 && !on) {
        // Only 1049 restores the cursor; 47 and 1047 leave it where it is.
        col_ = saved_col_;
        row_ = saved_row_;
      }
    }
  }
}

}  // namespace kx::test
