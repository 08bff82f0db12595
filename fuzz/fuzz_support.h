// What the fuzz targets share beside the run rig (tests/run_rig.h): the database path, the
// check of a record file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/run_rig.h"
#include "tools/dtf_output_check.h"

namespace kx::fuzz {

inline constexpr const char* kDatabase = "C:\\DB.DTF";

// A record output file that breaks the line rule is a finding.
inline void check_record_file(const std::vector<uint8_t>& bytes) {
  if (!testdb::record_file_problem(bytes).empty()) __builtin_trap();
}

// Every record file of the rig's output folder C:\OUT checked; the lines they hold in all.
// `bytes` (when given) gets each file's bytes by name.
inline int64_t checked_record_lines(const MemoryFiles& files,
                                    std::map<std::string, std::vector<uint8_t>>* bytes = nullptr) {
  int64_t lines = 0;
  for (const std::string& name : files.list("C:\\OUT")) {
    const auto file = files.file_bytes("C:\\OUT\\" + name);
    if (!file) __builtin_trap();
    check_record_file(*file);
    for (uint8_t b : *file) lines += b == '\n';
    if (bytes != nullptr) (*bytes)[name] = *file;
  }
  return lines;
}

}  // namespace kx::fuzz
