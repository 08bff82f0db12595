// The diffing screen renderer: what the terminal shows, and the bytes that change it to a frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace kx {

// The ANSI colour number (0-7) of a DOS colour's low three bits: DOS counts blue as bit 0 and
// red as bit 2, ANSI the other way round (DOS 1 blue is ANSI 4, 4 red is ANSI 1).
constexpr int dos_to_ansi(int dos) {
  return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2);
}

// Appends the SGR parameters that select a DOS attribute: foreground 30-37, or 90-97 for the
// bright colours 8-15; background 40-47 (bit 7, blink, is never set by this program and ignored).
void append_sgr(std::string& out, uint8_t attr, bool fg, bool bg);

// True when the two cells look the same on a terminal: blanks need only the same background
// (their foreground shows nothing); other cells the same character and colours (blink ignored).
bool looks_same(const Cell& a, const Cell& b);

// Keeps what the terminal shows and turns a new frame into as few bytes as it can: only cells
// that look different are sent; a full redraw starts with one erase in the background most
// blanks have; the cursor is moved (CUP, or CHA on the same row) only when the next cell
// to send is not where the terminal's cursor already is, and a short run of unchanged cells in
// the current colours is rewritten instead when that is cheaper; SGR is sent only when the
// attribute changes. The terminal is expected to have autowrap off (after column 80 the cursor
// position is taken as unknown anyway). Pure: it only builds bytes.
class TerminalRenderer {
 public:
  // Appends to `out` the bytes that bring the terminal to `cells` with the cursor at
  // (`cursor_col`, `cursor_row`), shown or hidden. Afterwards the renderer takes the terminal
  // to show exactly that.
  void render(const ScreenCells& cells, int cursor_col, int cursor_row, bool cursor_visible,
              std::string& out);
  // Forget what the terminal shows (start, resume after suspend, resize): the next render sends
  // every cell, the colours and the cursor state.
  void invalidate() { valid_ = false; }
  const ScreenCells& shown() const { return shown_; }

 private:
  void move_to(int col, int row, std::string& out);
  void set_attr(uint8_t attr, std::string& out);
  void clear_to_common_blank(const ScreenCells& cells, std::string& out);

  ScreenCells shown_{};
  bool valid_ = false;
  int col_ = 0, row_ = 0;  // the terminal's cursor, 1-based; 0 when unknown
  int attr_ = -1;          // the terminal's current attribute; -1 when unknown
  int cursor_shown_ = -1;  // 1 shown, 0 hidden, -1 unknown
};

// Bounds how often frames go out: at most one each `interval_ms`, unless forced.
class PresentThrottle {
 public:
  explicit PresentThrottle(unsigned interval_ms = 33) : interval_ms_(interval_ms) {}
  // True when a frame offered at `now_ms` goes out now (then it counts as sent).
  bool admit(uint64_t now_ms, bool force);
  // True when a frame offered at `now_ms` would go out (nothing counts as sent).
  bool due(uint64_t now_ms) const {
    return !any_ || (now_ms >= last_ms_ && now_ms - last_ms_ >= interval_ms_);
  }

 private:
  unsigned interval_ms_;
  bool any_ = false;
  uint64_t last_ms_ = 0;
};

// How many calls of a question asked very often (per record: is a frame due?) one read of the
// coarse clock answers for: the span doubles, up to kMaxSpan, while a read sees the same coarse
// millisecond as the one before, and is one again when it does not. So fast calls read the clock
// a few times per tick and at most once in kMaxSpan calls, and an answer that changed waits at
// most two ticks, or kMaxSpan calls when the calls slow down all at once. The caller counts the
// calls (Console::frame_due) and starts again at one call after every present.
class ClockSampling {
 public:
  static constexpr unsigned kMaxSpan = 256;
  // A read of the clock that showed `now_ms`: the span it answers for.
  unsigned read(uint64_t now_ms) {
    span_ = now_ms == last_ms_ ? std::min(span_ * 2, kMaxSpan) : 1;
    last_ms_ = now_ms;
    return span_;
  }
  unsigned span() const { return span_; }

 private:
  unsigned span_ = 1;
  uint64_t last_ms_ = UINT64_MAX;
};

}  // namespace kx
