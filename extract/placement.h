// Placement: the one step that decides where each decoded record goes, once per record.
//
// A record goes to the table of its own field count as stored, or, with realignment, into the
// table's shape when the realigner finds a clear fit (extract/realign.h), or, from a repair, as
// repaired. The placed record then goes to the record_placed event first (the map, provenance
// and counts hear the shape it was stored with and where it went) and to every sink after it,
// in the order they were added: all of them get the same PlacedRecord, and none of them
// decides a shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/decoded_record.h"
#include "extract/realign.h"
#include "extract/record_sink.h"
#include "extract/reporter.h"

namespace kx {

class Placer {
 public:
  explicit Placer(Reporter& reporter) : reporter_(&reporter) {}
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // A sink that takes every placed record; not owned, it must outlive the placer.
  void add_sink(RecordSink& sink) { sinks_.push_back(&sink); }
  // Records off the shape of `realigner` are realigned when it finds a fit; `tally` (may be
  // null) counts what became of them. Neither is owned.
  void set_realigner(const Realigner* realigner, RealignTally* tally) {
    realigner_ = realigner;
    tally_ = tally;
  }

  // Places a decoded record and hands it on. False when a sink failed (the scan then ends as on
  // a failed output; the sink has reported the failure).
  bool place(const DecodedRecord& record);
  // A record that a repair made whole from a candidate the decoder gave up: placed as repaired
  // in the table of its field count; `what` says what was repaired.
  bool place_repaired(const DecodedRecord& record, std::string_view what);
  // A candidate that gave no record: to every sink (the scan reports it to the run's reporter).
  void skipped(const CandidateSkipped& e);

 private:
  bool hand_over(const PlacedRecord& placed);

  Reporter* reporter_;
  std::vector<RecordSink*> sinks_;
  const Realigner* realigner_ = nullptr;
  RealignTally* tally_ = nullptr;
  std::string marker_;  // the marker of the record being placed
};

}  // namespace kx
