// The batch run: the run's steps with the batch reporter and prompter, then the summary.
#include "driver/batch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "driver/classic_args.h"
#include "driver/destination.h"
#include "driver/output_plan.h"
#include "driver/run_steps.h"
#include "extract/damage_listener.h"
#include "extract/map_svg.h"
#include "extract/run.h"
#include "extract/scan.h"
#include "extract/secret_entry.h"
#include "extract/source_check.h"
#include "extract/sqlite_sink.h"
#include "platform/break_flag.h"
#include "platform/discarding_files.h"
#include "platform/dos_path.h"
#include "platform/host_names.h"

namespace kx {

namespace {

constexpr size_t kUseridMax = 20;
constexpr size_t kPasswordMax = 10;
// Lines a refusal says at most; the count of the rest follows.
constexpr size_t kLinesSaid = 10;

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

// The system's reason for a failed output, as its messages say it.
std::string output_reason(int error) {
  if (error == ELOOP) return "is a symbolic link";
  if (error == 0) return "could not be written";
  return std::strerror(error);
}

// The batch side of the steps: the progress line, the notes of the summary.
class BatchReporter final : public Reporter {
 public:
  BatchReporter(Run& run, BatchIo& io, Summary& s, std::string typed_dir)
      : run_(run), io_(io), s_(s), typed_dir_(std::move(typed_dir)) {}

  // The counts come from the scan's totals, the files' spans from the provenance.
  RecordEvents record_events() const override { return RecordEvents::kNone; }

  void step_ended(Step step, StepOutcome outcome) override {
    switch (step) {
      case Step::kAccess:
        if (outcome == StepOutcome::kRefused) {
          refused = true;
          s_.failure = "access refused: not a valid user id/password";
        }
        break;
      case Step::kLock:
        if (outcome == StepOutcome::kRefused) {
          refused = true;
          s_.programming.why = run_.step_note.why;
        }
        break;
      case Step::kDesign:
        note_step(s_.design, outcome);
        break;
      case Step::kProgramming:
        note_step(s_.programming, outcome);
        break;
      case Step::kScan:
        if (progress_on()) {
          const int64_t length = run_.file_length;
          io_.progress->update(outcome == StepOutcome::kCancelled
                                   ? 100.0 * static_cast<double>(last_pos_) /
                                         static_cast<double>(std::max<int64_t>(length, 1))
                                   : 100.0,
                               run_.num_data_recs, shown(run_.output_filename));
        }
        break;
      default:
        break;
    }
  }

  void scan_progress(const ScanProgress& e) override {
    last_pos_ = e.pos;
    // The periodic events only: the line has its own rate.
    if (e.figure_changed || e.bar_changed || !progress_on()) return;
    const double percent =
        e.length > 0 ? 100.0 * static_cast<double>(e.pos) / static_cast<double>(e.length) : 100.0;
    io_.progress->update(percent, run_.num_data_recs, shown(run_.output_filename));
  }

  // After the walk the line says that the repair goes on, and how far it has come.
  void repair_progress(const RepairProgress& e) override {
    if (!progress_on()) return;
    io_.progress->update(
        100.0, run_.num_data_recs,
        "repairing skipped records: " + std::to_string(e.done) + " of " + std::to_string(e.total));
  }

  void candidate_skipped(const CandidateSkipped& e) override { s_.add_skip(e.reason); }
  // A repaired candidate counts once, as repaired.
  void candidate_repaired(const CandidateRepaired& e) override { s_.add_skip(e.reason, -1); }

  void output_failed(const OutputFailed& e) override {
    std::string text = shown(std::string(e.path)) + ": " + output_reason(e.error);
    if (e.step == Step::kScan) scan_failure = text;
    last_failure_ = text;
    s_.output_errors.push_back(std::move(text));
  }

  // An output file as the user would name it: the directory as written, a separator, the
  // file's name as the host spells it.
  std::string shown(const std::string& dos_path) const {
    // The directory as the user wrote it, the file's own name, each part as the host spells it.
    const size_t sep = dos_path.find_last_of("\\/:");
    const std::string name = sep == std::string::npos ? dos_path : dos_path.substr(sep + 1);
    std::string dir = typed_dir_;
    if (!dir.empty() && dir.back() != '/') {
      // A directory written with backslashes alone goes on with one; else with '/'.
      const bool backslashes =
          dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos;
      dir += backslashes ? "\\" : "/";
    }
    return io_.files.spelt_path(name_from_host(dir) + name);
  }

