// A run on the headless console over in-memory files, with a database loaded: the scan tests' rig.
#pragma once

#include <string>
#include <vector>

#include "driver/work_buffers.h"
#include "extract/run.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx::test {

inline constexpr char kDbPath[] = "C:\\DB\\CUST.DTF";

// The run's state as the driver leaves it before the scan: buffers reserved, the database open,
// its length taken, the output going to C:\OUT\.
struct SalvageRig {
  HeadlessBackend backend;
  Console con{backend};
  MemoryFiles files;
  Run run{con, files};

  SalvageRig() {
    files.add_dir("C:\\OUT");
    // Any key box (export failure) is answered; the tests that care script their keys.
    backend.on_empty = [] { return 13; };
  }

  void load(const testdb::Bytes& db) {
    files.add_file(kDbPath, db);
    run.in_file = files.open_read(kDbPath);
    run.file_length = run.in_file->size();
    run.name_ptr = kDbPath;
    run.output_filename = "C:\\OUT\\";
    run.drive = "C:";
    run.dir = "\\OUT\\";
    allocate(run);
  }

  std::string out(const std::string& name) const { return files.file_text("C:\\OUT\\" + name); }
  bool has(const std::string& name) const { return files.exists("C:\\OUT\\" + name); }
  // Columns `from` to `to` of screen row `row`.
  std::string cells(int row, int from, int to) const {
    return con.row_text(row).substr(from - 1, to - from + 1);
  }
};

// A database with the given record chunks placed one after another from byte 3584.
inline testdb::Bytes db_with(const std::vector<testdb::Bytes>& chunks) {
  testdb::DtfBuilder b;
  for (const auto& c : chunks) b.put(c);
  return b.bytes();
}

}  // namespace kx::test
