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
#include "tests/vt_grid.h"

namespace kx::test {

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
