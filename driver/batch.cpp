// The batch run: the run's steps with the batch reporter and prompter, then the summary.
#include "driver/batch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include "dbfile/layout.h"
#include "driver/classic_args.h"
#include "driver/destination.h"
#include "driver/run_steps.h"
#include "extract/damage_listener.h"
#include "extract/map_svg.h"
#include "extract/run.h"
#include "extract/scan.h"
#include "extract/secret_entry.h"
#include "extract/source_check.h"
#include "platform/break_flag.h"
#include "platform/dos_path.h"
#include "platform/host_names.h"

namespace kx {

namespace {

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

// The directory of the outputs as the user wrote it, in host text and without the separators
// it ends in: the first "-p" argument's, else the database file's; empty for the current
// directory.
std::string typed_output_dir(const Options& o) {
  std::string dir;
  if (const std::optional<std::string> p = p_argument(o.dos_args)) {
    dir = name_to_host(*p);
  } else {
    dir = name_to_host(o.database);
    const size_t sep = dir.find_last_of("\\/");
    dir.resize(sep == std::string::npos ? 0 : sep + 1);
  }
  const size_t end = dir.find_last_not_of("\\/");
  if (end != std::string::npos) {
    dir.resize(end + 1);
  } else if (!dir.empty()) {
    dir = "/";  // the root
  }
  return dir;
}

// That directory as the refusal of an earlier run's outputs names it: '/' between its parts and
// at its end (or "" for the current one), so that a file's name follows directly.
std::string typed_destination(std::string dir) {
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (!dir.empty() && dir.back() != '/' && dir.back() != ':') dir += '/';
  return dir;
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

  void candidate_skipped(const CandidateSkipped& e) override { s_.add_skip(e.reason); }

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
bool write_map(const Options& o, BatchIo& io, const BatchReporter& reporter,
               const DamageListener& damage, Summary& s) {
  s.map.requested = !o.map_file.empty();
  if (!s.map.requested) return true;
  const DamageMap* map = damage.map();
  if (map == nullptr) {
    s.map.why = "the database file was not read";
    return true;
  }
  const MapCaption caption{name_to_host(o.database), s.records(), s.skipped_total()};
  if (!write_map_svg(io.files, o.map_file, *map, caption)) {
    s.map.why = "could not write " + reporter.host(o.map_file);
    return false;
  }
  s.map.written = true;
  s.map.file = reporter.host(o.map_file);
  return true;
}

// An earlier salvage in the destination: refused (false, with the failure said), or with
// --force its outputs removed. `dos_dir` is where the outputs go.
bool clear_destination(const Options& o, BatchIo& io, const std::string& dos_dir,
                       const std::string& typed_dir, Summary& s) {
  if (!io.list_dir) return true;
  const std::optional<std::vector<std::string>> names = io.list_dir(dos_dir);
  if (!names) return true;  // a destination that cannot be read fails at the first file
  if (o.force) {
    for (const std::string& n : *names) {
      if (is_salvage_output_name(n) && !io.remove_file(dos_dir + n)) {
        s.failure = typed_dir + n + ": cannot be removed (--force)";
        return false;
      }
    }
    return true;
  }
  const OutputSteps steps{o.runs_design(), o.runs_programming(), o.runs_data()};
  std::vector<std::string> clash;
  for (const std::string& n : names_a_run_can_write(*names, steps)) clash.push_back(typed_dir + n);
  std::error_code ec;
  // A --sqlite file that is the database itself is refused as such when the database is made.
  if (steps.data && !o.out.sqlite.empty() &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(o.out.sqlite, ec)) &&
      !std::filesystem::equivalent(o.out.sqlite, name_to_host(o.database), ec)) {
    clash.push_back(o.out.sqlite);
  }
  if (!o.map_file.empty() && io.files.file_size(o.map_file) >= 0) {
    clash.push_back(name_to_host(o.map_file));
  }
  if (clash.empty()) return true;
  std::string list;
  for (const std::string& c : clash) list += (list.empty() ? "" : ", ") + c;
  s.failure = (typed_dir.empty() ? std::string("the current directory") : typed_dir) +
              " already holds output files of an earlier run (" + list +
              "); give --force to replace them, or another directory with -p";
  return false;
}

int batch_steps(const Options& o, BatchIo& io, Summary& s) {
  std::vector<std::string> classic = {o.database};
  for (const std::string& a : o.dos_args) {
    if (classic_option(a)) classic.push_back(a);
  }
  BatchBackend backend(io.ask);
  Console con(backend);
  Run run(con, io.files);
  const std::string typed_dir = typed_output_dir(o);
  BatchReporter reporter(run, io, s, typed_dir);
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
    const std::string why = io.source_problem ? io.source_problem(o.database) : "";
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
  if (!clear_destination(o, io, join_dos_path(run.drive, run.dir), typed_destination(typed_dir),
                         s)) {
    s.source_failed = true;  // nothing was read: the reason alone
    return kExitUsage;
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
  if (!result.table_failure.empty()) {
    reporter.output_failed_ = true;
    if (s.failure.empty()) s.failure = result.table_failure;
  }
  if (result.end == StepsEnd::kCancelled) s.cancelled = true;
  // SIGTERM or SIGHUP (at a prompt or during the scan) told the run to end: the summary names it.
  if (s.cancelled && held_signal() == SIGTERM) s.cancelled_by = "SIGTERM";
  if (s.cancelled && held_signal() == SIGHUP) s.cancelled_by = "SIGHUP";
  if (!write_map(o, io, reporter, damage, s)) reporter.output_failed_ = true;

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

// One database file: its steps, then its summary.
int batch_one(const Options& options, BatchIo& io, Summary* summary) {
  Summary s;
  s.database = io.files.spelt_path(options.database);  // as the user wrote it, as ls finds it
  s.design.requested = options.runs_design();
  s.programming.requested = options.runs_programming();
  s.data_requested = options.runs_data();
  const int status = batch_steps(options, io, s);
  // A run ended by a held SIGTERM or SIGHUP: the process ends by that signal once the summary is
  // out, so the status the shell sees is 128 plus its number.
  s.exit_status = s.cancelled && held_signal() != 0 ? 128 + held_signal() : status;
  const std::string why = s.cancelled ? "cancelled before this step"
                          : status == kExitRefused && !s.failure.empty() ? "access refused"
                                                                         : "not run";
  not_run(s.design, why);
  not_run(s.programming, why);
  if (io.progress != nullptr) io.progress->finish();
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

// The name of a database file without its directory and extension: its own output folder.
std::string folder_for(const std::string& database) {
  const size_t sep = database.find_last_of("\\/:");
  std::string name = sep == std::string::npos ? database : database.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

int batch_run(const Options& options, BatchIo& io, Summary* summary) {
  if (options.databases.size() <= 1) return batch_one(options, io, summary);
  // Several files: each into a folder of its own under the destination ("-p", or the current
  // directory), one summary each; the worst status is the run's.
  std::string base = p_argument(options.dos_args).value_or("");
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '/';
  int worst = kExitOk;
  for (const std::string& database : options.databases) {
    Options one = options;
    one.database = database;
    one.databases = {database};
    const std::string dir = base + folder_for(database);
    one.dos_args.erase(std::remove_if(one.dos_args.begin(), one.dos_args.end(),
                                      [](const std::string& a) {
                                        return classic_option(a) && (a[1] == 'p' || a[1] == 'P');
                                      }),
                       one.dos_args.end());
    one.dos_args.push_back("-p" + dir);
    if (io.make_dir && !io.make_dir(dir + "\\")) {
      io.err << "kalderix: " << dir << ": cannot make the output folder\n";
      worst = badness(kExitOutputFailed) > badness(worst) ? kExitOutputFailed : worst;
      continue;
    }
    Summary s;
    const int status = batch_one(one, io, &s);
    if (badness(status) > badness(worst)) worst = status;
    if (summary != nullptr) *summary = std::move(s);
    if (status == kExitCancelled) break;  // Ctrl-C stops the whole run
  }
  return worst;
}

}  // namespace kx
