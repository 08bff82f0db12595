// The batch run: the extraction steps without screens, a summary at the end, an exit status.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "extract/summary.h"
#include "platform/batch_console.h"
#include "platform/file_services.h"
#include "platform/progress_line.h"

namespace kx {

// What a batch run talks to. The real program gives standard error and output, the host files
// and terminal_line_reader(); tests give strings, in-memory files and scripted answers.
struct BatchIo {
  FileServices& files;
  std::ostream& err;                 // messages, the summary (without --json)
  std::ostream& out;                 // the --json summary
  LineReader ask;                    // user id, password and design lock password, one line each
  ProgressLine* progress = nullptr;  // the progress line, or none
  // How a DOS path of an output file is shown in the summary (the host's spelling); null: as it is.
  std::function<std::string(const std::string&)> show_path;
};

// Runs the steps `options` ask for (options.batch, options.database set) in the order of the
// full-screen program: access check, form design, design lock and programming, data records.
// The steps are those of the full screen (driver/run_steps.h); nothing is drawn, no key is
// awaited, there are no pauses: the batch reporter keeps the progress line and the summary.
// Ctrl-C (the break flag, armed here) stops at the next block with every gathered line
// written. The summary goes to io.err, or as JSON to io.out with --json; `summary`, when given,
// receives it as well.
//
// Paths are taken at any length the host takes (the full screen's DOS limits do not apply).
//
// A destination that already holds files of the names the run can write (driver/destination.h:
// DESIGN.ASC with the design step, PROGRAM.ASC with the programming step, any record file name
// with the data step, their working names; the --sqlite file and the --map file) is refused
// with status 2 and the names, before any step. With --force the run goes on: every earlier
// salvage output there (record files, DESIGN.ASC, PROGRAM.ASC, working names), whatever the
// steps, is removed first, so that only this run's files are left; no other file is touched.
//
// Exit status: 130 when cancelled; else 2 when the database file cannot be opened or the
// destination is refused; else 1 when an output file could not be opened or written; else 3 when
// access or the design lock was refused; else 0 (finding nothing is no failure). A refused access
// ends the run before any step; a refused design lock leaves PROGRAM.ASC unwritten and the other
// steps still run, as in the full-screen program.
//
// Several database files (options.databases): each runs as above into a folder of its own,
// DEST/<file name without extension>/, where DEST is the "-p" destination or the current
// directory; one summary per file (with --json one JSON line each); the status is the worst of
// the files' statuses (130 stops at once). `summary` receives the last file's.
int batch_run(const Options& options, BatchIo& io, Summary* summary = nullptr);

}  // namespace kx
