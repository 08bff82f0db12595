// The working buffers of one run: reserved once before the header is read, released at the end.
#pragma once

#include <cstdint>

#include "extract/run.h"

namespace kx {

// Reserves c_header (14), d_header (186), write_buf (64,000), field (32,000) and formdesc (148),
// in that order, each zero-filled. 1 when all are reserved; 0 when one could not be: that is
// reported (no_memory; the full screen shows its memory box) and the buffers reserved before it
// are kept.
int16_t allocate(Run& run);

// Releases c_header, field, write_buf, d_header, p_field and formdesc. A buffer not reserved is
// skipped, so a second call does nothing. Returns 0.
int16_t release_memory(Run& run);

}  // namespace kx
