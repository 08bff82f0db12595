// The damage listener: events into the provenance and the map.
#include "extract/damage_listener.h"

#include "extract/scan.h"
#include "extract/stored_run.h"

namespace kx {

DamageMap* DamageListener::ensure_map() {
  if (!map_ && keep_map_) map_ = std::make_unique<DamageMap>(run_.file_length, kFirstDataBlock);
  return map_.get();
}

void DamageListener::step_ended(Step step, StepOutcome outcome) {
  if (step == Step::kOpen && outcome == StepOutcome::kDone) ensure_map();
  if (step == Step::kScan && keep_provenance_) provenance_.finish();
}

void DamageListener::structure_found(const StructureFound& e) {
  if (DamageMap* m = ensure_map()) m->structure(e.kind, e.offset, e.length);
}

void DamageListener::records_placed(const RecordsPlaced& e) {
  if (e.records.empty()) return;
  if (keep_provenance_ && e.file_id >= 0) {
    provenance_.records(e.records.front().pos, e.records.back().pos,
                        static_cast<int64_t>(e.records.size()), e.file_id, e.file);
  }
  DamageMap* m = map_ ? map_.get() : ensure_map();
  if (m == nullptr) return;
  // A run of one (a record between others of another shape, most often) goes the way of a
  // record alone, inline.
  if (e.records.size() == 1) {
    m->record(e.records.front().pos, e.records.front().length(), e.fields);
  } else {
    m->records(e.records, e.fields);
  }
}

void DamageListener::candidate_skipped(const CandidateSkipped& e) {
  if (keep_provenance_) provenance_.skipped(e.offset, e.reason);
  if (DamageMap* m = ensure_map()) m->skipped(e.offset, e.reason);
}

}  // namespace kx