  // A path as the host spells it.
  std::string host(const std::string& dos_path) const {
    return io_.show_path ? io_.show_path(dos_path) : dos_path;
  }

  std::string scan_failure;  // the data scan's output failure, as "path: reason"

  bool output_failed_ = false;
  bool refused = false;

 private:
  bool progress_on() const { return io_.progress != nullptr && io_.progress->enabled(); }
  void note_step(StepResult& step, StepOutcome outcome) {
    step.written = outcome == StepOutcome::kDone;
    step.why = run_.step_note.why;
    if (step.written) step.file = shown(run_.output_filename);
    if (run_.step_note.output_failed) {
      output_failed_ = true;
      if (!last_failure_.empty()) step.why = last_failure_;
    }
    last_failure_.clear();
  }

  Run& run_;
  BatchIo& io_;
  Summary& s_;
  std::string typed_dir_;
  std::string last_failure_;  // the latest output failure of the step under way
  int64_t last_pos_ = 0;
};

// The answers from the terminal or standard input; Ctrl-C always means stop.
class BatchPrompter final : public Prompter {
 public:
  explicit BatchPrompter(BatchIo& io) : io_(io) {}
  void login(StoredLogin& login) override {
    bool ended = false;
    ask_stored(io_.ask, "User Id:", kUseridMax, login.userid, sizeof login.userid, ended);
    ask_stored(io_.ask, "Password:", kPasswordMax, login.password, sizeof login.password, ended);
  }
  void lock_password(StoredLockPassword& stored) override {
    bool ended = false;
    ask_stored(io_.ask, "Design lock password:", kPasswordMax, stored, sizeof stored, ended);
  }
  BreakAnswer break_question(Step) override { return BreakAnswer::kQuit; }

