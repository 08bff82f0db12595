// The steps of one run, written once. Both front ends run them: the full screen with its
// reporter and prompter (screens, boxes, pauses, sounds), batch with its own (prompts, progress
// line, summary). What differs between the two is only what they put in run.reporter and
// run.prompter, and the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extract/output_files.h"
#include "extract/realign.h"
#include "extract/record_decoder.h"
#include "extract/run.h"
#include "extract/scan.h"

namespace kx {

// Opens `database` read-only as the run's source and takes its name as the classic program
// shows it (name_ptr, and drive and dir, where the outputs go by default). False when it cannot
// be opened.
bool open_source(Run& run, const std::string& database);

// The classic options among `args`: "-g" sets gen_dump; "-p" sets the destination
// (output_filename, drive and dir).
void apply_classic_options(Run& run, const std::vector<std::string>& args);

// Which steps run, and how a Ctrl-C between them is taken.
struct StepsPlan {
  bool design = true;
  bool programming = true;  // the design lock and the field catalogue come with it
  bool data = true;
  // A break seen between two steps (or during a question) ends the run there (batch). The full
  // screen only takes a break during the scan, where it asks.
  bool stop_between_steps = false;
};

// How the steps ended.
enum class StepsEnd {
  kFinished,       // every step of the plan ran (some may have failed or found nothing)
  kNoMemory,       // the working buffers could not be reserved: nothing ran
  kAccessRefused,  // the access check refused the answers: nothing ran
  kLockRefused,    // the design lock refused the answers and no scan was to follow
  kCancelled,      // a break ended the run (a confirmed Ctrl-Break, a signal)
};

// What the scan left, when it ran.
struct ScanResult {
  Scan::State state = Scan::State::kReady;
  int64_t pos = 0;  // where the walk stood at its end
  RecordStats stats;
  std::vector<OutputFileTotals> totals;
  int64_t lost_lines = 0;
  std::optional<OutputFailure> failure;
  bool out_of_memory = false;   // memory ran out in the walk: it stopped there, what it had
                                // gathered was written
  bool source_changed = false;  // the database's size or modification time changed while it
                                // was read: what was read after the change may be wrong
  RepairTally repairs;          // what --repair and the lost and found did
};

struct StepsResult {
  StepsEnd end = StepsEnd::kFinished;
  bool lock_refused = false;
  std::optional<ScanResult> scan;
  // The table outputs (--sqlite, --realign): a line each for the summary, and why the database
  // could not be made or written (empty when it was, or was not asked for).
  std::vector<std::string> table_lines;
  std::string table_failure;      // "PATH: reason", the path as the user named the database
  bool database_written = false;  // the --sqlite database is complete under its name
  // The table's shape as the run decided it (0: no record), and what the realignment did.
  size_t table_shape = 0;
  RealignTally realignment;
};

// From an opened source (open_source or the dialog, then apply_classic_options) to the end:
// the working buffers, the header, the access check, then the steps of `plan` in the classic
// order (form design; design lock, field catalogue and programming; the data scan). Every step
// is reported to run.reporter with its start and end; questions go to run.prompter. The buffers
// are released and the source closed at the end.
StepsResult run_steps(Run& run, const StepsPlan& plan);

}  // namespace kx
