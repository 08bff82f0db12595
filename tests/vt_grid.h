// A small VT grid emulator: replays terminal output into code page 437 cells with DOS colours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kx::test {

// Enough of an xterm to check what a full-screen program drew: CUP/HVP, CHA, VPA, CUU/CUD/
// CUF/CUB, ED, EL, SGR (0, 1, 22, 30-37, 39, 40-47, 49, 90-97, 100-107), DEC modes ?25, ?7 and
// ?1049/?1047/?47, ESC 7/8, CR, LF, BS, TAB and BEL; UTF-8 text is turned into code page 437
// cells ('?' where no byte shows it). Colours come back as DOS attributes (foreground bits 0-3,
// background bits 4-6), default 0x07. Anything else is skipped.
class VtGrid {
 public:
  VtGrid(int cols = kCols, int rows = kRows);

  void feed(std::string_view bytes);
  // A new window size; what fits stays, as in xterm.
  void resize(int cols, int rows);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  const Cell& at(int col, int row) const;  // 1-based, of the screen in use
  std::string row_text(int row) const;     // the row's code page 437 bytes
  // The row as UTF-8 (readable in failure messages).
  std::string row_utf8(int row) const;
  // True when some row holds `cp437` (code page 437 bytes).
  bool contains(std::string_view cp437) const;
  // All rows as UTF-8 lines, for failure messages.
  std::string dump() const;

  int cursor_col() const { return col_; }  // 1-based
  int cursor_row() const { return row_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate() const { return alternate_; }  // alternate screen in use
  bool autowrap() const { return autowrap_; }
  int bells() const { return bells_; }

 private:
  void print(uint8_t ch);
  void csi(char final_byte, std::string_view params);
  void sgr(std::string_view params);
  void erase(int from_col, int from_row, int to_col, int to_row);
  void set_mode(std::string_view params, bool on);
  std::vector<Cell>& screen() { return alternate_ ? alt_ : main_; }
  const std::vector<Cell>& screen() const { return alternate_ ? alt_ : main_; }

  int cols_, rows_;
  std::vector<Cell> main_, alt_;
  bool alternate_ = false;
  int col_ = 1, row_ = 1;
  bool wrap_pending_ = false;
  int saved_col_ = 1, saved_row_ = 1;
  uint8_t fg_ = 7, bg_ = 0;
  bool bold_ = false;
  bool cursor_visible_ = true;
  bool autowrap_ = true;
  int bells_ = 0;
  // Parser state.
  enum class State { kText, kEsc, kCsi, kOsc, kUtf8 } state_ = State::kText;
  std::string seq_;
  int utf8_left_ = 0;
};

}  // namespace kx::test
