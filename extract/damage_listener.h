// Hears a run's events and keeps where everything came from: the provenance of the records and
// losses (unless a front end that shows none says so), the damage map of the file when one is
// asked for.
#pragma once

#include <memory>

#include "extract/damage_map.h"
#include "extract/provenance.h"
#include "extract/reporter.h"
#include "extract/run.h"

namespace kx {

class DamageListener final : public Reporter {
 public:
  // `run` gives the file's length once the database is open; it must outlive the listener.
  // Without `keep_provenance` the provenance stays empty: the full screen draws the map alone.
  DamageListener(const Run& run, bool keep_map, bool keep_provenance = true)
      : run_(run), keep_map_(keep_map), keep_provenance_(keep_provenance) {}

  void step_ended(Step step, StepOutcome outcome) override;
  void structure_found(const StructureFound& e) override;
  // On the hot path: inline, and the map only when asked for. The map draws a record by the
  // shape it was stored with; the provenance keeps the file its line went to (a record whose
  // line was not written is in no file's span).
  void record_placed(const RecordPlaced& e) override {
    if (keep_provenance_ && e.file_id >= 0) provenance_.record(e.offset, e.file_id, e.file);
    if (e.how == Placement::kRepaired) return;  // drawn by candidate_repaired
    if (map_) {
      map_->record(e.offset, e.length, e.stored_fields);
    } else if (keep_map_) {
      ensure_map()->record(e.offset, e.length, e.stored_fields);
    }
  }
  // Runs of records are taken as each of their records would be.
  RecordEvents record_events() const override { return RecordEvents::kRuns; }
  void records_placed(const RecordsPlaced& e) override;
  void table_shape_decided(int fields) override {
    if (DamageMap* m = ensure_map()) m->set_table_shape(fields);
  }
  void candidate_skipped(const CandidateSkipped& e) override;
  void candidate_repaired(const CandidateRepaired& e) override {
    if (keep_provenance_) provenance_.repaired(e.offset);
    if (map_) map_->repaired(e.offset, e.length, e.reason);
  }

  // The database is open and run.file_length set: the map (when asked for) starts here.
  void database_opened() { ensure_map(); }

  // The map, once the database was opened and a map asked for; null otherwise.
  const DamageMap* map() const { return map_.get(); }
  const Provenance& provenance() const { return provenance_; }

 private:
  DamageMap* ensure_map();

  const Run& run_;
  bool keep_map_;
  bool keep_provenance_;
  std::unique_ptr<DamageMap> map_;
  Provenance provenance_;
};

}  // namespace kx
