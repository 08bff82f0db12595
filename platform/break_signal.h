// The async-signal-safe side of the break flag, for the terminal's SIGINT handler.
#pragma once

namespace kx {

// Both only touch a volatile sig_atomic_t: safe inside a signal handler.
void break_signal_raised();  // Ctrl-C seen while armed
bool break_signal_armed();
void hold_signal_raised(int sig);  // SIGTERM or SIGHUP seen while armed

}  // namespace kx
