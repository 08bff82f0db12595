// The chunks the steps reach through the chunk index, with what they pass reported.
#pragma once

#include <cstdint>
#include <optional>

#include "extract/run.h"

namespace kx {

// The chunk named by chunk index entry `entry` of the run's header (chunk_index_lookup); the
// index entry is reported as a structure found when it lies inside the file.
std::optional<int64_t> indexed_chunk(Run& run, int32_t entry);

}  // namespace kx
