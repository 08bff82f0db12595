// The scan's last step over its skipped candidates: each read again, repaired where the repair
// finds one clear reading (extract/record_repair.h), else handed to the sinks with its bytes,
// lost and found.
//
// During the walk the pass learns the shapes of the records placed as stored and keeps the
// offset and reason of every skipped candidate in a queue whose memory is bounded, the rest in a
// scratch file (extract/repair_queue.h); a candidate that cannot wait there goes to the sinks at
// once, without its bytes, and is not repaired. Once the walk has reached the end of the file,
// the candidates are taken in file order, a step at a time: a repaired record is placed as
// repaired (so it reaches every output after the records as stored), and the others reach the
// sinks' skipped() with the bytes of their own span: from their offset to the next block holding
// a candidate header or the end of the file, at most kLostBytesMax, while the run's bound on
// those bytes (OutputOptions::skipped_bytes) lasts.
//
// Only a run with --repair or --sqlite (the sink that keeps the bytes) defers anything; any other
// run hands each skip over as it comes, as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/placement.h"
#include "extract/read_ahead.h"
#include "extract/record_repair.h"
#include "extract/repair_queue.h"
#include "extract/run.h"

namespace kx {

// The summary's lines on the repair and the lost and found of a run with options `out`: the
// records repaired by kind (with --repair), the candidates not tried, and those the bound on the
// skipped bytes left without them (with --sqlite); none when there is nothing to say.
std::vector<std::string> repair_summary(const RepairTally& t, const OutputOptions& out);

class RepairPass {
 public:
  static constexpr size_t kLostBytesMax = 64 * 1024;

  RepairPass(Run& run, ReadAhead& src, Placer& placer);

  // Before the walk, the placer set up: with --repair the placer's census profiles the shapes.
  void prepare();
  // A record the walk places as stored, before the placer takes it: learned when repairing.
  void learn(const DecodedRecord& record) {
    if (census_) census_->take(record);
  }
  // A candidate the walk gave up (already counted and reported): kept for the end, or handed to
  // the sinks now.
  void skipped(const CandidateSkipped& e);
  // After a walk that reached the end of the file: repairs or hands over the next candidate
  // kept, in file order. False when a sink failed (the scan then ends as on a failed output).
  bool step();
  // Candidates kept and not yet taken by step(); and those taken so far.
  int64_t pending() const { return kept_.size(); }
  int64_t done() const { return done_; }
  // Every candidate kept, as step() takes them. False when a sink failed.
  bool finish();
  // After a walk that stopped early: the candidates kept go to the sinks without their bytes.
  void abandon();

 private:
  // The bytes of the candidate at `pos` up to the next block holding a candidate header (or the
  // end of the file, or kLostBytesMax) into buf_; their count.
  size_t own_span(int64_t pos);
  void note_lost();

  Run& run_;
  ReadAhead& src_;
  Placer& placer_;
  bool defer_;
  std::unique_ptr<RepairCensus> census_;  // with --repair only, beside the placer's census
  RepairQueue kept_;
  int64_t done_ = 0;
  int64_t lost_noted_ = 0;
  std::vector<uint8_t> buf_;
  std::vector<uint32_t> ends_;
  std::vector<std::string> names_;  // the column names of the shape of names_for_ fields
  size_t names_for_ = 0;
  int64_t bytes_left_;
};

}  // namespace kx
