// The real console backend: a POSIX terminal in raw mode showing the 80x25 screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fd_write.h"
#include "platform/key_decoder.h"
#include "platform/terminal_render.h"

namespace kx {

// Shows the screen on the terminal of standard input and output, in the alternate screen, the
// glyphs of code page 437 as UTF-8, and reads keys through KeyDecoder.
//   The user's terminal comes back on every way out: the destructor undoes each mode it set, in
//   reverse; SIGTERM, SIGHUP, SIGQUIT and (before arm_break) SIGINT restore it and end the
//   process by the signal's default action; SIGTSTP restores it, stops, and on SIGCONT the
//   program's screen is entered and sent again in full.
//   Frames go out through TerminalRenderer (changed cells only), at most one each 33 ms unless
//   forced; a frame held back goes out at the next present, key read, key check or delay.
//   frame_due, asked per record, is reached only as often as the clock's ticks tell calls apart
//   (ClockSampling: the console counts the calls between).
//   A terminal smaller than 80x25 shows a plain message with the size it has and the size
//   needed; frames are kept but not drawn meanwhile (a present never blocks), and key reads wait
//   until the terminal is made large enough (then the screen is sent again in full). Esc then
//   leaves: the terminal is restored and the program ends with status 0, as every other end of
//   this program does. Any other resize also sends the screen again in full.
//   The speaker: sound() rings the terminal bell for the failure and rejected-key signals (see
//   rings_bell); delay() really waits.
class TerminalBackend : public ConsoleBackend {
 public:
  // nullptr with `error` set when standard input or standard output is not a terminal, or the
  // terminal cannot be put into raw mode; nothing is left changed then.
  static std::unique_ptr<TerminalBackend> open(std::string& error);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  int read_key() override;
  bool key_waiting() override;
  void present(const ScreenCells& cells, int cursor_col, int cursor_row, bool cursor_visible,
               bool force) override;
  void sound(unsigned hz) override;
  void nosound() override {}
  void delay(unsigned ms) override;
  bool frame_due() override;
  unsigned frame_due_span() const override { return due_sampling_.span(); }

  // Bytes sent to the terminal so far (measurements).
  uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  TerminalBackend(int in_fd, int out_fd);
  void restore();  // runs the undo stack; idempotent
  void send(const std::string& bytes);
  void flush_frame();
  // Looks at the size after a resize or resume (or `always`) and switches between the screen
  // and the size message.
  void check_events(bool always = false);
  void show_size_message();
  void wait_while_too_small();
  bool read_input(int timeout_ms);  // false when nothing came within the time

  int in_fd_, out_fd_;
  std::vector<std::function<void()>> undo_;
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  PresentThrottle throttle_;
  ClockSampling due_sampling_;  // the calls one read of the clock in frame_due answers for
  ScreenCells cells_{};
  const ScreenCells* src_ = nullptr;  // the console's cells, copied only when a frame goes out
  int cursor_col_ = 1, cursor_row_ = 1;
  bool cursor_visible_ = true;
  bool frame_pending_ = false;
  bool have_frame_ = false;
  int cols_ = kCols, rows_ = kRows;
  bool too_small_ = false;
  int message_cols_ = 0, message_rows_ = 0;  // the size the message on screen names
  unsigned last_hz_ = 0;
  uint64_t bytes_sent_ = 0;
  std::string frame_;
};

// The bell rule: low tones (below 200 Hz) ring once per falling-or-first tone (the failure
// signal 70, 80, 90 Hz rings once); high tones (1500 Hz and up) ring unless they continue a
// rising run from 1000 Hz up (the rejected-key signal 1600 Hz rings; the success signal 1000,
// 1300, 1600 Hz does not). `previous_hz` is the tone before, 0 for none.
bool rings_bell(unsigned hz, unsigned previous_hz);

// The text shown on a terminal too small for the screen, lines separated by "\r\n".
std::string size_message(int cols, int rows);

}  // namespace kx
