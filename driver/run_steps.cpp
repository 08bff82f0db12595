// The run's steps, once for both front ends.
#include "driver/run_steps.h"

#include <algorithm>
#include <new>

#include "driver/classic_args.h"
#include "extract/access_rights.h"
#include "extract/design_lock.h"
#include "extract/field_catalogue.h"
#include "extract/form_design.h"
#include "extract/header_facts.h"
#include "extract/programming.h"
#include "extract/sink_set.h"
#include "extract/work_buffers.h"
#include "platform/break_flag.h"
#include "platform/dos_path.h"

namespace kx {

namespace {

// The full name of DESIGN.ASC or PROGRAM.ASC in the destination, as the step screens show it.
std::string step_output_name(const Run& run, std::string_view base) {
  return join_output_path(run.drive, run.dir, base, "ASC");
}

// Each step writes its findings into the one result_, and go() reads result_.end to decide whether
// the next may start. The object keeps references to the run and the plan, so both must outlive
// it.
class Steps {
 public:
  // run.reporter is dereferenced here and the options text is taken from run.out and gen_dump, so
  // all of them must be set before a Steps is made.
  Steps(Run& run, const StepsPlan& plan)
      : run_(run),
        plan_(plan),
        report_(*run.reporter),
        sinks_(run, output_options_text(run.out, run.gen_dump != 0)) {}
  StepsResult go();

 private:
  // A break taken between steps (batch): true when the run must end now.
  bool stopped() {
    // The plan is tested first, so without stop_between_steps a pending break stays in its flag. A
    // break that is taken is cleared and recorded as kCancelled, which keeps go() from starting
    // another step.
    if (!plan_.stop_between_steps || !break_requested()) return false;
    clear_break();
    result_.end = StepsEnd::kCancelled;
    return true;
  }
  bool open();
  bool access(const HeaderFacts& header);
  void design();
  void programming(const HeaderFacts& header);
  void data();
  void end() {
    release_memory(run_);
    run_.in_file.reset();
  }

