// The outcome of each output of a full-screen run, as lines for under its last screen.
#include "driver/outcome_notes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/full_screen.h"
#include "driver/output_plan.h"

namespace kx {

// Clearing the failure text here keeps one step's failed output from being given as the reason for
// a later step. The lock step marks the programming output as requested too, since its outcome is
// recorded there.
void OutcomeNotes::step_started(Step step) {
  if (step == Step::kDesign) design_.requested = true;
  if (step == Step::kLock || step == Step::kProgramming) programming_.requested = true;
  failure_.clear();
}

// Reads the run's current note and file name through the reference, so it must be called while
// they still describe this step. A reported output failure takes precedence over the note's own
// reason. If both are empty and the outcome isn't kNothingWritten, the reason stays empty and
// lines() fills it in.
void OutcomeNotes::ended(StepResult& step, StepOutcome outcome) {
  step.written = outcome == StepOutcome::kDone && run_.step_note.written;
  if (step.written) {
    step.file = run_.output_filename;
  } else {
    step.why = !failure_.empty() ? failure_ : run_.step_note.why;
    if (step.why.empty() && outcome == StepOutcome::kNothingWritten) step.why = "nothing to write";
  }
}

void OutcomeNotes::step_ended(Step step, StepOutcome outcome) {
  switch (step) {
    case Step::kAccess:
      access_refused_ = outcome == StepOutcome::kRefused;
      break;
    case Step::kDesign:
      ended(design_, outcome);
      break;
    // Other outcomes leave the reason alone; the programming step then records its own result.
    case Step::kLock:
      if (outcome == StepOutcome::kRefused) {
        programming_.why = "the design lock password was refused";
      } else if (outcome == StepOutcome::kCancelled) {
        programming_.why = "cancelled";
      }
      break;
    case Step::kProgramming:
      ended(programming_, outcome);
      break;
    default:
      break;
  }
}

// With open set and EACCES on OUT.ASC, this gives "could not create OUT.ASC: " plus the system's
// text; error 0 adds no reason.
void OutcomeNotes::output_failed(const OutputFailed& e) {
  failure_ = "could not " + std::string(e.open ? "create " : "write ") + std::string(e.path);
  if (e.error != 0) failure_ += std::string(": ") + std::strerror(e.error);
  // Kept separately because the next step's start clears failure_, while lines() still needs the
  // scan's failure.
  if (e.step == Step::kScan) scan_failure_ = failure_;
}

std::string OutcomeNotes::lines(const StepsPlan& plan, const StepsResult& result,
                                const MapRequest* map) const {
  // A requested output the run never reached.
  const std::string unreached = access_refused_ ? "access refused: not a valid user id/password"
                                : result.end == StepsEnd::kCancelled ? "cancelled"
                                                                     : "not reached";
  std::string out;
  // Takes the result by value, so this const method can fill in the flag and the missing reason
  // without changing the stored ones.
  const auto step_line = [&](const char* name, bool planned, StepResult step) {
    if (!planned) return;
    step.requested = true;
    if (!step.written && step.why.empty()) step.why = unreached;
    out += "kalderix: ";
    step_text(out, name, step);
  };
  step_line("DESIGN.ASC", plan.design, design_);
  step_line("PROGRAM.ASC", plan.programming, programming_);
  if (plan.data) {
    out += "kalderix: Data records: ";
    if (!result.scan) {
      out += "not written (" + unreached + ")\n";
    } else {
      // The files with the most records first.
      std::vector<OutputFileTotals> totals = result.scan->totals;
      // Sorting puts the largest files among the few that some_names spells out; ties keep the
      // scan's order.
      std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) {
        return a.lines_written > b.lines_written;
      });
      int64_t records = 0;
      std::vector<std::string> files;
      for (const OutputFileTotals& f : totals) {
        // Files without records count neither in the total nor in the number of files: 0, 5 and 12
        // lines give "17 in 2 files".
        if (f.lines_written == 0) continue;
        records += f.lines_written;
        files.push_back(f.path);
      }
      out += std::to_string(records) +
             (files.size() == 1 ? " in 1 file" : " in " + std::to_string(files.size()) + " files");
      if (!files.empty()) out += " (" + some_names(files) + ")";
      // A stopped or cancelled scan still reports the records it wrote, with the reason after
      // them.
      if (!scan_failure_.empty()) out += "; stopped: " + scan_failure_;
      if (result.scan->state == Scan::State::kCancelled) out += "; cancelled";
      out += "\n";
    }
  }
  if (map != nullptr) {
    out += "kalderix: ";
    StepResult m{true, map->drawn && !map->failed, map->path, ""};
    if (!m.written) {
      m.file.clear();
      // An undrawn map is tested first, so the write error counts only once there was a picture to
      // write.
      m.why = !map->drawn      ? "the database file was not read"
              : map->error > 0 ? "could not write " + map->path + ": " + std::strerror(map->error)
                               : "could not write " + map->path;
    }
    step_text(out, "Damage map", m);
  }
  return out;
}

}  // namespace kx
