// Test support: good databases from the builder, seeded damage, and a whole run on memory files.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_output_check.h"

namespace kx::test {

using testdb::Bytes;

// A database with every part the program reads: design, form descriptor (locked when
// `lock_pw` is not empty), field names and descriptors, programming, an access list when
// `access` (user "ann", password "pw"), and `records` data records of 7 to 9 fields.
Bytes good_database(int dfver, int records, bool access, const std::string& lock_pw);

// Records whose field counts go round 1 to 200, so that the scan keeps opening, appending to and
// closing files and takes long enough (about a second for 40,000) to be interrupted in the
// middle. `lines`, when given, gets the content each output file must have.
Bytes slow_scan_database(int count, std::map<std::string, std::string>* lines = nullptr);

// One damaged copy of `base`, chosen by `rng`; `what` says what was done (for failure messages).
Bytes damage(const Bytes& base, std::mt19937& rng, std::string& what);

using testdb::record_file_problem;
using testdb::text_file_problem;

// A run of the program (driver/full_screen.h) in one mode on the headless console: mode 4 with the
// database named on the command line, modes 1 to 3 through the menu and the dialog; the output
// goes to `out_dir` by "-p" (none when empty). After the warning box and the dialog, the keys
// `keys` and then Enter answer every prompt, at most `key_limit` keys in all: a run that asks for
// more has hung in a prompt and is reported as not finished.
struct ProgramRun {
  bool finished = false;
  int status = -1;                  // the exit status when finished
  std::vector<std::string> screen;  // rows 1 to 25 at the end, code page 437 text
  bool screen_has(const std::string& text) const;
};
ProgramRun run_program(FileServices& files, const std::string& db_path, const std::string& out_dir,
                       int mode, const std::string& keys = "ann\rpw\rsecret\r", int key_limit = 200,
                       const std::vector<std::string>& extra_args = {});

// The same on memory files: the database at C:\DB\DB.DTF, the output into C:\OUT\, which is
// then checked.
struct SweepResult {
  bool finished = false;
  int status = -1;
  std::string problem;               // a badly formed output file, or "" when all are well formed
  int64_t records = 0;               // lines in the record files
  std::vector<std::string> outputs;  // the files in C:\OUT
};
SweepResult run_mode(const Bytes& db, int mode, const std::string& keys = "ann\rpw\rsecret\r",
                     int key_limit = 200, const std::vector<std::string>& extra_args = {});

}  // namespace kx::test
