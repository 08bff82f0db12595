// The batch console backend and the prompted line reader (terminal with echo off, or stdin).
#include "platform/batch_console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/break_flag.h"
#include "platform/cp437.h"

namespace kx {

namespace {

constexpr int kEnterKey = 13;

bool printable(uint8_t b) {
  return b >= 0x20 && b < 0x7F;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Only sets the break flag (async-signal-safe): the interrupted read returns EINTR.
void on_prompt_sigint(int) {
  request_break();
}

// Reads bytes up to LF. Returns false at the end of input, on an error, or on Ctrl-C.
bool read_line_bytes(int fd, std::string& line, bool& interrupted) {
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      interrupted = true;
      return false;
    }
    if (n <= 0) return !line.empty();  // a last line without LF still counts
    if (c == '\n') return true;
    line.push_back(c);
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
  pending_.clear();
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
                                              int prompt_fd) {
  write_all(prompt_fd, prompt + " ");
  std::string line;
  bool interrupted = false;
  bool ok = false;
  if (tty_fd >= 0) {
    termios saved{};
    const bool have_modes = tcgetattr(tty_fd, &saved) == 0;
    // While echo is off, Ctrl-C must come back to us so that the echo is switched on again.
    struct sigaction old_int {};
    struct sigaction sa {};
    sa.sa_handler = on_prompt_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
    const bool have_handler = sigaction(SIGINT, &sa, &old_int) == 0;
    if (have_modes) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ICANON;
      tcsetattr(tty_fd, TCSANOW, &quiet);
    }
    ok = read_line_bytes(tty_fd, line, interrupted);
    if (have_modes) tcsetattr(tty_fd, TCSANOW, &saved);
    write_all(prompt_fd, "\n");
    if (have_handler) {
      sigaction(SIGINT, &old_int, nullptr);
      // Before the break is armed Ctrl-C ends the program: do so now that the terminal is back.
      if (interrupted && old_int.sa_handler == SIG_DFL) {
        clear_break();
        raise(SIGINT);
      }
    }
  } else {
    ok = read_line_bytes(in_fd, line, interrupted);
  }
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

LineReader terminal_line_reader() {
  return [](const std::string& prompt) -> std::optional<std::string> {
    // A script that pipes the answers in is served from the pipe even when the run has a
    // controlling terminal; only a terminal on standard input means someone is there to type.
    if (!isatty(STDIN_FILENO)) {
      return read_prompted_line(prompt, -1, STDIN_FILENO, STDERR_FILENO);
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::optional<std::string> line =
        read_prompted_line(prompt, tty >= 0 ? tty : STDIN_FILENO, STDIN_FILENO, STDERR_FILENO);
    if (tty >= 0) ::close(tty);
    return line;
  };
}

}  // namespace kx
