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

}  // namespace kx
