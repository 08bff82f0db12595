// Placement of each record: as stored, realigned or repaired, then to the event and the sinks.
#include "extract/placement.h"

namespace kx {

bool Placer::hand_over(const PlacedRecord& placed) {
  reporter_->record_placed({placed.stored.offset, placed.stored.length,
                            static_cast<int>(placed.stored.field_count()),
                            static_cast<int>(placed.shape), placed.how, placed.stored.generation});
  for (RecordSink* sink : sinks_) {
    if (!sink->take(placed)) return false;
  }
  return true;
}

bool Placer::place(const DecodedRecord& record) {
  const size_t n = record.field_count();
  if (realigner_ != nullptr && realigner_->off_shape(n)) {
    const std::optional<Alignment> a = realigner_->align(record);
    if (tally_ != nullptr) tally_->count(n, *realigner_, a);
    if (a) {
      marker_ = realigner_->marker(*a);
      return hand_over({.stored = record,
                        .how = Placement::kRealigned,
                        .shape = realigner_->columns(),
                        .values = a->values,
                        .rest = {},
                        .marker = marker_});
    }
  }
  return hand_over({.stored = record, .how = Placement::kAsStored, .shape = n});
}

bool Placer::place_repaired(const DecodedRecord& record, std::string_view what) {
  return hand_over({.stored = record,
                    .how = Placement::kRepaired,
                    .shape = record.field_count(),
                    .values = {},
                    .rest = {},
                    .marker = what});
}

void Placer::skipped(const CandidateSkipped& e) {
  for (RecordSink* sink : sinks_) sink->skipped(e);
}

}  // namespace kx
