// Test harness: a program run on a pseudo-terminal, and a small VT grid that shows its screen.
//
// Typical use:
//   std::string err;
//   auto p = kx::test::PtyProcess::spawn({KX_BINARY, "X.DTF"}, dir, {}, err);
//   ASSERT_TRUE(p) << err;
//   ASSERT_TRUE(p->wait_for_text("WARNING", 5000)) << p->screen().dump();
//   p->send("\x1B");                       // keys as a terminal sends them
//   auto status = p->wait_exit(5000);      // exit code, or -1 on time-out
//   EXPECT_TRUE(p->modes().canonical);     // the terminal was restored
//   EXPECT_FALSE(p->screen().alternate());
//
// Nothing here sleeps: every wait is a poll() on the pty with a deadline.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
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

// The pty's line settings, read from its slave side.
struct TermModes {
  bool ok = false;  // false when tcgetattr failed
  bool canonical = false, echo = false, isig = false, icrnl = false, ixon = false, iexten = false;
};

class PtyProcess {
 public:
  // Starts argv[0] (searched on PATH when it has no slash) with arguments argv[1..] in `cwd`
  // (empty: this process's directory) on a new pty of `cols` x `rows`, with the pty as stdin,
  // stdout and stderr, as the foreground job of a small session leader that plays the shell
  // (so Ctrl-Z really stops it and SIGCONT resumes it). `env` entries "NAME=value" are
  // added to (or replace in) this process's environment; TERM defaults to xterm-256color.
  // nullptr with `error` set when the pty or the process cannot be made.
  static std::unique_ptr<PtyProcess> spawn(const std::vector<std::string>& argv,
                                           const std::string& cwd,
                                           const std::vector<std::string>& env, std::string& error,
                                           int cols = kCols, int rows = kRows);
  ~PtyProcess();  // kills the program (SIGKILL) if it still runs, and reaps it
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Writes bytes to the terminal as typed keys ("\x1B[A" is Up in xterm's normal mode).
  void send(std::string_view bytes);
  // Reads output for `ms` milliseconds (or until nothing more is wanted), feeding the grid.
  void pump(int ms);
  // Reads until `done(screen())` holds or `timeout_ms` passes; returns whether it held.
  bool wait_for(const std::function<bool(const VtGrid&)>& done, int timeout_ms);
  bool wait_for_text(std::string_view cp437, int timeout_ms);
  // Reads output until the program ends or `timeout_ms` passes. Returns the exit status, 128 + n
  // when signal n ended it, -1 on time-out (the program keeps running).
  int wait_exit(int timeout_ms);
  bool exited() const { return exited_; }
  // Reads output until the program is stopped (job control) or `timeout_ms` passes.
  bool wait_stopped(int timeout_ms);
  // Sets a new window size; the child gets SIGWINCH.
  void resize(int cols, int rows);
  // Sends a signal to the program (the pty's foreground job).
  void send_signal(int sig);

  const VtGrid& screen() const { return grid_; }
  const std::string& output() const { return output_; }  // every byte received so far
  TermModes modes() const;

 private:
  PtyProcess() = default;
  bool read_some(int timeout_ms);  // false when nothing came in time
  void reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open: the line settings stay readable after the child ends
  bool exited_ = false;
  int status_ = -1;
  VtGrid grid_;
  std::string output_;
};

}  // namespace kx::test
