// The full screen's reporter and prompter over the screens and boxes of ui/.
#include "driver/full_screen_reporter.h"

#include <algorithm>

#include "driver/break_question.h"
#include "extract/secret_entry.h"
#include "extract/stored_run.h"
#include "platform/host_names.h"
#include "ui/furniture.h"
#include "ui/message_boxes.h"
#include "ui/question_boxes.h"
#include "ui/status_screens.h"

namespace kx {

namespace {

constexpr char kDesignSpec[] = "\"Form Design\"";
constexpr char kProgramSpec[] = "\"Program Spec\"";

// The pauses that let the user read a step's last line.
constexpr unsigned kStepPauseMs = 2500;
constexpr unsigned kRefusedLockPauseMs = 2000;

// One typed line into stored form; the typed text is cleared at once.
void to_stored(char* line, size_t capacity, uint8_t* stored) {
  to_stored_form(line + 2, static_cast<uint8_t>(line[1]), stored, capacity);
  secure_clear(line, line_buffer_size(kUseridLine));
}

// A path on the screen: a character the screen cannot show is written as its code point.
std::string shown(const std::string& name) {
  return name_for_screen(name);
}

}  // namespace

void FullScreenReporter::clear_once() {
  if (cleared_) return;
  cleared_ = true;
  run_.con.textmode(-1);
  run_.con.clrscr();
}

void FullScreenReporter::step_started(Step step) {
  Console& con = run_.con;
  switch (step) {
    case Step::kDesign:
      clear_once();
      status_spec(con, kDesignSpec, shown(run_.name_ptr), shown(run_.output_filename));
      break;
    case Step::kLock:
    case Step::kCatalogue:
      clear_once();
      break;
    case Step::kProgramming:
      clear_once();
      status_spec(con, kProgramSpec, shown(run_.name_ptr), shown(run_.output_filename));
      break;
    case Step::kScan:
      buf_filename_.clear();
      file_id_ = -1;
      name_stale_ = false;
      count_stale_ = false;
      reset_video(con);
      con.clrscr();
      banner(con);
      status(con, shown(run_.name_ptr));
      draw_status_screen(con);
      print_rec_num(con, run_.num_data_recs);
      print_output_filename(con, shown(run_.output_filename));
      display_percent(con, 0.0f);
      break;
    case Step::kOpen:
    case Step::kAccess:
      break;
  }
}

void FullScreenReporter::step_ended(Step step, StepOutcome outcome) {
  Console& con = run_.con;
  switch (step) {
    case Step::kAccess:
      if (outcome == StepOutcome::kRefused) invalid_user(con);
      break;
    case Step::kLock:
      if (outcome == StepOutcome::kRefused) {
        invalid_user(con);
        // In mode 3 the run ends here; otherwise the refusal stays up a moment before the scan.
        if (run_.flag != kProgram) con.delay(kRefusedLockPauseMs);
      }
      break;
    case Step::kDesign:
      if (outcome == StepOutcome::kDone) {
        status_complete(con);
      } else if (outcome == StepOutcome::kNotFound) {
        // No design chunk, or one without its start marker: nothing to do with a disk.
        unable_to_extract(con);
      } else {
        status_spec(con, kDesignSpec, shown(run_.name_ptr), shown(run_.output_filename));
        unable_to_open_export_file(con);
      }
      if (run_.flag == kAll) con.delay(kStepPauseMs);
      break;
    case Step::kProgramming:
      if (outcome == StepOutcome::kNotFound) {
        unable_to_extract(con);
      } else if (outcome == StepOutcome::kOutputFailed) {
        status_spec(con, kProgramSpec, shown(run_.name_ptr), shown(run_.output_filename));
        unable_to_open_export_file(con);
      } else {
        status_complete(con);
      }
      con.delay(kStepPauseMs);
      break;
    case Step::kScan:
      if (outcome == StepOutcome::kDone && run_.flag != kFailed) {
        end_position(con, run_.num_data_recs, shown(run_.name_ptr));
        display_percent(con, 100.0f);
        beep(con);
      }
      break;
    case Step::kOpen:
    case Step::kCatalogue:
      break;
  }
}

void FullScreenReporter::scan_progress(const ScanProgress& e) {
  if (e.figure_changed) display_percent(run_.con, e.percent);
  if (e.bar_changed) fill_status(run_.con, e.bar_cells);
}

void FullScreenReporter::record_written(const RecordWritten& e) {
  // The name and the count change with almost every record; they are drawn when the screen
  // would show them (the scan asks for what is left before anything else is shown).
  if (e.file_changed) name_stale_ = true;
  file_id_ = e.file_id;
  count_stale_ = true;
  if (con_.frame_due()) sync();
}

void FullScreenReporter::records_placed(const RecordsPlaced& e) {
  if (e.file_id < 0) return;  // its lines were not written: nothing was counted
  if (e.file_id != file_id_) name_stale_ = true;
  file_id_ = e.file_id;
  count_stale_ = true;
  if (con_.frame_due()) sync();
}

void FullScreenReporter::repair_progress(const RepairProgress& e) {
  // At its start, after a question box, at its end and when a frame is due.
  if (!e.redraw && e.done < e.total && !run_.con.frame_due()) return;
  repair_position(run_.con, e.done, e.total);
  count_stale_ = true;
  sync();
}

void FullScreenReporter::sync() {
  if (name_stale_) {
    name_stale_ = false;
    if (buf_filename_ != run_.output_filename) {
      buf_filename_ = run_.output_filename.substr(0, kOutputFilenameMax);
      print_output_filename(run_.con, shown(buf_filename_));
    }
  }
  if (count_stale_) {
    count_stale_ = false;
    print_rec_num(run_.con, run_.num_data_recs);
  }
}

void FullScreenReporter::output_failed(const OutputFailed& e) {
  Console& con = run_.con;
  switch (e.step) {
    case Step::kDesign:
      export_failure(con, shown(run_.output_filename));
      break;
    case Step::kProgramming:
      unable_to_open_export_file(con);
      break;
    case Step::kScan:
      unable_to_open_export_file(con);
      export_failure(con, shown(run_.output_filename));
      // The status box drawn again, the line and the file name. The count is put back only when
      // records reached the disk before the failure (the lines the failure lost taken off): after
      // the first file could not be opened, the count stays blank.
      status(con, shown(run_.name_ptr));
      unable_to_open_export_file(con);
      print_output_filename(con, shown(run_.output_filename));
      if (run_.num_data_recs > 0) print_rec_num(con, run_.num_data_recs);
      break;
    default:
      break;
  }
}

void FullScreenReporter::no_memory(Step) {
  memory_error(run_.con);
}

void FullScreenPrompter::login(StoredLogin& login) {
  char userid[line_buffer_size(kUseridLine)] = {};
  char password[line_buffer_size(kUseridLine)] = {};
  login_box(run_.con, shown(run_.name_ptr), userid, password);
  to_stored(userid, kUseridLine, login.userid);
  to_stored(password, kPasswordLine, login.password);
}

void FullScreenPrompter::lock_password(StoredLockPassword& stored) {
  char password[line_buffer_size(kUseridLine)] = {};
  lock_box(run_.con, password);
  to_stored(password, sizeof stored, stored);
}

BreakAnswer FullScreenPrompter::break_question(Step) {
  return c_break(run_) == 0 ? BreakAnswer::kQuit : BreakAnswer::kGoOn;
}

}  // namespace kx
