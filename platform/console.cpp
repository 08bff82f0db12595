// The conio operations over a virtual 80x25 cell screen: windows, colours, cursor, output, keys.
#include "platform/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/keys.h"

namespace kx {

// Keeps an 80x25 screen of cells in memory and hands it to the backend whenever something visible
// changes. Text passes through put, which acts on control bytes and sends the rest to put_glyph,
// where a full row wraps and may scroll the window. The cursor is held in 1-based screen
// coordinates, while gotoxy, wherex and wherey speak in window coordinates. Moving the cursor or
// changing the window presents nothing by itself; waiting for a key, a delay or a flush forces a
// present, so the backend is up to date by then.
Console::Console(ConsoleBackend& backend, uint8_t startup_attr)
    : backend_(backend), startup_attr_(startup_attr & 0x7F), attr_(startup_attr & 0x7F) {
  cells_.fill(Cell{' ', attr_});
}

void Console::window(int left, int top, int right, int bottom) {
  // A rectangle that is off the screen or inverted is ignored whole: window and cursor stay as
  // they were.
  if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom) {
    return;
  }
  win_left_ = left;
  win_top_ = top;
  win_right_ = right;
  win_bottom_ = bottom;
  cur_col_ = left;
  cur_row_ = top;
}

void Console::clrscr() {
  const Cell blank{' ', attr_};
  for (int row = win_top_; row <= win_bottom_; ++row) {
    Cell* line = &cells_[(row - 1) * kCols];
    for (int col = win_left_; col <= win_right_; ++col) line[col - 1] = blank;
  }
  cur_col_ = win_left_;
  cur_row_ = win_top_;
  changed();
}

void Console::gotoxy(int col, int row) {
  // With the window's left edge at 10, column 3 is screen column 10 + 3 - 1 = 12. A target outside
  // the window leaves the cursor alone.
  const int screen_col = win_left_ + col - 1;
  const int screen_row = win_top_ + row - 1;
  if (col < 1 || row < 1 || screen_col > win_right_ || screen_row > win_bottom_) return;
  cur_col_ = screen_col;
  cur_row_ = screen_row;
}

int Console::wherex() const {
  return cur_col_ - win_left_ + 1;
}
int Console::wherey() const {
  return cur_row_ - win_top_ + 1;
}

void Console::textcolor(int color) {
  // The low four bits are the text colour and bits 4 to 6 the background; the mask also keeps bit
  // 7 clear. Colour 14 on 0x1F gives 0x1E.
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (color & 0x0F));
}

void Console::textbackground(int color) {
  attr_ = static_cast<uint8_t>((attr_ & 0x0F) | ((color & 0x07) << 4));
}

// Moves the window's rows up by one; the new bottom row is blank in the current colours.
void Console::scroll_window() {
  // Going from the top down, each row is read before it is overwritten. A window of one row skips
  // this loop and is only blanked.
  for (int row = win_top_; row < win_bottom_; ++row) {
    Cell* dst = &cells_[(row - 1) * kCols];
    const Cell* src = &cells_[row * kCols];
    for (int col = win_left_; col <= win_right_; ++col) dst[col - 1] = src[col - 1];
  }
  const Cell blank{' ', attr_};
  Cell* last = &cells_[(win_bottom_ - 1) * kCols];
  for (int col = win_left_; col <= win_right_; ++col) last[col - 1] = blank;
}

void Console::line_feed() {
  // The column is kept, so text needs '\r' as well as '\n' to start at the left edge.
  if (cur_row_ < win_bottom_) {
    ++cur_row_;
  } else {
    scroll_window();
  }
}

void Console::put(uint8_t ch) {
  switch (ch) {
    case '\n':
      line_feed();
      return;
    case '\r':
      cur_col_ = win_left_;
      return;
    case '\a':  // the bell rings on the speaker, not on the screen
      return;
    case '\b':
      if (cur_col_ > win_left_) --cur_col_;
      return;
    default:
      put_glyph(ch);
  }
}

void Console::put_glyph(uint8_t ch) {
  // Cells lie row by row from index 0: row 2, column 5 is 1 * 80 + 4 = 84.
  cells_[(cur_row_ - 1) * kCols + (cur_col_ - 1)] = Cell{ch, attr_};
  if (cur_col_ < win_right_) {
    ++cur_col_;
    return;
  }
  cur_col_ = win_left_;
  if (wscroll_ != 0) line_feed();  // with 0 (a screen's bottom row) the cursor stays on the row
}

void Console::cputs(std::string_view text) {
  for (char c : text) put(static_cast<uint8_t>(c));
  changed();
}

void Console::cprintf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminator: 255 characters still fit in small, 256 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    cputs(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  cputs(big);
}

