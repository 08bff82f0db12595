// The field programming: design lock, field catalogue and PROGRAM.ASC.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "extract/run.h"

namespace kx {

// 0: not version 5, not locked, or the typed password matches; -1: refused.
int16_t check_var_lock(Run& run);
// Load the field catalogue (names, then ids) for version 5 files. Always 0.
int16_t get_field_names(Run& run);
int16_t get_field_ids(Run& run);
// 0 when PROGRAM.ASC was written or there was nothing to write; -1 when it could not be written
// (the one-line message was shown and run.flag set to -1).
int16_t read_programming(Run& run);

// The lock password as typed, in stored form (10 bytes and a zero, zero-filled behind the
// text). Called only for a locked file; the password box of the full-screen program draws
// the box and reads the line with blanks as echo.
using AskLockPassword = std::function<void(Run&, uint8_t (&stored)[11])>;
int16_t check_var_lock(Run& run, const AskLockPassword& ask);
void ask_lock_password(Run& run, uint8_t (&stored)[11]);

// One programming item converted to its line of PROGRAM.ASC, LF included. Version 5 (dfver 5):
// field references FF FD i x (id i) and FF FD i 01 x (id i + 256) become the name of the first
// of catalogue entries 1..num_of_fields with that id (nothing when none), zero bytes are
// dropped; an FF not followed by FD is a reference to the text's last id (0 at first). Other
// versions: the bytes up to the first zero.
std::string program_strip(std::span<const uint8_t> item, int8_t dfver,
                          const std::vector<P_FIELD>& catalogue, int16_t num_of_fields);

}  // namespace kx
