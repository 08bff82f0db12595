// One run of the program: warning box, source, options, buffers, header, access, steps, the end.
#pragma once

#include <string>
#include <vector>

#include "extract/run.h"
#include "platform/console.h"
#include "platform/file_services.h"

namespace kx {

// Runs the program once on `con` with `files`; `args` are the command-line arguments without
// the program name. Returns the exit status: 0 on every end (refusals, failures and a confirmed
// Ctrl-Break included), 1 when the user pressed Esc at the dialog's file name prompt, 2 when an
// argument is too long for the path texts (check_args; nothing is drawn then).
int kalderix(Console& con, FileServices& files, const std::vector<std::string>& args);
// A damage map asked for with --map, and what became of it.
struct MapRequest {
  std::string path;     // where the picture goes
  bool drawn = false;   // the database was read: a picture was due
  bool failed = false;  // it could not be written
  int error = 0;        // why not: the system's errno, -1 when it gave none
};

// The same with the output options (--utf8, --csv, --realign, --sqlite). When `notes` is given it
// gets the lines to print under the last screen once the terminal is back: the table lines of
// the run (the SQLite database, the realignment of each off shape), why the database could not
// be made or written, and whether the database changed while it was read; empty when there is
// nothing to add. With `map`, the damage map is drawn once the
// run is over, whichever way it ended after the database was read.
int kalderix(Console& con, FileServices& files, const std::vector<std::string>& args,
             const OutputOptions& out, std::string* notes = nullptr, MapRequest* map = nullptr);

// What the last screen text says when the database changed while it was read.
inline constexpr char kSourceChangedNote[] =
    "kalderix: the database file changed while it was read (its size or modification time): "
    "what was read after the change may be wrong.";

}  // namespace kx
