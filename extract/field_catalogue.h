// The field catalogue of a version 5 file: field names and field ids, paired by position.
#pragma once

#include <cstdint>

#include "extract/run.h"

namespace kx {

// Load the field catalogue (names, then ids) for version 5 files. Always 0.
int16_t get_field_names(Run& run);
int16_t get_field_ids(Run& run);

}  // namespace kx
