// The Ctrl-Break question during the data scan.
#pragma once

#include <cstdint>

#include "extract/run.h"

namespace kx {

// Shows the question box; 0 when the user answered 'y' (the buffers are released and the screen
// says so; the caller ends the run with status 0), 1 to go on (the progress screen redrawn).
int16_t c_break(Run& run);

}  // namespace kx
