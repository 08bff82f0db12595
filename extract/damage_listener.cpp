// The damage listener: events into the provenance and the map.
#include "extract/damage_listener.h"

#include "extract/scan.h"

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

void DamageListener::candidate_skipped(const CandidateSkipped& e) {
  if (keep_provenance_) provenance_.skipped(e.offset, e.reason);
  if (DamageMap* m = ensure_map()) m->skipped(e.offset, e.reason);
}

}  // namespace kx