  Run& run_;
  const StepsPlan& plan_;
  Reporter& report_;
  SinkSet sinks_;  // the name list, realignment and the database around the scan
  StepsResult result_;
};

bool Steps::open() {
  report_.step_started(Step::kOpen);
  // allocate() returns 0 for failure. Nothing has been read by then, and go() returns at once.
  if (allocate(run_) == 0) {
    report_.step_ended(Step::kOpen, StepOutcome::kFailed);
    result_.end = StepsEnd::kNoMemory;
    return false;
  }
  run_.in_file->read_at(0, run_.d_header.data(), run_.d_header.size());
  run_.file_length = run_.in_file->size();
  // header_facts() works from the run alone, so it is asked only after the header bytes and the
  // file length are in place.
  report_.structure_found({Structure::kFileHeader, 0, header_facts(run_).header_bytes});
  report_.step_ended(Step::kOpen, StepOutcome::kDone);
  return true;
}

// True means the run may go on. A file without an access list passes with no question and no step
// reported.
bool Steps::access(const HeaderFacts& header) {
  if (!header.access_list) return true;
  report_.step_started(Step::kAccess);
  if (read_access_rights(run_) != 0) {
    report_.step_ended(Step::kAccess, StepOutcome::kDone);
    return true;
  }
  // A break during the question also comes back as 0, so it is looked for before the answer is
  // called refused; otherwise a cancelled run would end as kAccessRefused.
  if (stopped()) {
    report_.step_ended(Step::kAccess, StepOutcome::kCancelled);
    return false;
  }
  report_.step_ended(Step::kAccess, StepOutcome::kRefused);
  result_.end = StepsEnd::kAccessRefused;
  return false;
}

void Steps::design() {
  run_.output_filename = step_output_name(run_, "DESIGN");
  report_.step_started(Step::kDesign);
  StepOutcome outcome = StepOutcome::kDone;
  // -1 stands for two outcomes, and step_note.output_failed tells a file that could not be written
  // from a design that was not found.
  if (get_design(run_) == -1) {
    outcome = run_.step_note.output_failed ? StepOutcome::kOutputFailed : StepOutcome::kNotFound;
    run_.output_filename = step_output_name(run_, "DESIGN");
  } else if (run_.step_note.written) {
    // The text is moved out of the note, so step_ended() below must not count on finding it there.
    sinks_.design_written(std::move(run_.step_note.text));
  }
  report_.step_ended(Step::kDesign, outcome);
}

void Steps::programming(const HeaderFacts& header) {
  if (header.design_lock) {
    report_.step_started(Step::kLock);
    if (check_var_lock(run_) == -1) {
      if (stopped()) {
        report_.step_ended(Step::kLock, StepOutcome::kCancelled);
        return;
      }
      run_.step_note = {false, false, "the design lock password was refused", {}};
      // The refusal is kept apart from result_.end because the data scan may still follow. With
      // programming and data planned, end stays kFinished and data() runs; with programming alone,
      // go() turns it into kLockRefused.
      result_.lock_refused = true;
      report_.step_ended(Step::kLock, StepOutcome::kRefused);
      return;
    }
    report_.step_ended(Step::kLock, StepOutcome::kDone);
    report_.step_started(Step::kCatalogue);
    // The catalogue is loaded only for a file with a design lock, and only once the lock is
    // passed. One that is not found does not stop the programming step.
    get_field_names(run_);
    get_field_ids(run_);
    report_.step_ended(Step::kCatalogue,
                       run_.p_field_loaded ? StepOutcome::kDone : StepOutcome::kNotFound);
  }
  run_.output_filename = step_output_name(run_, "PROGRAM");
  report_.step_started(Step::kProgramming);
  StepOutcome outcome = StepOutcome::kDone;
  if (!header.programming) {
    run_.step_note = {false, false, "the file header names no programming", {}};
    outcome = StepOutcome::kNotFound;
  } else if (read_programming(run_) == -1) {
    outcome = StepOutcome::kOutputFailed;
    run_.output_filename = step_output_name(run_, "PROGRAM");
  } else if (!run_.step_note.written) {
    outcome = StepOutcome::kNothingWritten;
  } else {
    sinks_.programming_written(std::move(run_.step_note.text));
  }
  report_.step_ended(Step::kProgramming, outcome);
}

void Steps::data() {
  // A database that cannot be made is an output failure of the run (the front end says so at
  // the end); the record files are written all the same.
  std::string error;
  if (!sinks_.open(&error)) {
    result_.table_failure = error;
  }
  // Optional, because the constructor itself may run out of memory; the code below then sees an
  // empty scan and reports a failed one.
  std::optional<Scan> scan;
  bool out_of_memory = false;
  try {
    scan.emplace(run_, sinks_);
    scan->prepare();
    // The body is empty because step() does the work, a stretch of kProgressBlocks at a time,
    // until it returns false.
    while (scan->step(Reporter::kProgressBlocks)) {
    }
  } catch (const std::bad_alloc&) {
    // What was gathered is still written and the summary still told.
    out_of_memory = true;
    if (scan) scan->abandon();
  }
  if (!scan) {
    ScanResult none;
    none.state = Scan::State::kFailed;
    none.out_of_memory = true;
    result_.scan = std::move(none);
    return;
  }
  // finish() comes before the placement, totals and state are read, so that they include what it
  // adds.
  scan->finish();
  const Placer& placed = scan->placement();
  // The database counts as complete only when the walk reached its end and the run was not flagged
  // as failed.
  if (!sinks_.close(placed, scan->state() == Scan::State::kEnded && run_.flag != kFailed, &error)) {
    result_.table_failure = error;
  }
  result_.database_written = sinks_.database() != nullptr && result_.table_failure.empty();
  if (const SqliteSink* db = sinks_.database(); db != nullptr && db->dominant() != 0) {
    int64_t rows = 0;
    // Rows are summed over every shape, not just the dominant one: 100 rows of 27 fields and 3 of
    // 5 give "103 rows, table records of 27 fields".
    for (const auto& [fields, n] : db->rows()) rows += n;
    result_.table_lines.push_back("SQLite database " + db->path() + ": " + std::to_string(rows) +
                                  " rows, table records of " + std::to_string(db->dominant()) +
                                  " fields");
  }
  for (const std::string& line : realign_summary(placed.tally())) {
    result_.table_lines.push_back("Realigned " + line);
  }
  result_.table_shape = placed.table_shape();
  result_.realignment = placed.tally();
  for (const std::string& line : repair_summary(run_.repairs, run_.out)) {
    result_.table_lines.push_back(line);
  }
  // The values fill ScanResult by position, so their order must follow its declaration.
  // changed_since_open() needs the source still open, which is why this precedes end().
  result_.scan = ScanResult{scan->state(),
                            scan->current_pos(),
                            scan->stats(),
                            scan->outputs().totals(),
                            scan->outputs().lost_lines(),
                            scan->outputs().failure(),
                            out_of_memory,
                            run_.in_file && run_.in_file->changed_since_open(),
                            run_.repairs};
  // Set last, so a cancelled scan still hands over its totals and table lines.
  if (scan->cancelled()) result_.end = StepsEnd::kCancelled;
}

// A step starts only while end is kFinished, the value result_ begins with. A refused access check
// skips everything else but still releases the buffers and the source through end().
StepsResult Steps::go() {
  if (!open()) return result_;
  const HeaderFacts header = header_facts(run_);
  if (!access(header)) {
    end();
    return result_;
  }
  if (plan_.design && !stopped()) design();
  if (plan_.programming && result_.end == StepsEnd::kFinished && !stopped()) {
    programming(header);
    if (result_.lock_refused && !plan_.data) result_.end = StepsEnd::kLockRefused;
  }
  if (plan_.data && result_.end == StepsEnd::kFinished && !stopped()) data();
  // Catches a break that came during the last step; stopped() records it, so its return value is
  // not needed.
  if (result_.end == StepsEnd::kFinished) stopped();
  end();
  return result_;
}

}  // namespace

bool open_source(Run& run, const std::string& database) {
  run.in_file = run.files.open_read(database);
  // On failure the run's name, drive and directory are left as they were.
  if (!run.in_file) return false;
  SourceName source = source_name(database, !run.long_paths);
  run.name_ptr = std::move(source.name_ptr);
  run.drive = std::move(source.drive);
  run.dir = std::move(source.dir);
  return true;
}

StepsResult run_steps(Run& run, const StepsPlan& plan) {
  return Steps(run, plan).go();
}

void apply_classic_options(Run& run, const std::vector<std::string>& args) {
  if (gen_option(args)) run.gen_dump = 1;
  // Without -p the drive and directory from open_source() stand, so this must be called after it
  // or the source's own folder would replace the chosen one.
  if (auto p = p_option(args, !run.long_paths)) {
    run.output_filename = std::move(p->output_filename);
    run.drive = std::move(p->drive);
    run.dir = std::move(p->dir);
  }
}

}  // namespace kx
