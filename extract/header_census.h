// Counting the blocks that say "data record" but fail the plausibility limits: skipped candidates.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// The scan counts every rejected block alike (empty blocks and the inner blocks of long chunks
// are rejected too, and are no loss). A block whose chunk type byte says data record (ctype 1)
// and that is rejected anyway (crn, bdsz, allsz or offset outside the limits, or its 14 header
// bytes cut by the end of the file) is a record that was lost; this counts those, walking the
// same block grid from byte 3584 as the scan, in order, a piece at a time, so that a caller
// stepping the scan can follow it while the scan's pieces are still in the page cache.
class DataHeaderCensus {
 public:
  static constexpr size_t kPiece = 1 << 18;

  DataHeaderCensus(InputFile& file, int64_t length);

  // Examines every block from where the census stands up to (not including) `pos`, clamped to
  // the file's length. Positions already passed are not examined again.
  void advance_to(int64_t pos);

  int64_t implausible() const { return implausible_; }
  int64_t position() const { return pos_; }

 private:
  InputFile& file_;
  int64_t length_;
  int64_t pos_;
  int64_t implausible_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace kx
