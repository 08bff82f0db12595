// The terminal's signal handlers: restore on the way out, suspend and resume, window size.
#pragma once

#include <termios.h>

#include <string_view>

namespace kx {

// Installs handlers for SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP, SIGCONT and SIGWINCH for the
// terminal whose line settings are on `settings_fd` and whose screen is written on `screen_fd`.
// `saved` is the user's setting, `raw` the program's; `restore` and `enter` are the bytes that
// leave and re-enter the program's screen (at most 64 bytes each).
//   SIGTERM, SIGHUP, SIGQUIT: the user's setting and screen back, then the signal's default
//     action (the process ends as it would have).
//   SIGINT: once the break flag is armed it only sets the flag; before that as SIGTERM, so
//     Ctrl-C ends the program as the system's own break handling would.
//   SIGTSTP: the user's setting and screen back, then the process stops; when continued the
//     program's setting and screen come back and a repaint is asked for.
//   SIGCONT (after any stop): the program's setting again, and a repaint.
//   SIGWINCH: a size check is asked for.
//   Every other signal whose default action ends the process (SIGUSR1, SIGALRM, SIGXCPU, SIGPIPE,
//     SIGABRT, the faults, the real-time signals...): as SIGTERM, unless the process inherited
//     it ignored or another handler (a sanitizer's) already has it.
// Only async-signal-safe calls are made in the handlers (tcsetattr, write, sigaction, raise).
void install_terminal_signals(int settings_fd, int screen_fd, const termios& saved,
                              const termios& raw, std::string_view restore, std::string_view enter);
// Puts back the handlers that were there before install_terminal_signals.
void remove_terminal_signals();

// True once after each resume (the screen must be sent whole again).
bool take_resume_request();
// True once after each window size change.
bool take_resize_request();

}  // namespace kx
