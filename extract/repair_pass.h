// The scan's last step over its skipped candidates: each read again, repaired where the repair
// finds one clear reading (extract/record_repair.h), else handed to the sinks with its bytes,
// lost and found.
//
// During the walk the pass learns the shapes of the records placed as stored (from the placer's
// census, on its profiling thread when the run has more than one) and keeps the offset, reason
// and bytes of every skipped candidate's own span (from its offset to the next block holding a
// candidate header or the end of the file, at most kLostBytesMax), read from the piece of the file
// the walk holds, in a queue whose memory is bounded, the rest in a scratch file
// (extract/repair_queue.h); a candidate that cannot wait there goes to the sinks at once, without
// its bytes, and is not repaired. Once the walk has reached the end of the file, the candidates
// are taken in file order, a step at a time, their repairs tried a batch ahead on the run's other
// threads (extract/repair_workers.h): a repaired record is placed as repaired (so it reaches every
// output after the records as stored), and the others reach the sinks' skipped() with the bytes
// of their span while the run's bound on those bytes (OutputOptions::skipped_bytes) lasts.
//
// Only a run with --repair or --sqlite (the sink that keeps the bytes) defers anything; any other
// run hands each skip over as it comes, as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extract/placement.h"
#include "extract/read_ahead.h"
#include "extract/record_repair.h"
#include "extract/repair_queue.h"
#include "extract/repair_workers.h"
#include "extract/run.h"

namespace kx {

// The summary's lines on the repair and the lost and found of a run with options `out`: the
// records repaired by kind (with --repair), the candidates not tried, and those the bound on the
// skipped bytes left without them (with --sqlite); none when there is nothing to say.
std::vector<std::string> repair_summary(const RepairTally& t, const OutputOptions& out);

class RepairPass {
 public:
  static constexpr size_t kLostBytesMax = RepairWorkers::kSpanMax;

  RepairPass(Run& run, Placer& placer);
  // The placer's census tells it no more.
  ~RepairPass();
  RepairPass(const RepairPass&) = delete;
  RepairPass& operator=(const RepairPass&) = delete;

  // Before the walk, the placer set up: with --repair the placer's census profiles the shapes
  // of the records it places as stored, and tells the repair's census of them.
  void prepare();
  // A candidate the walk gave up (already counted and reported): kept for the end with the bytes
  // of its span, read through `file` (a piece of the database file the walk holds, the file
  // itself past it), or handed to the sinks now.
  void skipped(const CandidateSkipped& e, const FilePiece& file);
  // After a walk that reached the end of the file: repairs or hands over the next candidate
  // kept, in file order. False when a sink failed (the scan then ends as on a failed output).
  bool step();
  // Candidates kept and not yet taken by step(); and those taken so far.
  int64_t pending() const {
    return kept_.size() + static_cast<int64_t>(cur_->jobs.size() - taken_ + work_->jobs.size() +
                                               ahead_->jobs.size());
  }
  int64_t done() const { return done_; }
  // Every candidate kept, as step() takes them. False when a sink failed.
  bool finish();
  // After a walk that stopped early: the candidates kept go to the sinks without their bytes.
  void abandon();

 private:
  // The batch worked out ahead becomes the one taken, and the next is started; false when none
  // is left.
  bool advance();
  // Up to RepairWorkers::kJobs candidates kept, in order, into `b`.
  void fill(RepairWorkers::Batch& b);
  void note_lost();

  Run& run_;
  Placer& placer_;
  bool defer_;
  std::unique_ptr<RepairCensus> census_;  // with --repair only, beside the placer's census
  RepairQueue kept_;
  std::unique_ptr<RepairWorkers> workers_;  // from the first step on
  RepairWorkers::Batch batches_[3];
  RepairWorkers::Batch* cur_ = &batches_[0];    // taken by step(), from taken_ on
  RepairWorkers::Batch* work_ = &batches_[1];   // at work
  RepairWorkers::Batch* ahead_ = &batches_[2];  // filled, to be worked out next
  size_t taken_ = 0;
  int64_t done_ = 0;
  int64_t lost_noted_ = 0;
  int64_t bytes_left_;
  std::vector<uint8_t> span_;  // the span of the candidate being kept
};

}  // namespace kx
