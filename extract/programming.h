// The field programming: the programming chunk turned into PROGRAM.ASC.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extract/run.h"

namespace kx {

// 0 when PROGRAM.ASC was written or there was nothing to write; -1 when it could not be written
// (reported as output_failed, and run.flag set to -1).
int16_t read_programming(Run& run);

// One programming item converted to its line of PROGRAM.ASC, LF included. Version 5 (dfver 5):
// field references FF FD i x (id i) and FF FD i 01 x (id i + 256) become the name of the first
// of catalogue entries 1..num_of_fields with that id (nothing when none), zero bytes are
// dropped; an FF not followed by FD is a reference to the text's last id (0 at first). Other
// versions: the bytes up to the first zero.
std::string program_strip(std::span<const uint8_t> item, int8_t dfver,
                          const std::vector<P_FIELD>& catalogue, int16_t num_of_fields);

}  // namespace kx
