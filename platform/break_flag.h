// Ctrl-C as Ctrl-Break: once armed, the signal only sets a flag that the scan polls.
#pragma once

namespace kx {

// Arms the break flag: from now on SIGINT sets the flag instead of ending the program.
// Before it is called, Ctrl-C ends the program (the terminal layer restores the terminal).
void arm_break();
bool break_armed();
// True when Ctrl-C was pressed since the last clear_break.
bool break_requested();
void clear_break();
// Sets the flag as the signal would (tests).
void request_break();

// While the flag is armed, SIGTERM and SIGHUP are held instead of ending the program at once:
// they set the flag too, the scan writes every line it gathered and stops, and the program then
// ends by the held signal. 0 when no signal is held.
int held_signal();
// When a signal is held: the user's terminal back (when the terminal layer is in use), then the
// signal's default action, so the process ends as it would have. Returns when none is held.
void end_by_held_signal();

}  // namespace kx
