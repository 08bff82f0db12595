// The terminal backend: raw mode and its undo stack, the frame flush, key reads, size and tones.
#include "platform/terminal_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/break_flag.h"
#include "platform/terminal_signals.h"

namespace kx {

namespace {

// Leaving: colours reset, autowrap and cursor back, the user's screen back.
constexpr std::string_view kRestore = "\x1B[0m\x1B[?7h\x1B[?25h\x1B[?1049l";
// Entering: the alternate screen, autowrap off (a cell in column 80 must not scroll row 25).
constexpr std::string_view kEnter = "\x1B[?1049h\x1B[?7l";

// How long a key wait sleeps in poll() before it looks at the signal flags again.
constexpr int kIdlePollMs = 250;

uint64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A clock of a few milliseconds' resolution that costs a few nanoseconds: asked per record.
uint64_t coarse_now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return now_ms();
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

bool rings_bell(unsigned hz, unsigned previous_hz) {
  if (hz == 0) return false;
  if (hz < 200) return previous_hz == 0 || previous_hz >= 200 || hz <= previous_hz;
  if (hz >= 1500) return !(previous_hz >= 1000 && previous_hz < hz);
  return false;
}

std::string size_message(int cols, int rows) {
  return "KALDERIX needs a terminal of at least 80 columns and 25 rows\r\n"
         "(this one has " +
         std::to_string(cols) + " columns and " + std::to_string(rows) +
         " rows).\r\n"
         "Make the window larger, or press Esc to leave.";
}

std::unique_ptr<TerminalBackend> TerminalBackend::open(std::string& error) {
  const int in = STDIN_FILENO, out = STDOUT_FILENO;
  if (!isatty(in) || !isatty(out)) {
    error = std::string("KALDERIX needs a terminal to run in: standard ") +
            (!isatty(in) ? "input" : "output") + " is not a terminal.";
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(in, &saved) != 0) {
    error = std::string("Cannot read the terminal settings: ") + std::strerror(errno);
    return nullptr;
  }
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C, Ctrl-Z, Ctrl-\ are signals
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  std::unique_ptr<TerminalBackend> t(new TerminalBackend(in, out));
  // Signals first, so that a signal between the steps below still puts everything back.
  install_terminal_signals(in, out, saved, raw, kRestore, kEnter);
  t->undo_.push_back([] { remove_terminal_signals(); });
  if (tcsetattr(in, TCSAFLUSH, &raw) != 0) {
    error = std::string("Cannot put the terminal into raw mode: ") + std::strerror(errno);
    return nullptr;  // the destructor undoes what was done
  }
  t->undo_.push_back([saved] {
    termios copy = saved;
    while (tcsetattr(STDIN_FILENO, TCSAFLUSH, &copy) != 0 && errno == EINTR) {
    }
  });
  t->send(std::string(kEnter));
  t->undo_.push_back([] { write_all(STDOUT_FILENO, kRestore); });
  t->check_events(true);
  return t;
}

TerminalBackend::TerminalBackend(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  take_resize_request();
  take_resume_request();
}

TerminalBackend::~TerminalBackend() {
  // A pending frame whose console may be gone is not sent (the driver flushes before it ends).
  if (have_frame_ && !too_small_ && !src_) flush_frame();
  restore();
  end_by_held_signal();  // a SIGTERM or SIGHUP that came after the scan
}

void TerminalBackend::restore() {
  while (!undo_.empty()) {
    auto undo = std::move(undo_.back());
    undo_.pop_back();
    undo();
  }
}

void TerminalBackend::send(const std::string& bytes) {
  if (bytes.empty()) return;
  write_all(out_fd_, bytes);
  bytes_sent_ += bytes.size();
}

// Reads the size after start, a resize or a resume; switches between the screen and the size
// message as the size allows.
void TerminalBackend::check_events(bool always) {
  const bool resumed = take_resume_request();
  const bool resized = take_resize_request();
  if (!always && !resumed && !resized) return;
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols_ = ws.ws_col;
    rows_ = ws.ws_row;
  } else {
    cols_ = kCols;  // size unknown: assume the screen fits
    rows_ = kRows;
  }
  const bool small = cols_ < kCols || rows_ < kRows;
  if (small) {
    if (!too_small_ || resumed || cols_ != message_cols_ || rows_ != message_rows_) {
      show_size_message();
    }
    too_small_ = true;
    return;
  }
  // Back from the message, from a stop, or a new size (some terminals lose or shift what they
  // showed): everything is sent again.
  if (too_small_ || resumed || resized) {
    too_small_ = false;
    renderer_.invalidate();
    if (have_frame_)
      flush_frame();
    else
      send("\x1B[0m\x1B[2J");
  }
}

void TerminalBackend::show_size_message() {
  renderer_.invalidate();
  message_cols_ = cols_;
  message_rows_ = rows_;
  send("\x1B[0m\x1B[?25l\x1B[2J\x1B[H\x1B[?7h" + size_message(cols_, rows_) + "\x1B[?7l");
}

void TerminalBackend::flush_frame() {
  if (src_) {
    cells_ = *src_;
    src_ = nullptr;
  }
  frame_pending_ = false;
  frame_.clear();
  renderer_.render(cells_, cursor_col_, cursor_row_, cursor_visible_, frame_);
  send(frame_);
}

void TerminalBackend::present(const ScreenCells& cells, int cursor_col, int cursor_row,
                              bool cursor_visible, bool force) {
  src_ = &cells;  // copied when the frame goes out: most changes are never sent on their own
  cursor_col_ = cursor_col < 1 ? 1 : cursor_col > kCols ? kCols : cursor_col;
  cursor_row_ = cursor_row < 1 ? 1 : cursor_row > kRows ? kRows : cursor_row;
  cursor_visible_ = cursor_visible;
  have_frame_ = true;
  frame_pending_ = true;
  check_events();
  if (too_small_) return;
  if (throttle_.admit(now_ms(), force)) flush_frame();
}

bool TerminalBackend::read_input(int timeout_ms) {
  pollfd pfd{in_fd_, POLLIN, 0};
  const uint64_t start = now_ms();
  const int r = poll(&pfd, 1, timeout_ms);
  if (r < 0) return false;  // EINTR: a signal to look at
  if (r == 0) {
    decoder_.elapse(timeout_ms < 0 ? 0 : timeout_ms);
    return false;
  }
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL) && !(pfd.revents & POLLIN)) {
    raise(SIGHUP);  // the terminal is gone: leave as a hang-up does
    return false;
  }
  uint8_t buf[256];
  const ssize_t n = ::read(in_fd_, buf, sizeof buf);
  if (n == 0) {
    raise(SIGHUP);
    return false;
  }
  if (n < 0) return false;
  const uint64_t waited = now_ms() - start;
  if (waited > 0) decoder_.elapse(static_cast<int>(waited));
  for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i]);
  return true;
}

