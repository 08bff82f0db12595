// Signal handlers of the terminal backend; everything they touch is set up before they are armed.
#include "platform/terminal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/break_flag.h"
#include "platform/break_signal.h"

namespace kx {

namespace {

// What the handlers need, written once by install_terminal_signals before any handler is armed
// and only read afterwards. Signal handlers can reach nothing but file-scope state; this and the
// break flag are the program's only such state.
struct SignalState {
  int settings_fd = -1;
  int screen_fd = -1;
  termios saved{};
  termios raw{};
  char restore[64] = {};
  size_t restore_len = 0;
  char enter[64] = {};
  size_t enter_len = 0;
};
SignalState g_state;
volatile sig_atomic_t g_resume = 0;
volatile sig_atomic_t g_resize = 0;

// The signals the terminal layer always takes.
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];

// Every other signal whose default action ends the process: the terminal is restored before it
// does. One the process inherited as ignored stays ignored (SIGXFSZ is, from the program's
// start: a write past the size limit fails instead). The real-time signals follow.
constexpr int kEndingSignals[] = {SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1,
                                  SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ,
                                  SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
constexpr int kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
constexpr int kMaxRealtime = 64;
struct sigaction g_previous_ending[kEndingCount];
struct sigaction g_previous_realtime[kMaxRealtime];
bool g_taken_ending[kEndingCount];
bool g_taken_realtime[kMaxRealtime];

void write_raw(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(g_state.screen_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void leave_screen() {
  const int saved_errno = errno;
  write_raw(g_state.restore, g_state.restore_len);
  tcsetattr(g_state.settings_fd, TCSAFLUSH, &g_state.saved);
  errno = saved_errno;
}

void enter_screen() {
  const int saved_errno = errno;
  tcsetattr(g_state.settings_fd, TCSAFLUSH, &g_state.raw);  // nothing to do if it fails
  write_raw(g_state.enter, g_state.enter_len);
  errno = saved_errno;
}

void on_signal(int sig);

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = sig == SIGTSTP ? 0 : SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// Leaves by the signal's own default action.
void die_of(int sig) {
  leave_screen();
  set_handler(sig, SIG_DFL);
  // A fault (SIGSEGV, SIGBUS...) is raised again as it is: with the default action the process
  // ends by it at once, with a core where the user allows one.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, sig);
  sigprocmask(SIG_UNBLOCK, &mask, nullptr);
  raise(sig);
}

void on_signal(int sig) {
  switch (sig) {
    case SIGINT:
      if (break_signal_armed()) {
        break_signal_raised();
        return;
      }
      die_of(sig);
      return;
    case SIGTSTP: {
      leave_screen();
      set_handler(SIGTSTP, SIG_DFL);
      sigset_t mask;
      sigemptyset(&mask);
      sigaddset(&mask, SIGTSTP);
      sigprocmask(SIG_UNBLOCK, &mask, nullptr);
      raise(SIGTSTP);  // stops here until continued
      sigprocmask(SIG_BLOCK, &mask, nullptr);
      set_handler(SIGTSTP, on_signal);
      enter_screen();
      g_resume = 1;
      return;
    }
    case SIGCONT:
      enter_screen();
      g_resume = 1;
      return;
    case SIGWINCH:
      g_resize = 1;
      return;
    case SIGTERM:
    case SIGHUP:
      if (break_signal_armed()) {
        hold_signal_raised(sig);  // the scan writes what it gathered, then ends by it
        return;
      }
      die_of(sig);
      return;
    default:
      die_of(sig);
      return;
  }
}

void copy_bytes(std::string_view from, char (&to)[64], size_t& len) {
  len = from.size() < sizeof to ? from.size() : sizeof to;
  std::memcpy(to, from.data(), len);
}

}  // namespace

void install_terminal_signals(int settings_fd, int screen_fd, const termios& saved,
                              const termios& raw, std::string_view restore,
                              std::string_view enter) {
  g_state.settings_fd = settings_fd;
  g_state.screen_fd = screen_fd;
  g_state.saved = saved;
  g_state.raw = raw;
  copy_bytes(restore, g_state.restore, g_state.restore_len);
  copy_bytes(enter, g_state.enter, g_state.enter_len);
  g_resume = 0;
  g_resize = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = kSignals[i] == SIGTSTP ? 0 : SA_RESTART;  // file reads go on after Ctrl-C
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  // Taken unless inherited as ignored (or caught by someone else, a sanitizer's fault handler).
  auto take = [](int sig, struct sigaction& previous, bool& taken) {
    taken = false;
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    taken = sigaction(sig, &sa, nullptr) == 0;
  };
  for (int i = 0; i < kEndingCount; ++i) {
    take(kEndingSignals[i], g_previous_ending[i], g_taken_ending[i]);
  }
  for (int i = 0; i < kMaxRealtime && SIGRTMIN + i <= SIGRTMAX; ++i) {
    take(SIGRTMIN + i, g_previous_realtime[i], g_taken_realtime[i]);
  }
}

void remove_terminal_signals() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  for (int i = 0; i < kEndingCount; ++i) {
    if (g_taken_ending[i]) sigaction(kEndingSignals[i], &g_previous_ending[i], nullptr);
    g_taken_ending[i] = false;
  }
  for (int i = 0; i < kMaxRealtime; ++i) {
    if (g_taken_realtime[i]) sigaction(SIGRTMIN + i, &g_previous_realtime[i], nullptr);
    g_taken_realtime[i] = false;
  }
}

void end_by_held_signal() {
  const int sig = held_signal();
  if (sig != 0) die_of(sig);  // without an installed terminal the restore writes go nowhere
}

bool take_resume_request() {
  if (!g_resume) return false;
  g_resume = 0;
  return true;
}

bool take_resize_request() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}

}  // namespace kx
