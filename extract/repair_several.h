// Readings of a field table with several end positions wrong at once, the repair's last try
// (extract/record_repair.h) when no reading of one or two faults is clearly best.
//
// Damage that hits a table two or three times leaves the entries that still hold in order: the
// longest run of them that increases from where the fields start to the data's end. The ends
// outside every such run are wrong, and so may be their neighbours (a pair exchanged and one of
// the two hit again leaves one of them in order at its neighbour's place). All of those are
// placed together, between the ends that hold on either side, where the fields between fit their
// columns best; each run of them in one pass over every choice of places (the scores of the
// fields are summed along the ends, the best two sums kept at each place). Tried with the table
// as stored, and with one or two pairs of neighbouring ends that are out of order exchanged
// first. Every fault a reading assumes costs it kFaultCost: an end placed elsewhere than the
// table says (less when a byte of the stored entry agrees), an exchanged pair, a last end that
// is not the data's end, an offset that is not the one the count gives. So a reading that
// moves ends the table has right must fit that much better to win.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "extract/record_repair.h"
#include "extract/repair_profile.h"

namespace kx {

// What a candidate's header says, as the repair reads it.
struct CandidateLimits {
  bool crn_bad = false, bdsz_bad = false, allsz_bad = false;  // out of range, left as they are
  int32_t stored_offset = 0;
  int32_t limit = 0;       // the largest end the candidate's span holds
  int32_t data_end = -1;   // allsz, else bdsz, when it lies inside the span; -1: neither does
  int32_t padded_end = 0;  // where the zeros that pad the span start
};

// What a fault costs a reading of several (nats).
inline constexpr double kFaultCost = 3.0;
// How far the best reading of several faults must stand out from every other reading (nats).
inline constexpr double kMarginSeveral = 6.0;

struct SeveralReading {
  Repair repair;
  double score = 0;  // the fields' scores less what the faults cost
};

// The best reading of several faults of the candidate `chunk` at the offset of each learned
// shape (of at most 64 fields), when it beats every other of them by kMarginSeveral; nullopt
// when none does, when more than four ends are out of order, or when the places to try would
// cost too much (every reading a candidate takes is bounded in work). Whether the reading looks
// like its shape's records is the caller's to check.
std::optional<SeveralReading> read_several_faults(std::span<const uint8_t> chunk,
                                                  const RepairCensus& shapes,
                                                  const CandidateLimits& limits);

}  // namespace kx
