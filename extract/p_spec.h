// The field programming: design lock, field catalogue and PROGRAM.ASC.
#pragma once

#include <cstdint>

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

}  // namespace kx
