// One run of the program, from the warning box to the exit status.
#include "driver/full_screen.h"

#include "dbfile/layout.h"
#include "driver/break_question.h"
#include "driver/classic_args.h"
#include "driver/work_buffers.h"
#include "extract/access_rights.h"
#include "extract/design_lock.h"
#include "extract/field_catalogue.h"
#include "extract/form_design.h"
#include "extract/programming.h"
#include "extract/run.h"
#include "extract/scan.h"
#include "ui/furniture.h"
#include "ui/main_menu.h"
#include "ui/message_boxes.h"
#include "ui/source_dialog.h"
#include "ui/status_screens.h"

namespace kx {

namespace {

constexpr char kDesignSpec[] = "\"Form Design\"";
constexpr char kProgramSpec[] = "\"Program Spec\"";

void design_step(Run& run) {
  Console& con = run.con;
  run.output_filename =
      status_spec(con, kDesignSpec, run.name_ptr, run.drive, run.dir, "DESIGN", "ASC");
  if (get_design(run) == -1) {
    run.output_filename =
        status_spec(con, kDesignSpec, run.name_ptr, run.drive, run.dir, "DESIGN", "ASC");
    unable_to_open_export_file(con);
  } else {
    status_complete(con);
  }
}

// The programming step; false when the run must end at once (a refused lock in mode 3).
bool programming_step(Run& run, const DF_HEADER& header) {
  Console& con = run.con;
  if (header.dfver == 5) {
    if (check_var_lock(run) == -1) {
      if (run.flag == kProgram) {
        release_memory(run);
        invalid_user(con);
        return false;
      }
      invalid_user(con);
      con.delay(2000);
      return true;
    }
    get_field_names(run);
    get_field_ids(run);
  }
  run.output_filename =
      status_spec(con, kProgramSpec, run.name_ptr, run.drive, run.dir, "PROGRAM", "ASC");
  if (header.formula_loc > 0) {
    if (read_programming(run) == -1) {
      run.output_filename =
          status_spec(con, kProgramSpec, run.name_ptr, run.drive, run.dir, "PROGRAM", "ASC");
      unable_to_open_export_file(con);
    } else {
      status_complete(con);
    }
  } else {
    unable_to_extract(con);
  }
  con.delay(2500);
  return true;
}

int short_end(Run& run) {
  release_memory(run);
  banner(run.con);
  cursor_home(run.con);
  reset_video(run.con);
  return 0;
}

// The data scan and the long end. 0 in every case.
int data_step(Run& run) {
  const Scan::State end = scan_records(run);
  if (end == Scan::State::kCancelled) {
    // The break question has released the buffers and put the cursor home.
    run.in_file.reset();
    return 0;
  }
  release_memory(run);
  run.in_file.reset();
  banner(run.con);
  cursor_home(run.con);
  reset_video(run.con);
  return 0;
}

}  // namespace

int kalderix(Console& con, FileServices& files, const std::vector<std::string>& args) {
  return kalderix(con, files, args, OutputOptions{});
}

int kalderix(Console& con, FileServices& files, const std::vector<std::string>& args,
             const OutputOptions& out) {
  if (!check_args(args).empty()) return 2;
  Run run(con, files);
  run.out = out;
  run.on_break = [](Run& r) { return static_cast<int>(c_break(r)); };

  if (beta(con) != 0) return 0;
  if (gen_option(args)) run.gen_dump = 1;

  if (!args.empty()) run.in_file = files.open_read(args[0]);
  if (run.in_file) {
    SourceName source = source_name(args[0]);
    run.name_ptr = source.name_ptr;
    run.drive = source.drive;
    run.dir = source.dir;
    run.flag = kAll;
  } else {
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
  }

  if (auto p = p_option(args)) {
    run.output_filename = p->output_filename;
    run.drive = p->drive;
    run.dir = p->dir;
  }

  if (allocate(run) == 0) {
    reset_video(con);
    return 0;
  }
  run.in_file->read_at(0, run.d_header.data(), run.d_header.size());
  run.file_length = run.in_file->size();
  const DF_HEADER header = DF_HEADER::decode(run.d_header);

  if (header.access_rights_dir != 0 && read_access_rights(run) == 0) {
    invalid_user(con);
    return 0;
  }

  if (run.flag == kData) return data_step(run);
  con.textmode(-1);
  con.clrscr();
  if (run.flag == kDesign) {
    design_step(run);
    return short_end(run);
  }
  if (run.flag == kProgram) {
    if (!programming_step(run, header)) return 0;
    return short_end(run);
  }
  design_step(run);
  con.delay(2500);
  programming_step(run, header);
  return data_step(run);
}

}  // namespace kx