void TerminalBackend::wait_while_too_small() {
  while (too_small_) {
    end_by_held_signal();
    read_input(decoder_.timeout_ms() < 0 ? kIdlePollMs : decoder_.timeout_ms());
    while (decoder_.has_key()) {
      const int k = decoder_.next_key();
      if (k == 0) {
        decoder_.next_key();  // extended keys do nothing here
      } else if (k == 27) {
        restore();
        std::exit(0);
      }
    }
    check_events();
  }
}

int TerminalBackend::read_key() {
  while (true) {
    // A SIGTERM or SIGHUP held during the scan ends the program here: every gathered line was
    // written before the key wait began.
    end_by_held_signal();
    check_events();
    if (too_small_) wait_while_too_small();
    if (decoder_.has_key()) return decoder_.next_key();
    if (frame_pending_) flush_frame();
    // A size change that comes just before the poll is still seen within kIdlePollMs.
    const int timeout = decoder_.timeout_ms();
    read_input(timeout < 0 ? kIdlePollMs : timeout);
  }
}

bool TerminalBackend::key_waiting() {
  if (decoder_.has_key()) return true;
  if (frame_pending_ && !too_small_ && throttle_.admit(now_ms(), false)) flush_frame();
  pollfd pfd{in_fd_, POLLIN, 0};
  if (poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN)) read_input(0);
  return decoder_.has_key();
}

bool TerminalBackend::frame_due() {
  const uint64_t now = coarse_now_ms();
  due_sampling_.read(now);
  return !too_small_ && throttle_.due(now);
}

void TerminalBackend::sound(unsigned hz) {
  if (rings_bell(hz, last_hz_)) send("\x07");
  last_hz_ = hz;
}

void TerminalBackend::delay(unsigned ms) {
  if (frame_pending_ && !too_small_) flush_frame();
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kx
