// The design lock: the lock flags and password of the form descriptor, and the password asked.
#pragma once

#include <cstdint>
#include <functional>

#include "extract/run.h"

namespace kx {

// 0: not version 5, not locked, or the typed password matches; -1: refused.
int16_t check_var_lock(Run& run);

// The lock password as typed, in stored form (10 bytes and a zero, zero-filled behind the
// text). Called only for a locked file; the password box of the full-screen program draws
// the box and reads the line with blanks as echo.
using AskLockPassword = std::function<void(Run&, uint8_t (&stored)[11])>;
int16_t check_var_lock(Run& run, const AskLockPassword& ask);
void ask_lock_password(Run& run, uint8_t (&stored)[11]);

}  // namespace kx
