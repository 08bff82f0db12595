// What the full screen leaves under its last screen of a run's outputs: each one the run was to
// write, written (where) or not written (why). The screens show an outcome for a moment (a
// refused design lock for two seconds); these lines stay above the shell's prompt.
#pragma once

#include <string>

#include "driver/run_steps.h"
#include "extract/reporter.h"
#include "extract/run.h"
#include "extract/summary.h"

namespace kx {

struct MapRequest;

class OutcomeNotes final : public Reporter {
 public:
  explicit OutcomeNotes(const Run& run) : run_(run) {}

  RecordEvents record_events() const override { return RecordEvents::kNone; }

  void step_started(Step step) override;
  void step_ended(Step step, StepOutcome outcome) override;
  void output_failed(const OutputFailed& e) override;

  // The lines, each "kalderix: ...\n": DESIGN.ASC and PROGRAM.ASC when `plan` asks for them,
  // the data records and their files, the damage map when `map` is given. A step the run did
  // not reach says why (access refused, cancelled).
  std::string lines(const StepsPlan& plan, const StepsResult& result, const MapRequest* map) const;

 private:
  void ended(StepResult& step, StepOutcome outcome);

  const Run& run_;
  StepResult design_, programming_;
  std::string failure_;  // the latest output failure, "PATH: reason"
  std::string scan_failure_;
  bool access_refused_ = false;
};

}  // namespace kx