void Console::_wscroll(int on) {
  wscroll_ = on != 0 ? 1 : 0;
}

void Console::textmode(int mode) {
  if (mode != -1) return;
  // The cursor stays where it is: a box drawn before stays, and so does the place after it.
  win_left_ = 1;
  win_top_ = 1;
  win_right_ = kCols;
  win_bottom_ = kRows;
  attr_ = startup_attr_;
}

void Console::_setcursortype(int type) {
  const bool visible = type != 0;
  if (visible == cursor_visible_) return;  // the record count hides it once per record
  cursor_visible_ = visible;
  changed();
}

int Console::getch() {
  present(true);
  // The mask keeps a key in 0 to 255.
  return backend_.read_key() & 0xFF;
}

int Console::getche() {
  const int key = getch();
  put(static_cast<uint8_t>(key));
  changed();
  return key;
}

bool Console::kbhit() {
  return backend_.key_waiting();
}

char* Console::cgets(char* buf) {
  return cgets(buf, nullptr);
}

char* Console::cgets(char* buf, void (*on_refused)(Console&), LineEcho echo) {
  // buf[0] counts the terminator too, and buf needs two bytes more than that. With 10, at most 9
  // characters go to buf[2] to buf[10] and the zero to buf[11]. Even a capacity of 0 writes
  // buf[2].
  const int capacity = static_cast<uint8_t>(buf[0]);
  LineRules rules;
  // No redraw callback is set here, so kRedrawn falls back to kTyped.
  rules.echo = echo == LineEcho::kBlank ? LineEcho::kBlank : LineEcho::kTyped;
  rules.limit = capacity > 0 ? static_cast<size_t>(capacity - 1) : 0;
  if (on_refused != nullptr) rules.on_refused = on_refused;
  std::string text;
  edit_line(text, rules);
  text.copy(buf + 2, text.size());
  buf[1] = static_cast<char>(text.size());
  buf[2 + text.size()] = '\0';
  return buf + 2;
}

LineExit Console::edit_line(std::string& text, const LineRules& rules) {
  const bool redrawn = rules.echo == LineEcho::kRedrawn;
  for (;;) {
    // In this mode the callback paints the line before each key, so the branches below change only
    // the text.
    if (redrawn && rules.redraw) rules.redraw(*this, text);
    const int key = getch();
    if (key == kKeyEnter) return LineExit::kEnter;
    if (key == kKeyEsc && rules.esc_ends) return LineExit::kEsc;
    if (key == 0) {
      // An extended key comes as 0 and then its scan code; the second read is needed or the code
      // would be typed as a character.
      const int scan = getch();
      if (scan != kScanLeft || !rules.left_erases) continue;  // not part of a line
    } else if (key != kKeyBackspace) {
      if (text.size() >= rules.limit || (rules.controls_refused && key < 0x20)) {
        if (rules.on_refused) rules.on_refused(*this);
        continue;
      }
      text.push_back(static_cast<char>(key));
      if (redrawn) continue;
      // A control byte typed into a line is a character.
      put_glyph(rules.echo == LineEcho::kBlank ? ' ' : static_cast<uint8_t>(key));
      changed();
      continue;
    }
    // Backspace or Left: take back the last character and blank its cell.
    if (text.empty()) continue;
    text.pop_back();
    if (redrawn) continue;
    // A wrapped line is followed back to the end of the row above. At the window's top left corner
    // the cursor stays and that cell is blanked.
    if (cur_col_ > win_left_) {
      --cur_col_;
    } else if (cur_row_ > win_top_) {
      --cur_row_;
      cur_col_ = win_right_;
    }
    cells_[(cur_row_ - 1) * kCols + (cur_col_ - 1)] = Cell{' ', attr_};
    changed();
  }
}

void Console::sound(unsigned hz) {
  backend_.sound(hz);
}
void Console::nosound() {
  backend_.nosound();
}

void Console::delay(unsigned ms) {
  present(true);
  backend_.delay(ms);
}

void Console::flush() {
  present(true);
}

std::string Console::row_text(int row) const {
  std::string text(kCols, ' ');
  if (row < 1 || row > kRows) return text;
  for (int col = 1; col <= kCols; ++col) text[col - 1] = static_cast<char>(cell(col, row).ch);
  return text;
}

void Console::changed() {
  present(false);
}

void Console::present(bool force) {
  due_countdown_ = 1;  // what the backend shows moved on: its next answer may differ
  backend_.present(cells_, cur_col_, cur_row_, cursor_visible_, force);
}

bool Console::ask_frame_due() {
  const bool due = backend_.frame_due();
  // A span of 0 is raised to 1, so the countdown never starts at 0.
  due_countdown_ = std::max(backend_.frame_due_span(), 1u);
  return due;
}

}  // namespace kx
