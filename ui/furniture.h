// Screen furniture and signals shared by every screen: tones, console resets, the title band.
#pragma once

#include "platform/console.h"

namespace kx {

void beep(Console& con);         // success: 1000, 1300, 1600 Hz, 80 ms each
void bong(Console& con);         // failure: 70, 80, 90 Hz, 175 ms each
void wrong_key(Console& con);    // rejected key: 1600 Hz, 50 ms
void cursor_home(Console& con);  // full-screen window, cursor at column 1, row 24
void reset_video(Console& con);  // textmode(-1), normal cursor, _wscroll 1
void banner(Console& con);       // title band on rows 1 to 3

}  // namespace kx
