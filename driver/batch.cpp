// The batch run: the steps of the full-screen program on a console nobody sees, then the summary.
#include "driver/batch.h"

#include <algorithm>
#include <csignal>
#include <optional>

#include "dbfile/layout.h"
#include "driver/classic_args.h"
#include "driver/work_buffers.h"
#include "extract/access_rights.h"
#include "extract/design_lock.h"
#include "extract/field_catalogue.h"
#include "extract/form_design.h"
#include "extract/programming.h"
#include "extract/run.h"
#include "extract/scan.h"
#include "extract/secret_entry.h"
#include "platform/break_flag.h"

namespace kx {

namespace {

// Blocks walked between two looks at the progress line (256 KiB of the file).
constexpr int64_t kStepBlocks = 4096;
constexpr size_t kUseridMax = 20;
constexpr size_t kPasswordMax = 10;

bool classic_option(const std::string& a) {
  return a.size() >= 2 && a[0] == '-' && (a[1] == 'g' || a[1] == 'G' || a[1] == 'p' || a[1] == 'P');
}

// One answer in stored form; every plain copy of the text is cleared once it is converted.
void ask_stored(const LineReader& ask, const std::string& prompt, size_t max_len, uint8_t* stored,
                size_t stored_size, bool& ended) {
  std::optional<std::string> line;
  if (!ended && ask) line = ask(prompt);
  if (!line) {
    ended = true;
    std::fill_n(stored, stored_size, uint8_t{0});
    return;
  }
  std::string text = line_to_cp437(*line);
  secure_clear(line->data(), line->size());
  to_stored_form(text.data(), std::min(text.size(), max_len), stored, stored_size);
  secure_clear(text.data(), text.size());
}

class BatchRun {
 public:
  BatchRun(const Options& options, BatchIo& io)
      : o_(options), io_(io), backend_(io.ask), con_(backend_), run_(con_, io.files) {}

  int go(Summary& s);

 private:
  std::string shown(const std::string& dos_path) const {
    return io_.show_path ? io_.show_path(dos_path) : dos_path;
  }
  // A Ctrl-C seen between steps: taken, and the run stops.
  bool cancelled_now(Summary& s) {
    if (!break_requested()) return false;
    clear_break();
    s.cancelled = true;
    return true;
  }
  void design_step(Summary& s);
  void programming_step(Summary& s, const DF_HEADER& header);
  void data_step(Summary& s);
  void note_step(StepResult& step);

