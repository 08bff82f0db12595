// The form design: the design chunk found on the block grid, its text written to DESIGN.ASC.
#pragma once

#include <cstdint>

#include "extract/run.h"

namespace kx {

// 0 when DESIGN.ASC was written; -1 when no design chunk was found, the first has no start
// marker, or DESIGN.ASC could not be written (the export failure box was shown).
int16_t get_design(Run& run);

}  // namespace kx
