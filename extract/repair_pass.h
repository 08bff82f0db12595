// The scan's last step over its skipped candidates: each read again, repaired where the repair
// finds one clear reading (extract/record_repair.h), else handed to the sinks with its bytes,
// lost and found.
//
// During the walk the pass learns the shapes of the records placed as stored and keeps the
// offset and reason of every skipped candidate (kMaxDeferred of them at most; later ones go to
// the sinks at once, without their bytes, and are not repaired). Once the walk has reached the
// end of the file, the candidates are taken in file order: a repaired record is placed as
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
#include "extract/run.h"

namespace kx {

// The summary's lines on the repair and the lost and found of a run with options `out`: the
// records repaired by kind (with --repair), the candidates not tried, and those the bound on the
// skipped bytes left without them (with --sqlite); none when there is nothing to say.
std::vector<std::string> repair_summary(const RepairTally& t, const OutputOptions& out);

class RepairPass {
 public:
  static constexpr size_t kMaxDeferred = size_t{1} << 20;
  static constexpr size_t kLostBytesMax = 64 * 1024;

  RepairPass(Run& run, ReadAhead& src, Placer& placer);

  // A record the walk placed as stored: learned when repairing.
  void learn(const DecodedRecord& record) {
    if (census_) census_->take(record);
  }
  // A candidate the walk gave up (already counted and reported): kept for the end, or handed to
  // the sinks now.
  void skipped(const CandidateSkipped& e);
  // After a walk that reached the end of the file: repairs and hands over every candidate kept.
  // False when a sink failed (the scan then ends as on a failed output).
  bool finish();
  // After a walk that stopped early: the candidates kept go to the sinks without their bytes.
  void abandon();

 private:
  // The bytes of the candidate at `pos` up to the next block holding a candidate header (or the
  // end of the file, or kLostBytesMax) into buf_; their count.
  size_t own_span(int64_t pos);

  Run& run_;
  ReadAhead& src_;
  Placer& placer_;
  bool defer_;
  std::unique_ptr<RepairCensus> census_;  // with --repair only
  struct Kept {
    int64_t offset;
    SkipReason reason;
  };
  std::vector<Kept> kept_;  // 16 bytes a candidate
  std::vector<uint8_t> buf_;
  std::vector<uint32_t> ends_;
  int64_t bytes_left_;
};

}  // namespace kx
