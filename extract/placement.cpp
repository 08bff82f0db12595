// Placement of each record: as stored, waiting, realigned or repaired; the event and the sinks.
#include "extract/placement.h"

#include "extract/column_names.h"

namespace kx {

void Placer::realign(std::vector<std::string> field_names, FileServices& files,
                     size_t memory_bytes) {
  census_ = ShapeCensus(field_names.size(), true);
  field_names_ = std::move(field_names);
  files_ = &files;
  memory_bytes_ = memory_bytes;
  waiting_ = new_waiting();
  early_.assign(ShapeCensus::kMaxFields + 1, 0);
  realigning_ = true;
}

void Placer::reread_from(ReadAhead& source) {
  source_ = &source;
  if (waiting_) waiting_->reread_from(source);
}

std::unique_ptr<WaitingRecords> Placer::new_waiting() const {
  auto waiting = std::make_unique<WaitingRecords>(*files_, memory_bytes_);
  if (source_ != nullptr) waiting->reread_from(*source_);
  return waiting;
}

bool Placer::hand_over(PlacedRecord placed) {
  line_ = {};
  placed.line = &line_;
  bool taken = true;
  for (RecordSink* sink : sinks_) {
    if (!sink->take(placed)) {
      taken = false;
      break;
    }
  }
  reporter_->record_placed({placed.stored.offset, placed.stored.length,
                            static_cast<int>(placed.stored.field_count()),
                            static_cast<int>(placed.shape), placed.how, placed.stored.generation,
                            line_.file, line_.file_id});
  return taken;
}

bool Placer::wait(const DecodedRecord& record) {
  if (waiting_->add(record)) return true;
  ++unwaited_;
  return as_stored(record);
}

bool Placer::settle() {
  settled_ = true;
  const size_t shape = census_.table_shape();
  const std::unique_ptr<WaitingRecords> before = std::move(waiting_);
  waiting_ = new_waiting();
  return before->drain([&](const DecodedRecord& r) {
    const size_t n = r.field_count();
    if (off_shape(n, shape)) return wait(r);
    if (n == shape && n <= ShapeCensus::kMaxFields) ++early_[n];
    return as_stored(r);
  });
}

bool Placer::place(const DecodedRecord& record) {
  census_.take(record);
  if (!realigning_) return as_stored(record);
  if (!settled_) {
    const size_t named = census_.named();
    const bool settles =
        (named > 0 && census_.count(named) > 0) || census_.records() >= kSettleRecords;
    if (!settles) return wait(record);
    if (!settle()) return false;
  }
  const size_t n = record.field_count();
  const size_t shape = census_.table_shape();
  if (off_shape(n, shape)) return wait(record);
  if (n == shape) ++early_[n];
  return as_stored(record);
}

bool Placer::place_waiting(const DecodedRecord& record, size_t shape, const Realigner* realigner) {
  const size_t n = record.field_count();
  if (realigner == nullptr || !off_shape(n, shape)) return as_stored(record);
  RealignTally::Shape& s = tally_.by_fields[n];
  if (s.own_table) {
    ++s.left;
    return as_stored(record);
  }
  const std::optional<Alignment> a = realigner->align(record);
  tally_.count(n, *realigner, a);
  if (!a) return as_stored(record);
  marker_ = realigner->marker(*a);
  return hand_over({.stored = record,
                    .how = Placement::kRealigned,
                    .shape = shape,
                    .values = a->values,
                    .rest = a->rest,
                    .marker = marker_});
}

bool Placer::finish() {
  if (!realigning_) return true;
  realigning_ = false;  // whatever happens below, no record waits any more
  const size_t shape = census_.table_shape();
  std::optional<Realigner> realigner;
  if (const ShapeProfile* profile = shape != 0 ? census_.profile(shape) : nullptr) {
    realigner.emplace(*profile, column_names(field_names_, shape));
    tally_.table_fields = shape;
    // The off shapes, what the scan learned of them before any is placed.
    for (size_t n = shape > 2 ? shape - 2 : 1; n <= shape + 2; ++n) {
      if (!off_shape(n, shape) || census_.count(n) == 0) continue;
      RealignTally::Shape& s = tally_.by_fields[n];
      s.own_table = 2 * census_.count(n) >= census_.count(shape);
      // Placed at once while the table's shape was theirs: left as they are.
      s.early = n <= ShapeCensus::kMaxFields ? early_[n] : 0;
      s.left += s.early;
    }
  }
  const Realigner* r = realigner ? &*realigner : nullptr;
  return waiting_->drain(
      [&](const DecodedRecord& record) { return place_waiting(record, shape, r); });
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
