// The batch console backend and the prompted line reader (terminal with echo off, or stdin).
#include "platform/batch_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/break_flag.h"
#include "platform/break_signal.h"
#include "platform/cp437.h"
#include "platform/fd_write.h"
#include "platform/secret_hold.h"

namespace kx {

namespace {

constexpr int kEnterKey = 13;

bool printable(uint8_t b) {
  return b >= 0x20 && b < 0x7F;
}

// Zeros a text that held an answer before it goes.
void secure_erase(std::string& text) {
  secure_clear(text.data(), text.size());
  text.clear();
}

// The prompt's signal handlers only note what came (async-signal-safe); the interrupted read
// returns EINTR and the reader acts on it outside the handler.
volatile sig_atomic_t g_prompt_stop = 0;      // SIGTSTP: the user pressed Ctrl-Z
volatile sig_atomic_t g_prompt_continue = 0;  // SIGCONT: continued after any stop
// The terminal whose echo is off while a prompt waits, and its settings before: a signal that
// ends the process puts them back first. Written before the handlers are armed.
int g_prompt_tty = -1;
termios g_prompt_saved{};

// The signals whose default ends the process, other than those the prompt takes itself.
constexpr int kEndingSignals[] = {SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPIPE,
                                  SIGVTALRM, SIGPROF, SIGABRT, SIGIO,   SIGPWR};
constexpr int kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

void on_prompt_ending(int sig) {
  if (g_prompt_tty >= 0) tcsetattr(g_prompt_tty, TCSANOW, &g_prompt_saved);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

void on_prompt_sigint(int) {
  request_break();
}
void on_prompt_end(int sig) {
  hold_signal_raised(sig);  // SIGTERM or SIGHUP: the prompt ends, the run ends by it
}
void on_prompt_stop(int) {
  g_prompt_stop = 1;
}
void on_prompt_continue(int) {
  g_prompt_continue = 1;
}

// The handlers in force while a prompt waits, and the ones they replaced.
struct PromptSignals {
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
  struct sigaction old[5] = {};
  bool taken[5] = {};

  struct sigaction old_ending[kEndingCount] = {};
  bool taken_ending[kEndingCount] = {};

  explicit PromptSignals(bool terminal) {
    g_prompt_stop = 0;
    g_prompt_continue = 0;
    // With echo off on a terminal, every ending signal gives the user's settings back first
    // (unless inherited ignored, or someone else's handler is in place).
    for (int i = 0; terminal && g_prompt_tty >= 0 && i < kEndingCount; ++i) {
      if (sigaction(kEndingSignals[i], nullptr, &old_ending[i]) != 0 ||
          old_ending[i].sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction sa {};
      sa.sa_handler = on_prompt_ending;
      sigemptyset(&sa.sa_mask);
      taken_ending[i] = sigaction(kEndingSignals[i], &sa, nullptr) == 0;
    }
    for (int i = 0; i < 5; ++i) {
      const int sig = kSignals[i];
      // Ctrl-Z and continuing only matter while echo is off on a terminal.
      if (!terminal && (sig == SIGTSTP || sig == SIGCONT)) continue;
      if (sigaction(sig, nullptr, &old[i]) != 0) continue;
      if (old[i].sa_handler == SIG_IGN) continue;  // nohup and the like: left as the user set
      struct sigaction sa {};
      sa.sa_handler = sig == SIGINT    ? on_prompt_sigint
                      : sig == SIGTSTP ? on_prompt_stop
                      : sig == SIGCONT ? on_prompt_continue
                                       : on_prompt_end;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
      taken[i] = sigaction(sig, &sa, nullptr) == 0;
    }
  }
  ~PromptSignals() { restore(); }
  void restore() {
    for (int i = 0; i < 5; ++i) {
      if (taken[i]) sigaction(kSignals[i], &old[i], nullptr);
      taken[i] = false;
    }
    for (int i = 0; i < kEndingCount; ++i) {
      if (taken_ending[i]) sigaction(kEndingSignals[i], &old_ending[i], nullptr);
      taken_ending[i] = false;
    }
  }
  // The handler that was there before for `sig` was the default one (nobody else takes it).
  bool was_default(int sig) const {
    for (int i = 0; i < 5; ++i) {
      if (kSignals[i] == sig) return old[i].sa_handler == SIG_DFL;
    }
    return true;
  }
};

enum class LineEnd { kLine, kEnd, kInterrupted };

// Reads up to LF in blocks into `line` (at most kMaxAnswerLength bytes kept, the rest of an
// over-long line dropped); the bytes read past the LF stay in `pending` for the next prompt. The
// blocks are read straight into `pending`, so no other copy of what was read is made. The
// prompt's signals are blocked except while it waits in ppoll with `wait_mask`, so a signal that
// came just before the wait still ends it.
LineEnd read_line_bytes(int fd, SecretBuffer& pending, std::string& line,
                        const sigset_t& wait_mask) {
  for (;;) {
    const std::string_view held(pending.data(), pending.size());
    const size_t nl = held.find('\n');
    const size_t take = nl == std::string_view::npos ? held.size() : nl;
    if (line.size() < kMaxAnswerLength) {
      line.append(held.substr(0, std::min(take, kMaxAnswerLength - line.size())));
    }
    if (nl != std::string_view::npos) {
      pending.drop_front(nl + 1);
      return LineEnd::kLine;
    }
    pending.clear();
    if (break_requested() || held_signal() != 0 || g_prompt_stop || g_prompt_continue) {
      return LineEnd::kInterrupted;
    }
    if (pending.room() == 0) return line.empty() ? LineEnd::kEnd : LineEnd::kLine;  // no buffer
    pollfd p{fd, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, nullptr, &wait_mask);
    if (ready < 0 && errno == EINTR) return LineEnd::kInterrupted;
    if (ready < 0) return line.empty() ? LineEnd::kEnd : LineEnd::kLine;
    const ssize_t n = ::read(fd, pending.tail(), pending.room());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return line.empty() ? LineEnd::kEnd : LineEnd::kLine;  // a last line without LF
    pending.grow(static_cast<size_t>(n));
  }
}

}  // namespace

BatchBackend::BatchBackend(LineReader reader) : reader_(std::move(reader)) {}

void BatchBackend::present(const ScreenCells& cells, int cursor_col, int cursor_row, bool, bool) {
  // No copy: the console owns the cells and outlives its backend's use.
  cells_ = &cells;
  cursor_col_ = cursor_col;
  cursor_row_ = cursor_row;
}

int BatchBackend::read_key() {
  if (next_ < pending_.size()) return static_cast<uint8_t>(pending_[next_++]);
  secure_erase(pending_);
  next_ = 0;
  if (ended_ || cells_ == nullptr) return kEnterKey;
  const std::string prompt = prompt_left_of_cursor(*cells_, cursor_col_, cursor_row_);
  if (prompt.empty() || prompt.back() != ':') return kEnterKey;
  ++prompts_;
  std::optional<std::string> line = reader_ ? reader_(prompt) : std::nullopt;
  if (!line) {
    ended_ = true;
    return kEnterKey;
  }
  pending_ = line_to_cp437(*line);
  secure_erase(*line);
  pending_.push_back(static_cast<char>(kEnterKey));
  return static_cast<uint8_t>(pending_[next_++]);
}

std::string prompt_left_of_cursor(const ScreenCells& cells, int cursor_col, int cursor_row) {
  if (cursor_row < 1 || cursor_row > kRows || cursor_col < 1) return {};
  const int end_col = std::min(cursor_col - 1, kCols);  // last column left of the cursor
  const Cell* row = &cells[(cursor_row - 1) * kCols];
  int end = end_col;  // 1-based, inclusive
  while (end >= 1 && row[end - 1].ch == ' ') --end;
  int start = end;
  while (start >= 1 && printable(row[start - 1].ch)) --start;
  ++start;
  while (start <= end && row[start - 1].ch == ' ') ++start;
  std::string text;
  for (int c = start; c <= end; ++c) text.push_back(static_cast<char>(row[c - 1].ch));
  return text;
}

std::string line_to_cp437(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<uint8_t>(line[i]);
    if (b == 0 || b == '\r') {
      ++i;
      continue;
    }
    const int len = b >= 0x80 ? utf8_length(b) : 1;
    if (len > 1 && i + len <= line.size()) {
      const int byte = cp437_from_utf8(std::string_view(line).substr(i, len));
      if (byte > 0) {
        out.push_back(static_cast<char>(byte));
        i += len;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return out;
}

std::optional<std::string> read_prompted_line(const std::string& prompt, int tty_fd, int in_fd,
                                              int prompt_fd, SecretBuffer& pending) {
  const bool terminal = tty_fd >= 0;
  const int fd = terminal ? tty_fd : in_fd;
  termios saved{};
  const bool have_modes = terminal && tcgetattr(tty_fd, &saved) == 0;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  // The signals are blocked from before the prompt is shown: one that comes while it is written
  // is seen by the wait.
  sigset_t blocked, wait_mask;
  sigemptyset(&blocked);
  for (int sig : PromptSignals::kSignals) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  g_prompt_tty = have_modes ? tty_fd : -1;
  g_prompt_saved = saved;
  PromptSignals signals(terminal);
  if (have_modes) tcsetattr(tty_fd, TCSANOW, &quiet);
  if (prompt_fd >= 0) write_all(prompt_fd, prompt + " ");
  std::string line;
  line.reserve(kMaxAnswerLength);  // never reallocated: no copy of the answer is left behind
  LineEnd end = LineEnd::kInterrupted;
  bool dropped = false;  // a stop dropped what was typed of the line: say so when continued
  for (;;) {
    end = read_line_bytes(fd, pending, line, wait_mask);
    if (end != LineEnd::kInterrupted || break_requested() || held_signal() != 0) break;
    if (g_prompt_stop) {
      // Ctrl-Z: the user's modes (echo on) back before the stop; the terminal dropped what was
      // typed of the line, which is said when the prompt comes back.
      g_prompt_stop = 0;
      if (have_modes) tcsetattr(tty_fd, TCSANOW, &saved);
      write_all(prompt_fd, "\n");
      struct sigaction stop_default {
      }, ours{};
      stop_default.sa_handler = SIG_DFL;
      sigemptyset(&stop_default.sa_mask);
      sigaction(SIGTSTP, &stop_default, &ours);
      sigset_t stop_only;
      sigemptyset(&stop_only);
      sigaddset(&stop_only, SIGTSTP);
      raise(SIGTSTP);  // pending while blocked: taken by its default action (a stop) below
      sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
      sigprocmask(SIG_BLOCK, &stop_only, nullptr);
      sigaction(SIGTSTP, &ours, nullptr);
      // The SIGCONT that continued us is taken here, not as a second continuation later.
      sigset_t cont_only;
      sigemptyset(&cont_only);
      sigaddset(&cont_only, SIGCONT);
      const timespec now{0, 0};
      sigtimedwait(&cont_only, nullptr, &now);
      g_prompt_continue = 1;
      secure_erase(line);
      pending.clear();
      dropped = true;
    }
    if (g_prompt_continue) {
      // Continued (after Ctrl-Z or any stop): echo off again before anything is said, so that
      // nothing typed after the prompt comes back can be shown.
      g_prompt_continue = 0;
      if (have_modes) tcsetattr(tty_fd, TCSANOW, &quiet);
      if (dropped) {
        write_all(prompt_fd, "kalderix: what was typed before the stop is gone; type it again\n");
        dropped = false;
      }
      write_all(prompt_fd, prompt + " ");
    }
  }
  if (have_modes) tcsetattr(tty_fd, TCSANOW, &saved);
  if (terminal) write_all(prompt_fd, "\n");
  const int held = held_signal();
  const bool ctrl_c = break_requested();
  signals.restore();
  g_prompt_tty = -1;
  sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
  if (end == LineEnd::kInterrupted) {
    secure_erase(line);
    // Nobody else takes the signal: it ends the program now that the terminal is back.
    if (held != 0 && signals.was_default(held)) raise(held);
    if (ctrl_c && held == 0 && signals.was_default(SIGINT)) {
      clear_break();
      raise(SIGINT);
    }
    return std::nullopt;
  }
  if (end == LineEnd::kEnd) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

LineReader terminal_line_reader() {
  // Bytes of standard input read past one answer belong to the next; every copy of the reader
  // shares them.
  auto pending = std::make_shared<SecretBuffer>(kPromptBlock);
  return [pending](const std::string& prompt) -> std::optional<std::string> {
    // A script that pipes the answers in is served from the pipe even when the run has a
    // controlling terminal; only a terminal on standard input means someone is there to type.
    // Nobody reads a prompt then: the answers are taken silently.
    if (!isatty(STDIN_FILENO)) {
      return read_prompted_line(prompt, -1, STDIN_FILENO, -1, *pending);
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::optional<std::string> line = read_prompted_line(prompt, tty >= 0 ? tty : STDIN_FILENO,
                                                         STDIN_FILENO, STDERR_FILENO, *pending);
    if (tty >= 0) ::close(tty);
    return line;
  };
}

}  // namespace kx
