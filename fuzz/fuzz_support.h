// What the fuzz targets share beside the run rig (tests/run_rig.h): the database path, the
// check of a record file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/run_rig.h"
#include "tools/dtf_output_check.h"

namespace kx::fuzz {

inline constexpr const char* kDatabase = "C:\\DB.DTF";

// A record output file that breaks the line rule is a finding.
inline void check_record_file(const std::vector<uint8_t>& bytes) {
  if (!testdb::record_file_problem(bytes).empty()) __builtin_trap();
}

}  // namespace kx::fuzz
