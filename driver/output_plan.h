// The output plan of a batch run: every path each of its databases will write, made from the
// command line before anything is written, and checked as a whole.
//
// A path in the plan is absolute and in DOS form ("C:\HOME\ANN\OUT\8.STR"): the record folder
// and DESIGN.ASC go through the file services as DOS paths, and the --sqlite and --map files
// (host paths) are taken into that form for the comparison. Two paths are one file when they
// are equal ignoring the case of ASCII letters, as the file services find names; each output
// also takes its working name (the final name and ".UNFINISHED"). The record files of a scan
// are only known once it has run: the plan holds their folder, and every name a record file
// can have there (driver/destination.h) belongs to it.
//
// The plan is a value: making it and checking it against itself (plan_clashes) write nothing
// and look at no file. What is on disk is looked at by check_plan_on_disk, through the file
// services, and changed only by prepare_folder (the folder made, --force's removals).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"
#include "platform/file_services.h"

namespace kx {

enum class PlannedKind { kRecordFiles, kDesign, kProgramming, kMap, kSqlite };

struct PlannedOutput {
  PlannedKind kind;
  size_t database = 0;  // the index of the database of the run it belongs to
  std::string path;     // absolute DOS path; for kRecordFiles the folder, ending in '\'
  std::string shown;    // as messages name it: the user's spelling
};

struct PlannedDatabase {
  std::string argument;   // the database file as given (code page 437, as Options keeps it)
  std::string path;       // its absolute DOS path
  std::string dos_dir;    // the "-p" text its run is given ("" for the classic place)
  std::string folder;     // the absolute DOS path of its output folder, ending in '\'
  std::string shown_dir;  // that folder as messages name it ("" for the current directory)
  std::string sqlite;     // the host path of its --sqlite file ("" for none)
  std::string map;        // the host path of its --map file ("" for none)
};

struct OutputPlan {
  std::vector<PlannedDatabase> databases;
  std::vector<PlannedOutput> outputs;  // by database, in the order each writes them
};

// The plan of a batch run of `o` (o.databases, o.dos_args, the steps, --sqlite, --map), with
// `cwd` the current directory as an absolute DOS path ("C:\HOME\ANN"). One database writes
// where the classic program does (the "-p" folder, else beside the database file), and its
// --sqlite and --map files are taken relative to the current directory. Several databases each
// get a folder of their own under the "-p" folder (or the current directory), named after the
// file without its extension; a name another database of the run already has (in any case)
// gets "-2", "-3", ... ("CUST", "cust-2"); their --sqlite and --map files (relative paths) go
// into that folder.
// Without databases (the full screen started without one) the plan holds the --sqlite and
// --map files alone.
OutputPlan make_output_plan(const Options& o, std::string_view cwd);

// The current directory of `files` as an absolute DOS path ("C:\\HOME\\ANN"), as
// make_output_plan takes it.
std::string current_dos_dir(FileServices& files);

// An absolute DOS path for `path` (DOS or host text, '\' or '/'), relative ones taken from
// `cwd`; "." and ".." resolved, separators made '\'. A folder keeps a final '\'.
std::string absolute_dos_path(std::string_view path, std::string_view cwd);

// Two paths of the plan that are one file, or an output on a database of the run: each a line
// "PATH: why", the path as the user wrote it. Empty when the plan holds together.
std::vector<std::string> plan_clashes(const OutputPlan& plan);

// What the destination holds of the plan's names.
struct DiskCheck {
  std::vector<std::string> earlier;  // outputs of an earlier salvage there (--force replaces them)
  std::vector<std::string> foreign;  // files at the plan's paths that no salvage wrote, as
                                     // "PATH: why": refused even with --force
  std::vector<std::string> folders;  // folders that cannot be made or written, "PATH: reason"
};

// Tells whether the existing file at `dos_path` is an output of `kind` that a salvage wrote (a
// damage map, a salvage database); record files, DESIGN.ASC and PROGRAM.ASC are told by name.
using OursTest = std::function<bool(PlannedKind kind, const std::string& dos_path)>;

// Looks at every path of the plan in `files`: what is there already, and whether each folder
// can be made and written.
DiskCheck check_plan_on_disk(const OutputPlan& plan, FileServices& files, const OursTest& ours);

// The one line that refuses a destination holding `earlier` (at most ten names said, then the
// count of the rest).
std::string earlier_run_refusal(const OutputPlan& plan, const std::vector<std::string>& earlier);

// Makes the output folder of database `index` and, with `force`, removes the earlier salvage
// outputs at its paths. Empty when done; else "PATH: reason".
std::string prepare_folder(const OutputPlan& plan, size_t index, bool force, FileServices& files);

// The full screen's check of its plan (options.dos_args: the classic arguments, the database
// first when there is one), before the terminal is taken: the lines that refuse it, empty when
// it may go on. The classic outputs keep the classic rule (each file emptied at its first use);
// the --sqlite and --map files must not be one file with any other output or a database, and
// must not exist yet: the full screen has no --force and never replaces them.
std::vector<std::string> full_screen_refusals(const Options& options, FileServices& files);

// At most `n` names of `names`, ", " between, then " and K more" for the rest.
std::string some_names(const std::vector<std::string>& names, size_t n = 10);

}  // namespace kx
