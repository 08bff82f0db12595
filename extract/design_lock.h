// The design lock: the lock flags and password of the form descriptor, and the password asked.
#pragma once

#include <cstdint>
#include <functional>

#include "extract/run.h"

namespace kx {

// 0: not version 5, not locked, or the typed password matches; -1: refused. The password is
// asked through run.prompter (none: nothing typed, which matches no password).
int16_t check_var_lock(Run& run);

// The same with another way of asking (a test). `ask` receives the lock password as typed, in
// stored form (10 bytes and a zero, zero-filled behind the text); called only for a locked file.
using AskLockPassword = std::function<void(Run&, StoredLockPassword& stored)>;
int16_t check_var_lock(Run& run, const AskLockPassword& ask);

}  // namespace kx
