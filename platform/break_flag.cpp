// The Ctrl-C flag: set from the SIGINT handler once armed, polled by the scan.
#include "platform/break_flag.h"

#include <signal.h>

#include "platform/break_signal.h"

namespace kx {

namespace {

// The one mutable global state the program has: a signal handler can only talk through it.
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_requested = 0;

void on_sigint(int) {
  g_requested = 1;
}

}  // namespace

void arm_break() {
  g_armed = 1;
  // With the terminal backend in place its handler already sees the armed flag; without one
  // (a pipe-fed test run) install a handler that only sets the flag.
  struct sigaction old {};
  if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
  }
}

bool break_armed() {
  return g_armed != 0;
}
bool break_requested() {
  return g_requested != 0;
}
void clear_break() {
  g_requested = 0;
}
void request_break() {
  g_requested = 1;
}

void break_signal_raised() {
  g_requested = 1;
}
bool break_signal_armed() {
  return g_armed != 0;
}

}  // namespace kx
