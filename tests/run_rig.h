// The one rig for a run over an in-memory database, for the tests and the fuzz targets: the
// headless console, in-memory files, the buffers reserved, and the full screen's reporter and
// prompter on the run, as the program sets them up. No test framework inside, so the fuzz targets
// use it too.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "driver/full_screen_reporter.h"
#include "extract/run.h"
#include "extract/work_buffers.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx::test {

inline constexpr char kRigDb[] = "C:\\DB\\CUST.DTF";
inline constexpr char kRigOutDir[] = "C:\\OUT\\";

// Keys for a rig that answers every key wait: `keys` in turn, then Enter for ever, so that no
// box can wait for ever.
struct EnterAfter {
  std::string keys;
};

struct RunRig {
  HeadlessBackend backend;
  Console con{backend};
  MemoryFiles files;
  Run run{con, files};
  FullScreenReporter reporter{run};
  FullScreenPrompter prompter{run};

  // Keys come from the backend's script only (an empty script throws at a key wait).
  RunRig() { set_up(); }
  explicit RunRig(EnterAfter answers) : answers_(std::move(answers.keys)) {
    backend.on_empty = [this]() -> int {
      if (next_answer_ < answers_.size()) return static_cast<uint8_t>(answers_[next_answer_++]);
      return '\r';
    };
    set_up();
  }
  RunRig(const RunRig&) = delete;
  RunRig& operator=(const RunRig&) = delete;

  // Opens `db` (stored at kRigDb) as the run's database, as the driver does: the buffers
  // reserved, the header loaded, the file length taken. False when that failed.
  bool open(const std::vector<uint8_t>& db) {
    files.add_file(kRigDb, db);
    run.in_file = files.open_read(kRigDb);
    if (!run.in_file || allocate(run) == 0) return false;
    run.in_file->read_at(0, run.d_header.data(), run.d_header.size());
    run.file_length = run.in_file->size();
    return true;
  }
  bool open(const testdb::DtfBuilder& b) { return open(b.bytes()); }

  // An output file in C:\OUT as text ("" when missing), and whether it is there.
  std::string out(const std::string& name) const {
    return files.file_text(std::string(kRigOutDir) + name);
  }
  bool has(const std::string& name) const { return files.exists(std::string(kRigOutDir) + name); }
  // Columns `from` to `to` of screen row `row`.
  std::string cells(int row, int from, int to) const {
    return con.row_text(row).substr(from - 1, to - from + 1);
  }
  bool write_buf_clear() const {
    return std::all_of(run.write_buf.begin(), run.write_buf.end(),
                       [](uint8_t b) { return b == 0; });
  }

 private:
  void set_up() {
    files.add_dir("C:\\OUT");
    run.drive = "C:";
    run.dir = "\\OUT\\";
    run.output_filename = kRigOutDir;
    run.name_ptr = kRigDb;
    run.reporter = &reporter;
    run.prompter = &prompter;
    allocate(run);
  }

  std::string answers_;
  size_t next_answer_ = 0;
};

// A database with the given record chunks placed one after another from byte 3584.
inline testdb::Bytes db_with(const std::vector<testdb::Bytes>& chunks) {
  testdb::DtfBuilder b;
  for (const auto& c : chunks) b.put(c);
  return b.bytes();
}

}  // namespace kx::test
