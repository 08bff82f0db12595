// The conio operations on a virtual 80x25 text screen, over a backend that shows it and reads keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kx {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

// One character cell: a code page 437 byte and a text attribute (foreground in bits 0-3,
// background in bits 4-6; bit 7, blink, is never set by this program).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

using ScreenCells = std::array<Cell, kCols * kRows>;  // row-major, row 1 first

// What differs between the real terminal and the headless test console.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;

  // Next keyboard byte in DOS form: a plain key is its code page 437 byte (Enter 13, Esc 27,
  // Backspace 8); an extended key is 0 on one call and its scan code on the next. Blocks.
  virtual int read_key() = 0;
  // True while a byte is waiting (the scan code behind a 0 always is).
  virtual bool key_waiting() = 0;

  // The screen changed. The backend may show it at once or later, at a bounded rate;
  // `force` shows it now (before a key wait, a delay, and at the end).
  // `cursor_col`/`cursor_row` are 1-based screen coordinates.
  virtual void present(const ScreenCells& cells, int cursor_col, int cursor_row,
                       bool cursor_visible, bool force) = 0;

  virtual void sound(unsigned hz) = 0;
  virtual void nosound() = 0;
  virtual void delay(unsigned ms) = 0;

  // False while a change made now would not be shown before the next one anyway (the terminal
  // sends at most ~30 frames a second): a field that changes on every record may then wait.
  // A backend that shows every change says true.
  virtual bool frame_due() { return true; }
  // The calls of Console::frame_due that the last answer of frame_due stands for, that call
  // included: the console answers false to the ones after it without asking, up to this count
  // (and asks again after every present). At least 1; 1 has every call ask.
  virtual unsigned frame_due_span() const { return 1; }
};

class Console;

// How a typed line is shown while it is edited.
enum class LineEcho {
  kTyped,   // each character at the cursor as it is typed
  kBlank,   // a blank in the current colours for each character: nothing of it reaches the screen
  kRedrawn  // `LineRules::redraw` shows the whole line before every key is read
};

enum class LineExit { kEnter, kEsc };

// What one line editor takes, refuses and ends on. Enter always ends; Backspace takes back the
// last character; extended keys other than Left are ignored.
struct LineRules {
  size_t limit = 0;  // characters the line may hold
  LineEcho echo = LineEcho::kTyped;
  bool esc_ends = false;          // Esc ends the line; else it is a character like any other
  bool left_erases = true;        // Left (0,75) takes back as Backspace does; else it is ignored
  bool controls_refused = false;  // control characters are refused like one past the limit
  // A refused character; a screen can sound its rejected-key signal. May be empty.
  std::function<void(Console&)> on_refused;
  // With LineEcho::kRedrawn: shows `text`, the line so far.
  std::function<void(Console&, const std::string& text)> redraw;
};

// The console operations of the program, with the semantics DOS conio gave them.
// Coordinates are 1-based (column, row). Single-threaded.
class Console {
 public:
  explicit Console(ConsoleBackend& backend, uint8_t startup_attr = 0x07);

  // Later output, clrscr and gotoxy are relative to and confined to the window; the cursor goes
  // to its top-left. Out-of-range or inverted coordinates are ignored (the window stays).
  void window(int left, int top, int right, int bottom);
  // Window blanked in the current colours; cursor to its top-left.
  void clrscr();
  // Inside the window; a position outside it leaves the cursor where it is.
  void gotoxy(int col, int row);
  int wherex() const;              // column relative to the window
  int wherey() const;              // row relative to the window
  void textcolor(int color);       // foreground 0-15
  void textbackground(int color);  // only the low three bits count: 15 gives light grey (7)

  // Writes bytes at the cursor in the current colours. LF: one row down, same column;
  // CR: window's left column; past the last column: next row's left column when `_wscroll`
  // is 1, the same row's left column when 0; below the last row: the window scrolls up one row.
  void cputs(std::string_view text);
  // printf-style formatting ("%s", "%ld", "%3.0f"), then cputs.
  void cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void _wscroll(int on);  // 1 normally; 0 only while a screen's bottom row is written
  int wscroll() const { return wscroll_; }
  // Only -1 (the mode in force): window back to the full screen, colours back to the start-up
  // colours; nothing is cleared.
  void textmode(int mode);
  void _setcursortype(int type);  // 0 hidden, 2 normal

  int getch();   // one key byte, not echoed (shows the screen first)
  int getche();  // as getch, echoed at the cursor
  bool kbhit();
  // buf[0] holds the capacity with the terminator; at most buf[0]-1 characters are taken.
  // Backspace (8) or Left (0,75) erases; other extended keys are ignored; Enter ends.
  // buf[1] gets the count; the text starts at buf[2], zero-terminated. Returns buf + 2.
  char* cgets(char* buf);
  // As cgets; a character refused because the line is full calls `on_refused` (if not null),
  // so a screen can sound its rejected-key signal. The line is shown as `echo` says
  // (LineEcho::kRedrawn is not for a line buffer).
  char* cgets(char* buf, void (*on_refused)(Console&), LineEcho echo = LineEcho::kTyped);
  // The line editor under cgets and every other typed line: edits `text` (which may start
  // non-empty when the line is redrawn) until Enter or, if the rules say so, Esc.
  LineExit edit_line(std::string& text, const LineRules& rules);

  void sound(unsigned hz);
  void nosound();
  void delay(unsigned ms);  // shows the screen first

  // Shows the screen now.
  void flush();
  // See ConsoleBackend::frame_due. Asked per record: only a call at the end of the backend's
  // span (frame_due_span), or the first after a present, reaches the backend; the others cost a
  // countdown.
  bool frame_due() { return --due_countdown_ == 0 && ask_frame_due(); }

  // Inspection (tests, and the terminal backend's repaint).
  const ScreenCells& cells() const { return cells_; }
  const Cell& cell(int col, int row) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  // The 80 bytes of a screen row (1-based), as code page 437.
  std::string row_text(int row) const;
  int cursor_col() const { return cur_col_; }  // screen coordinates
  int cursor_row() const { return cur_row_; }
  bool cursor_visible() const { return cursor_visible_; }
  uint8_t attribute() const { return attr_; }
  uint8_t startup_attribute() const { return startup_attr_; }
  int win_left() const { return win_left_; }
  int win_top() const { return win_top_; }
  int win_right() const { return win_right_; }
  int win_bottom() const { return win_bottom_; }

 private:
  void put(uint8_t ch);        // control bytes LF, CR, BS, BEL act; others are shown
  void put_glyph(uint8_t ch);  // shown as it is, then the cursor advances (wrap, scroll)
  void line_feed();            // one row down, scrolling the window below its last row
  void scroll_window();
  void changed();
  // The screen to the backend (`force`: shown now); the next frame_due asks the backend.
  void present(bool force);
  bool ask_frame_due();

  ConsoleBackend& backend_;
  unsigned due_countdown_ = 1;  // calls of frame_due until the next one asks the backend
  ScreenCells cells_{};
  uint8_t startup_attr_;
  uint8_t attr_;
  int win_left_ = 1, win_top_ = 1, win_right_ = kCols, win_bottom_ = kRows;
  int cur_col_ = 1, cur_row_ = 1;  // screen coordinates
  int wscroll_ = 1;
  bool cursor_visible_ = true;
};

}  // namespace kx