 private:
  BatchIo& io_;
};

// The damage map picture, when asked for, once the steps are over. False when it could not be
// written.
bool write_map(const Options& o, BatchIo& io, const DamageListener& damage, Summary& s) {
  s.map.requested = !o.map_file.empty();
  if (!s.map.requested) return true;
  const DamageMap* map = damage.map();
  if (map == nullptr) {
    s.map.why = "the database file was not read";
    return true;
  }
  const MapCaption caption{name_to_host(o.database), s.records(), s.skipped_total()};
  // The map's name is a host path, kept as the user wrote it.
  if (const int error = write_map_svg(io.files, name_from_host(o.map_file), *map, caption)) {
    s.map.why = o.map_file + ": " + output_reason(error < 0 ? 0 : error);
    s.output_errors.push_back(s.map.why);
    return false;
  }
  s.map.written = true;
  s.map.file = io.files.spelt_path(name_from_host(o.map_file));
  return true;
}

int batch_steps(const Options& o, BatchIo& io, Summary& s, const OutputPlan& outputs,
                size_t index) {
  std::vector<std::string> classic = {o.database};
  for (const std::string& a : o.dos_args) {
    if (classic_option(a)) classic.push_back(a);
  }
  BatchBackend backend(io.ask);
  Console con(backend);
  // --dry-run: the steps read as always and write into nothing.
  DiscardingFiles discarding(io.files);
  Run run(con, o.dry_run ? static_cast<FileServices&>(discarding) : io.files);
  BatchReporter reporter(run, io, s, outputs.databases[index].shown_dir);
  BatchPrompter prompter(io);
  DamageListener damage(run, !o.map_file.empty());
  ReporterFanOut listeners({&reporter, &damage});
  run.reporter = &listeners;
  run.prompter = &prompter;
  arm_break();
  run.out = o.out;
  run.long_paths = true;  // host paths of any length: the DOS limits are the full screen's
  const std::string typed = name_to_host(o.database);
  if (!open_source(run, o.database)) {
    const std::string why = io.files.read_problem(o.database);
    s.failure = typed + ": " + (why.empty() ? "cannot be opened" : why);
    s.source_failed = true;
    return kExitUsage;
  }
  // A file that is no database (or one cut inside its header) is named for what it is, as one
  // that cannot be opened: the steps would only report a refused access or an empty salvage.
  if (const SourceCheck check = check_source(*run.in_file); check.kind != SourceKind::kDatabase) {
    s.failure = typed + ": " + check.why;
    s.source_failed = true;
    return kExitUsage;
  }
  const int16_t mode = o.mode();
  run.flag = mode != 0 ? mode : static_cast<int16_t>(kAll);
  apply_classic_options(run, classic);
  if (o.dry_run) {
    // No database is made: a dry run writes no file.
    run.out.sqlite.clear();
    s.sqlite.why = "not made in a dry run";
  }
  // The folder is made only for a database that opens (a dry run makes none).
  if (std::string problem = o.dry_run ? "" : prepare_folder(outputs, index, o.force, io.files);
      !problem.empty()) {
    s.failure = std::move(problem);
    s.source_failed = true;  // nothing was written: the reason alone
    return kExitOutputFailed;
  }
  // The database goes past the file services: inside a database's own folder, its path as the
  // host spells the folder just made.
  if (outputs.databases.size() > 1 && !run.out.sqlite.empty()) {
    run.out.sqlite = io.files.spelt_path(name_from_host(run.out.sqlite));
  }

  StepsPlan plan;
  plan.design = o.runs_design();
  plan.programming = o.runs_programming();
  plan.data = o.runs_data();
  plan.stop_between_steps = true;
  const StepsResult result = run_steps(run, plan);
  if (result.end == StepsEnd::kNoMemory) {
    s.failure = "not enough memory for the working buffers";
    return kExitOutputFailed;
  }
  if (result.scan) {
    const ScanResult& scan = *result.scan;
    // The skips by reason came with the events; the files with their lines from the totals.
    const auto skipped = s.skipped;
    add_scan_results(s, scan.stats, scan.totals, scan.lost_lines);
    s.skipped = skipped;
    add_provenance(s, damage.provenance());
    for (OutputCount& f : s.files) f.file = reporter.shown(f.file);
    s.source_changed = scan.source_changed;
    s.repair = run.out.repair;
    s.repairs = scan.repairs;
    if (scan.out_of_memory) {
      reporter.output_failed_ = true;
      s.failure = "out of memory: the scan stopped, the lines gathered before were written";
    } else if (scan.state == Scan::State::kFailed || scan.failure) {
      reporter.output_failed_ = true;
      if (!reporter.scan_failure.empty()) {
        s.failure = reporter.scan_failure;
      } else {
        const std::string path = scan.failure ? scan.failure->path : run.output_filename;
        s.failure =
            reporter.shown(path) + ": " + output_reason(scan.failure ? scan.failure->error : 0);
      }
    }
  }
  s.table_lines = result.table_lines;
  s.table_fields = static_cast<int64_t>(result.table_shape);
  s.realign_requested = run.out.realign;
  for (const auto& [fields, shape] : result.realignment.by_fields) {
    s.realignment.push_back(
        {static_cast<int64_t>(fields), shape.realigned, shape.left, shape.own_table, shape.early});
  }
  if (s.sqlite.requested && !o.dry_run) {
    // Not completed is a loss, whatever else stopped the run.
    s.sqlite.written = result.database_written;
    s.sqlite.file = s.sqlite.written ? run.out.sqlite : "";
    if (!result.table_failure.empty()) {
      s.sqlite.why = result.table_failure;
      s.output_errors.push_back(result.table_failure);
    } else if (!s.sqlite.written) {
      s.sqlite.why = result.scan ? "the scan stopped before it was made" : "the scan did not run";
    }
    // A data step that ran and left no database lost it; a refusal or a stop before says so.
    if (!s.sqlite.written && (result.scan || !result.table_failure.empty())) {
      reporter.output_failed_ = true;
    }
  }
  if (result.end == StepsEnd::kCancelled) s.cancelled = true;
  // SIGTERM or SIGHUP (at a prompt or during the scan) told the run to end: the summary names it.
  if (s.cancelled && held_signal() == SIGTERM) s.cancelled_by = "SIGTERM";
  if (s.cancelled && held_signal() == SIGHUP) s.cancelled_by = "SIGHUP";
  if (!write_map(o, io, damage, s)) reporter.output_failed_ = true;

  if (s.cancelled) return kExitCancelled;
  if (reporter.output_failed_) return kExitOutputFailed;
  if (reporter.refused) return kExitRefused;
  return kExitOk;
}

// What a requested step that did not run says.
void not_run(StepResult& step, const std::string& why) {
  if (step.requested && !step.written && step.why.empty()) step.why = why;
}

}  // namespace

namespace {

// The summary of one database: errors first, then the text (or the JSON line).
void say_summary(const Options& options, BatchIo& io, const Summary& s) {
  // Each output that could not be written is said as an error first; the summary follows.
  const auto say_errors = [&] {
    for (const std::string& e : s.output_errors)
      io.err << "kalderix: " << escape_controls(e) << "\n";
  };
  const bool failure_said =
      std::find(s.output_errors.begin(), s.output_errors.end(), s.failure) != s.output_errors.end();
  if (s.source_failed && !options.json) {
    // Nothing was read: the reason alone, not a summary of zeros.
    io.err << "kalderix: " << escape_controls(s.failure) << "\n" << std::flush;
  } else if (options.json) {
    io.out << summary_json(s) << std::flush;
  } else if (options.quiet) {
    // No summary; an error is still said.
    say_errors();
    if (!s.failure.empty() && !failure_said)
      io.err << "kalderix: " << escape_controls(s.failure) << "\n";
    io.err << std::flush;
  } else {
    say_errors();
    io.err << summary_text(s) << std::flush;
  }
}

// A summary with nothing done yet: what each step of `options` was asked for.
Summary requested(const Options& options, BatchIo& io) {
  Summary s;
  s.database = io.files.spelt_path(options.database);  // as the user wrote it, as ls finds it
  s.design.requested = options.runs_design();
  s.programming.requested = options.runs_programming();
  s.data_requested = options.runs_data();
  s.map.requested = !options.map_file.empty();
  s.sqlite.requested = !options.out.sqlite.empty() && options.runs_data();
  s.dry_run = options.dry_run;
  return s;
}

// One database file of the plan: its steps, then its summary.
int batch_one(const Options& options, BatchIo& io, Summary* summary, const OutputPlan& outputs,
              size_t index) {
  Summary s = requested(options, io);
  const int status = batch_steps(options, io, s, outputs, index);
  // A run ended by a held SIGTERM or SIGHUP: the process ends by that signal once the summary is
  // out, so the status the shell sees is 128 plus its number.
  s.exit_status = s.cancelled && held_signal() != 0 ? 128 + held_signal() : status;
  const std::string why = s.cancelled ? "cancelled before this step"
                          : status == kExitRefused && !s.failure.empty() ? "access refused"
                                                                         : "not run";
  not_run(s.design, why);
  not_run(s.programming, why);
  not_run(s.sqlite, why);
  not_run(s.map, why);
  if (io.progress != nullptr) io.progress->finish();
  say_summary(options, io, s);
  if (summary != nullptr) *summary = std::move(s);
  return status;
}

// How bad an exit status is, for the status of several files: the worst one wins.
int badness(int status) {
  switch (status) {
    case kExitOk:
      return 0;
    case kExitRefused:
      return 1;
    case kExitOutputFailed:
      return 2;
    case kExitUsage:
      return 3;
    default:
      return 4;
  }
}

// The options of database `index` of the plan: its file, its folder, its --sqlite and --map.
Options options_for(const Options& options, const OutputPlan& outputs, size_t index) {
  const PlannedDatabase& d = outputs.databases[index];
  Options one = options;
  one.database = d.argument;
  one.databases = {d.argument};
  one.out.sqlite = d.sqlite;
  one.map_file = d.map;
  if (options.databases.size() > 1) {
    std::erase_if(one.dos_args,
                  [](const std::string& a) { return classic_option(a) && dos_upper(a[1]) == 'P'; });
    one.dos_args.push_back("-p" + d.dos_dir);
  }
  return one;
}

// Whether the plan may be carried out: the lines that refuse it (none when it may), the status
// they give.
struct PlanVerdict {
  std::vector<std::string> lines;
  int status = kExitOk;
  bool usage = false;  // the plan does not hold together: a usage error, said as such
};

PlanVerdict judge_plan(const Options& options, BatchIo& io, const OutputPlan& outputs) {
  PlanVerdict v;
  if (std::vector<std::string> clashes = plan_clashes(outputs); !clashes.empty()) {
    v.lines = std::move(clashes);
    v.status = kExitUsage;
    v.usage = true;
    return v;
  }
  // A damage map and a salvage database are told by their contents; the other outputs by name.
  const OursTest ours = [&io](PlannedKind kind, const std::string& dos_path) {
    if (kind == PlannedKind::kMap) {
      return is_map_svg_head(io.files.read_head(dos_path, kMapSvgHeadBytes).value_or(""));
    }
    return kind != PlannedKind::kSqlite || is_salvage_database(io.files, dos_path);
  };
  // A database that cannot be read is said in its turn, as the reason alone: its outputs are
  // not looked for.
  // Each database is opened and looked at once, not once for every output it plans.
  std::vector<bool> unreadable(outputs.databases.size());
  for (size_t i = 0; i < outputs.databases.size(); ++i) {
    const std::unique_ptr<InputFile> in = io.files.open_read(outputs.databases[i].argument);
    unreadable[i] = !in || check_source(*in).kind != SourceKind::kDatabase;
  }
  OutputPlan readable = outputs;
  std::erase_if(readable.outputs,
                [&](const PlannedOutput& out) { return unreadable[out.database]; });
  const DiskCheck disk = check_plan_on_disk(readable, io.files, ours);
  for (const std::string& line : disk.folders) v.lines.push_back(line);
  if (!disk.folders.empty()) v.status = kExitOutputFailed;
  for (const std::string& line : disk.foreign) v.lines.push_back(line);
  if (!disk.earlier.empty() && !options.force) {
    v.lines.push_back(earlier_run_refusal(outputs, disk.earlier));
  }
  if (!disk.foreign.empty() || (!disk.earlier.empty() && !options.force)) v.status = kExitUsage;
  if (v.lines.size() > kLinesSaid) {
    const size_t more = v.lines.size() - kLinesSaid;
    v.lines.resize(kLinesSaid);
    v.lines.push_back("and " + std::to_string(more) + " more");
  }
  return v;
}

}  // namespace

int batch_run(const Options& options, BatchIo& io, Summary* summary) {
  const OutputPlan outputs = make_output_plan(options, current_dos_dir(io.files));
  // The plan as a whole before the first write: a refusal writes nothing at all. A dry run, which
  // writes nothing, says what a run would refuse and goes on; only a plan that does not hold
  // together stops it.
  PlanVerdict verdict = judge_plan(options, io, outputs);
  if (options.dry_run && !verdict.usage) {
    for (const std::string& line : verdict.lines) {
      io.err << "kalderix: a run would be refused: " << escape_controls(line) << "\n";
    }
    verdict.lines.clear();
  }
  if (!verdict.lines.empty()) {
    const auto say_lines = [&] {
      for (const std::string& line : verdict.lines) {
        io.err << "kalderix: " << escape_controls(line) << "\n";
      }
      io.err << std::flush;
    };
    if (verdict.usage) {
      say_lines();
      return kExitUsage;
    }
    std::string failure;
    for (const std::string& line : verdict.lines) failure += (failure.empty() ? "" : "; ") + line;
    for (size_t i = 0; i < outputs.databases.size(); ++i) {
      Summary s = requested(options_for(options, outputs, i), io);
      for (StepResult* step : {&s.design, &s.programming, &s.sqlite, &s.map})
        not_run(*step, "not run");
      s.failure = failure;
      s.source_failed = true;
      s.exit_status = verdict.status;
      if (options.json) {
        io.out << summary_json(s) << std::flush;
      } else if (i == 0) {
        say_lines();
      }
      if (summary != nullptr) *summary = std::move(s);
    }
    return verdict.status;
  }
  // Each database into its folder, one summary each; the worst status is the run's.
  int worst = kExitOk;
  for (size_t i = 0; i < outputs.databases.size(); ++i) {
    Summary s;
    const int status = batch_one(options_for(options, outputs, i), io, &s, outputs, i);
    if (badness(status) > badness(worst)) worst = status;
    if (summary != nullptr) *summary = std::move(s);
    if (status == kExitCancelled) break;  // Ctrl-C stops the whole run
  }
  return worst;
}

}  // namespace kx
