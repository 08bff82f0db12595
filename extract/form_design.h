// The form design: the design chunk found on the block grid, its text written to DESIGN.ASC.
#pragma once

#include <cstdint>
#include <span>

#include "extract/run.h"

namespace kx {

// True when a block starts a form design chunk: type 8 and the tag "TBWP" after the 11 common
// bytes (its first 15 bytes; fewer read as zero).
bool is_design_header(std::span<const uint8_t> h);

// 0 when DESIGN.ASC was written; -1 when no design chunk was found, the first has no start
// marker, or DESIGN.ASC could not be written (reported as output_failed).
int16_t get_design(Run& run);

// Builds the design text in run.write_buf from run.field, starting at `i` (just after the start
// marker) and ending at the first zero byte or at `field_length`; FF 01 becomes LF. Returns
// what write_design returns.
int16_t design_strip(Run& run, uint16_t i, uint16_t field_length);

// Writes the first `record_length` bytes of run.write_buf to DESIGN.ASC (path kept in
// run.output_filename) after blanking 01 bytes and up to two letters after ':' and '<'.
// 0 when written; -1 when the file could not be created or written (reported as output_failed).
// run.write_buf is left cleared on both paths.
int16_t write_design(Run& run, uint16_t record_length);

}  // namespace kx
