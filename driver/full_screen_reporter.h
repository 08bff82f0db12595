// The full screen's side of the steps: their events drawn as the classic screens, boxes, pauses
// and sounds, and their questions asked with the boxes of ui/.
#pragma once

#include <string>

#include "extract/prompter.h"
#include "extract/reporter.h"
#include "extract/run.h"

namespace kx {

// Draws on run.con what the steps of `run` report. The per-record fields (the output file name
// and the record count) are drawn only when a frame is due, after a record or a run of records,
// and brought up to date at sync().
class FullScreenReporter final : public Reporter {
 public:
  explicit FullScreenReporter(Run& run) : run_(run), con_(run.con) {}

  // A run of records is drawn as its last record would be.
  RecordEvents record_events() const override { return RecordEvents::kRuns; }

  void step_started(Step step) override;
  void step_ended(Step step, StepOutcome outcome) override;
  void scan_progress(const ScanProgress& e) override;
  void record_written(const RecordWritten& e) override;
  void records_placed(const RecordsPlaced& e) override;
  void repair_progress(const RepairProgress& e) override;
  void output_failed(const OutputFailed& e) override;
  void no_memory(Step step) override;
  void sync() override;

 private:
  // The design and programming steps start on a cleared text screen.
  void clear_once();

  Run& run_;
  Console& con_;  // run_.con, one step nearer for the question asked per record
  bool cleared_ = false;
  std::string buf_filename_;  // the output file name last shown on the progress screen
  int file_id_ = -1;          // the file of the last record written
  bool name_stale_ = false;   // the file changed; its name is not drawn yet
  bool count_stale_ = false;  // num_data_recs grew; the count is not drawn yet
};

// Asks with the log-in box, the design lock box and the Ctrl-Break question boxes.
class FullScreenPrompter final : public Prompter {
 public:
  explicit FullScreenPrompter(Run& run) : run_(run) {}

  void login(StoredLogin& login) override;
  void lock_password(StoredLockPassword& stored) override;
  // The question box over the scan's screen (on 'y' the buffers are released and the screen
  // says so).
  BreakAnswer break_question(Step step) override;

 private:
  Run& run_;
};

}  // namespace kx
