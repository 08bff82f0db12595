// One run of the program, from the warning box to the exit status.
#include "driver/full_screen.h"

#include "driver/classic_args.h"
#include "driver/full_screen_reporter.h"
#include "driver/outcome_notes.h"
#include "driver/run_steps.h"
#include "extract/damage_listener.h"
#include "extract/map_svg.h"
#include "extract/run.h"
#include "extract/source_check.h"
#include "platform/host_names.h"
#include "ui/furniture.h"
#include "ui/main_menu.h"
#include "ui/message_boxes.h"
#include "ui/source_dialog.h"

namespace kx {

namespace {

// The screen the classic program leaves behind at its end.
void end_screen(Console& con) {
  banner(con);
  cursor_home(con);
  reset_video(con);
}

// Draws the damage map when the run is left, on every way out once the database was read.
class MapAtEnd {
 public:
  MapAtEnd(Run& run, MapRequest* request)
      : run_(run), request_(request), listener_(run, request != nullptr, false) {}
  MapAtEnd(const MapAtEnd&) = delete;
  MapAtEnd& operator=(const MapAtEnd&) = delete;
  ~MapAtEnd() { write(); }
  // Draws it now, once (the lines under the last screen say how it went).
  void write() {
    const DamageMap* map = listener_.map();
    if (request_ == nullptr || map == nullptr || request_->drawn) return;
    request_->drawn = true;
    const MapCaption caption{name_to_host(run_.name_ptr), run_.num_data_recs, map->skipped_total()};
    request_->error = write_map_svg(run_.files, request_->path, *map, caption);
    request_->failed = request_->error != 0;
  }
  DamageListener& listener() { return listener_; }

 private:
  Run& run_;
  MapRequest* request_;
  DamageListener listener_;
};

}  // namespace

int kalderix(Console& con, FileServices& files, const std::vector<std::string>& args) {
  return kalderix(con, files, args, OutputOptions{});
}

int kalderix(Console& con, FileServices& files, const std::vector<std::string>& args,
             const OutputOptions& out, std::string* notes, MapRequest* map) {
  if (!check_args(args).empty()) return 2;
  Run run(con, files);
  run.out = out;
  FullScreenReporter reporter(run);
  FullScreenPrompter prompter(run);
  MapAtEnd map_at_end(run, map);
  OutcomeNotes outcomes(run);
  ReporterFanOut with_map({&reporter, &outcomes, &map_at_end.listener()});
  ReporterFanOut without_map({&reporter, &outcomes});
  run.reporter = map != nullptr ? &with_map : &without_map;
  run.prompter = &prompter;

  if (beta(con) != 0) return 0;

  if (args.empty() || !open_source(run, args[0])) {
    MenuState menu;
    run.flag = static_cast<int16_t>(main_menu(con, menu));
    if (run.flag == kLeave) {
      con.clrscr();
      reset_video(con);
      return 0;
    }
    SourceChoice choice;
    const int got = get_source_file(con, files, run.flag, choice);
    if (got == kDialogEscapedName) return 1;
    if (got == 0) {
      reset_video(con);
      con.clrscr();
      return 0;
    }
    run.in_file = std::move(choice.in_file);
    run.name_ptr = std::move(choice.name_ptr);
    run.output_filename = std::move(choice.output_filename);
    run.drive = std::move(choice.drive);
    run.dir = std::move(choice.dir);
  } else {
    run.flag = kAll;
  }
  // A file that is no database, or is cut inside its header, is named for what it is before the
  // steps; Enter goes on with them as the classic program would, Esc leaves.
  if (const SourceCheck check = check_source(*run.in_file); check.kind != SourceKind::kDatabase) {
    if (notes != nullptr)
      *notes += "kalderix: " + name_to_host(run.name_ptr) + ": " + check.why + "\n";
    const char* title = check.kind == SourceKind::kEndsInHeader ? "THE DATABASE FILE IS CUT SHORT:"
                                                                : "THIS IS NOT A .DTF DATABASE:";
    if (not_a_database(con, run.name_ptr, title, check.why) != 0) {
      reset_video(con);
      return 0;
    }
  }
  apply_classic_options(run, args);

  StepsPlan plan;
  plan.design = run.flag == kDesign || run.flag == kAll;
  plan.programming = run.flag == kProgram || run.flag == kAll;
  plan.data = run.flag == kData || run.flag == kAll;
  const StepsResult result = run_steps(run, plan);
  // The database of --sqlite that could not be made or written: the export failure box.
  if (!result.table_failure.empty()) export_failure(con, run.out.sqlite.substr(0, 60));
  map_at_end.write();
  if (notes != nullptr) {
    // Each output written or not, and why; what the table outputs did (the database, the
    // realignment by off shape) and why the database failed: the screens have no room for it.
    *notes += outcomes.lines(plan, result, map);
    for (const std::string& line : result.table_lines) *notes += "kalderix: " + line + "\n";
    if (!result.table_failure.empty()) {
      *notes += "kalderix: " + result.table_failure + "\n";
    } else if (!run.out.sqlite.empty() && !result.database_written) {
      // Asked for and not made, with no failure of its own: the steps ended before it.
      *notes +=
          "kalderix: " + run.out.sqlite + ": not written (" +
          (result.scan ? "the scan stopped before it was made" : "the data step did not run") +
          ")\n";
    }
    if (result.scan && result.scan->source_changed) {
      *notes += std::string(kSourceChangedNote) + "\n";
    }
  }
  switch (result.end) {
    case StepsEnd::kFinished:
      end_screen(con);
      break;
    case StepsEnd::kNoMemory:
      reset_video(con);
      break;
    case StepsEnd::kAccessRefused:  // the refusal box stays
    case StepsEnd::kLockRefused:
    case StepsEnd::kCancelled:  // the question box said so
      break;
  }
  return 0;
}

}  // namespace kx