  const Options& o_;
  BatchIo& io_;
  BatchBackend backend_;
  Console con_;
  Run run_;
  bool output_failed_ = false;
  bool refused_ = false;
};

void BatchRun::note_step(StepResult& step) {
  step.written = run_.step_note.written;
  step.why = run_.step_note.why;
  if (step.written) step.file = shown(run_.output_filename);
  if (run_.step_note.output_failed) output_failed_ = true;
}

void BatchRun::design_step(Summary& s) {
  get_design(run_);
  note_step(s.design);
}

void BatchRun::programming_step(Summary& s, const DF_HEADER& header) {
  if (header.dfver == 5) {
    bool ended = false;
    const AskLockPassword ask = [&](Run&, uint8_t(&stored)[11]) {
      ask_stored(io_.ask, "Design lock password:", kPasswordMax, stored, sizeof stored, ended);
    };
    if (check_var_lock(run_, ask) == -1) {
      if (cancelled_now(s)) return;
      refused_ = true;
      s.programming.why = "the design lock password was refused";
      return;
    }
    get_field_names(run_);
    get_field_ids(run_);
  }
  if (header.formula_loc <= 0) {
    s.programming.why = "the file header names no programming";
    return;
  }
  read_programming(run_);
  note_step(s.programming);
}

void BatchRun::data_step(Summary& s) {
  Scan scan(run_);
  const int64_t length = run_.file_length;
  scan.prepare();
  while (scan.step(kStepBlocks)) {
    if (io_.progress != nullptr && io_.progress->enabled()) {
      const double percent =
          length > 0 ? 100.0 * static_cast<double>(scan.current_pos()) / length : 100.0;
      io_.progress->update(percent, run_.num_data_recs, shown(run_.output_filename));
    }
  }
  scan.finish();
  if (io_.progress != nullptr && io_.progress->enabled()) {
    io_.progress->update(
        scan.cancelled() ? 100.0 * scan.current_pos() / std::max<int64_t>(length, 1) : 100.0,
        run_.num_data_recs, shown(run_.output_filename));
  }

  add_scan_results(s, scan.stats(), scan.outputs().totals(), scan.outputs().lost_lines());
  s.add_skip(SkipReason::kImplausibleHeader, scan.stats().bad_headers);
  for (OutputCount& f : s.files) f.file = shown(f.file);
  if (scan.cancelled()) {
    s.cancelled = true;
    if (held_signal() == SIGTERM) s.cancelled_by = "SIGTERM";
    if (held_signal() == SIGHUP) s.cancelled_by = "SIGHUP";
  }
  if (scan.failed() || scan.outputs().failure()) {
    output_failed_ = true;
    const std::optional<OutputFailure>& failure = scan.outputs().failure();
    const std::string path = failure ? failure->path : run_.output_filename;
    s.failure = "could not write " + shown(path);
    const std::string_view why = failure ? open_problem_text(failure->problem) : "";
    if (!why.empty()) s.failure.append(": ").append(why);
  }
}

int BatchRun::go(Summary& s) {
  std::vector<std::string> classic = {o_.database};
  for (const std::string& a : o_.dos_args) {
    if (classic_option(a)) classic.push_back(a);
  }
  if (std::string error = check_args(classic); !error.empty()) {
    s.failure = error;
    return kExitUsage;
  }
  arm_break();
  run_.out = o_.out;
  run_.on_break = [](Run&) { return 0; };  // Ctrl-C always means stop
  if (gen_option(classic)) run_.gen_dump = 1;
  run_.in_file = io_.files.open_read(o_.database);
  if (!run_.in_file) {
    s.failure = "cannot open the database file";
    return kExitUsage;
  }
  const SourceName source = source_name(o_.database);
  run_.name_ptr = source.name_ptr;
  run_.drive = source.drive;
  run_.dir = source.dir;
  const int16_t mode = o_.mode();
  run_.flag = mode != 0 ? mode : static_cast<int16_t>(kAll);
  if (auto p = p_option(classic)) {
    run_.output_filename = p->output_filename;
    run_.drive = p->drive;
    run_.dir = p->dir;
  }
  if (allocate(run_) == 0) {
    s.failure = "not enough memory for the working buffers";
    return kExitOutputFailed;
  }
  run_.in_file->read_at(0, run_.d_header.data(), run_.d_header.size());
  run_.file_length = run_.in_file->size();
  const DF_HEADER header = DF_HEADER::decode(run_.d_header);

  if (header.access_rights_dir != 0) {
    bool ended = false;
    const AskLogin ask = [&](Run&, StoredLogin& login) {
      ask_stored(io_.ask, "User Id:", kUseridMax, login.userid, sizeof login.userid, ended);
      ask_stored(io_.ask, "Password:", kPasswordMax, login.password, sizeof login.password, ended);
    };
    if (read_access_rights(run_, ask) == 0 && !cancelled_now(s)) {
      refused_ = true;
      s.failure = "access refused: not a valid user id/password";
    }
  }
  if (!refused_ && !s.cancelled) {
    if (o_.runs_design()) design_step(s);
    if (o_.runs_programming() && !cancelled_now(s)) programming_step(s, header);
    if (o_.runs_data() && !cancelled_now(s)) data_step(s);
    cancelled_now(s);
  }
  release_memory(run_);
  run_.in_file.reset();

  if (s.cancelled) return kExitCancelled;
  if (output_failed_) return kExitOutputFailed;
  if (refused_) return kExitRefused;
  return kExitOk;
}

// What a requested step that did not run says.
void not_run(StepResult& step, const std::string& why) {
  if (step.requested && !step.written && step.why.empty()) step.why = why;
}

}  // namespace

int batch_run(const Options& options, BatchIo& io, Summary* summary) {
  print_batch_warning(io.err);
  Summary s;
  s.database = options.database;
  s.design.requested = options.runs_design();
  s.programming.requested = options.runs_programming();
  s.data_requested = options.runs_data();
  {
    BatchRun run(options, io);
    s.exit_status = run.go(s);
  }
  const std::string why = s.cancelled ? "cancelled before this step"
                          : s.exit_status == kExitRefused && !s.failure.empty() ? "access refused"
                                                                                : "not run";
  not_run(s.design, why);
  not_run(s.programming, why);
  if (io.progress != nullptr) io.progress->finish();
  if (options.json) {
    io.out << summary_json(s) << std::flush;
  } else {
    io.err << summary_text(s) << std::flush;
  }
  const int status = s.exit_status;
  if (summary != nullptr) *summary = std::move(s);
  return status;
}

}  // namespace kx
