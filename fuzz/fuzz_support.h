// A whole run around an in-memory database for the fuzz targets: headless console, memory files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/mem2.h"
#include "extract/run.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"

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

// Every line of a record output file: quoted fields between commas, ended by CR LF, no CR or LF
// inside. Aborts (a finding) when a line is not so.
inline void check_record_file(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '"') __builtin_trap();
    ++i;
    for (;;) {
      while (i < bytes.size() && bytes[i] != '"') {
        if (bytes[i] < 32) __builtin_trap();
        ++i;
      }
      if (i + 1 >= bytes.size()) __builtin_trap();  // the closing quote and more must follow
      ++i;
      if (bytes[i] == ',' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
        i += 2;
        continue;
      }
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        i += 2;
        break;
      }
      __builtin_trap();
    }
  }
}

}  // namespace kx::fuzz
