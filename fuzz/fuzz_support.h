// A whole run around an in-memory database for the fuzz targets: headless console, memory files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/work_buffers.h"
#include "extract/run.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_output_check.h"

namespace kx::fuzz {

inline constexpr const char* kDatabase = "C:\\DB.DTF";

// The database is `data`; the output goes to C:\OUT\. Every prompt is answered from `keys`, in
// turn and then with Enter, so no question can wait for ever.
struct FuzzRun {
  FuzzRun(const uint8_t* data, size_t size, std::string keys = "")
      : con(backend), run(con, files), keys_(std::move(keys)) {
    backend.on_empty = [this]() -> int {
      if (next_key_ < keys_.size()) return static_cast<uint8_t>(keys_[next_key_++]);
      return '\r';
    };
    files.add_dir("C:\\OUT");
    files.add_file(kDatabase, std::vector<uint8_t>(data, data + size));
    run.in_file = files.open_read(kDatabase);
    run.name_ptr = kDatabase;
    run.drive = "C:";
    run.dir = "\\OUT\\";
    run.output_filename = "C:\\OUT\\";
    ok = run.in_file != nullptr && allocate(run) != 0;
    if (!ok) return;
    run.in_file->read_at(0, run.d_header.data(), run.d_header.size());
    run.file_length = run.in_file->size();
  }

  HeadlessBackend backend;
  Console con;
  MemoryFiles files;
  Run run;
  bool ok = false;

 private:
  std::string keys_;
  size_t next_key_ = 0;
};

// A record output file that breaks the line rule is a finding.
inline void check_record_file(const std::vector<uint8_t>& bytes) {
  if (!testdb::record_file_problem(bytes).empty()) __builtin_trap();
}

}  // namespace kx::fuzz
