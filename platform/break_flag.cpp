// The Ctrl-C flag: set from the SIGINT handler once armed, polled by the scan.
#include "platform/break_flag.h"

#include <signal.h>

#include "platform/break_signal.h"

namespace kx {

namespace {

// The one mutable global state the program has: a signal handler can only talk through it.
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_requested = 0;
volatile sig_atomic_t g_held = 0;

void on_sigint(int) {
  g_requested = 1;
}

void on_hold(int sig) {
  g_held = sig;
  g_requested = 1;
}

// Installs `handler` for `sig` unless a handler (the terminal layer's) is already in place.
void install_if_default(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void arm_break() {
  g_armed = 1;
  // With the terminal backend in place its handlers already see the armed flag; without one
  // (batch runs, pipe-fed tests) install handlers that only set the flags.
  install_if_default(SIGINT, on_sigint);
  install_if_default(SIGTERM, on_hold);
  install_if_default(SIGHUP, on_hold);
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
void hold_signal_raised(int sig) {
  on_hold(sig);
}
int held_signal() {
  return g_held;
}

}  // namespace kx
