// The skipped candidates after the walk: repaired, or to the sinks with their bytes.
#include "extract/repair_pass.h"

#include <algorithm>

#include "dbfile/layout.h"
#include "extract/column_names.h"

namespace kx {

RepairPass::RepairPass(Run& run, Placer& placer)
    : run_(run),
      placer_(placer),
      defer_(run.out.repair || !run.out.sqlite.empty()),
      census_(run.out.repair ? std::make_unique<RepairCensus>(placer.census()) : nullptr),
      kept_(run.files),
      bytes_left_(run.out.skipped_bytes) {}

RepairPass::~RepairPass() {
  if (census_) placer_.stop_telling();
}

void RepairPass::prepare() {
  // The shapes are learned once, in the placer's census: the realignment reads the same.
  if (census_) {
    placer_.learn_shapes(RepairCensus::kFullSample, RepairCensus::kSampleStep, census_.get(),
                         run_.out.threads);
  }
}

void RepairPass::skipped(const CandidateSkipped& e, const FilePiece& file) {
  if (defer_) {
    std::optional<std::span<const uint8_t>> span = own_span_in_piece(file, e.offset, kLostBytesMax);
    if (!span) {
      span_.clear();
      const size_t n = read_own_span(file, e.offset, kLostBytesMax, span_);
      span = std::span<const uint8_t>(span_.data(), n);  // span_ as read_own_span left it
    }
    if (kept_.push({e.offset, e.reason}, *span)) return;
    // No room to keep it: to the sinks now, without its bytes.
    if (run_.out.repair) ++run_.repairs.not_tried;
    if (!run_.out.sqlite.empty()) ++run_.repairs.without_bytes;
  }
  placer_.skipped(e);
}

void RepairPass::fill(RepairWorkers::Batch& b) {
  b.clear();
  RepairQueue::Entry e{};
  for (std::span<const uint8_t> span; !b.full() && kept_.pop(e, span);) b.add(e, span);
  note_lost();
}

bool RepairPass::advance() {
  if (!workers_) {
    // The shapes are all learned: finished once, they are read by every thread.
    if (census_) census_->finish();
    const RepairMaking making{&run_.field_names, census_ ? placer_.line_maker() : nullptr,
                              placer_.markers_used()};
    workers_ = std::make_unique<RepairWorkers>(census_.get(), run_.out.threads - 1, making);
    fill(*work_);
    if (!work_->jobs.empty()) workers_->start(*work_);
    fill(*ahead_);
  }
  workers_->wait();
  // The batch worked out is taken, the one filled is worked out while it is placed, and the one
  // taken before is filled now, the threads at work meanwhile.
  RepairWorkers::Batch* taken = cur_;
  cur_ = work_;
  work_ = ahead_;
  ahead_ = taken;
  taken_ = 0;
  if (!work_->jobs.empty()) workers_->start(*work_);
  fill(*ahead_);
  return !cur_->jobs.empty();
}

bool RepairPass::step() {
  if (taken_ == cur_->jobs.size() && !advance()) return true;
  const RepairWorkers::Job& j = cur_->jobs[taken_++];
  const RepairQueue::Entry e = j.entry;
  ++done_;
  const std::span<const uint8_t> span = cur_->span(j);
  const size_t n = span.size();
  if (j.repaired) {
    const DecodedRecord record = cur_->record(j);
    run_.reporter->candidate_repaired({e.offset, record.length, e.reason});
    ++run_.repairs.repaired;
    for (int k = 0; k < kRepairKindCount; ++k) {
      if (j.has(static_cast<RepairKind>(k))) ++run_.repairs.by_kind[static_cast<size_t>(k)];
    }
    return placer_.place_repaired(record, cur_->mark(j), cur_->line(j));
  }
  if (run_.out.sqlite.empty()) return true;
  CandidateSkipped lost{e.offset, e.reason, {}, static_cast<int64_t>(n)};
  if (static_cast<int64_t>(n) <= bytes_left_) {
    lost.bytes = span;
    bytes_left_ -= static_cast<int64_t>(n);
  } else {
    ++run_.repairs.without_bytes;
  }
  placer_.skipped(lost);
  return true;
}

bool RepairPass::finish() {
  while (pending() > 0) {
    if (!step()) return false;
  }
  return true;
}

std::vector<std::string> repair_summary(const RepairTally& t, const OutputOptions& out) {
  std::vector<std::string> lines;
  if (out.repair) {
    std::string line = "Repaired records: " + std::to_string(t.repaired);
    for (int k = 0; k < kRepairKindCount; ++k) {
      line += (k == 0 ? " (" : ", ") + std::string(repair_kind_name(static_cast<RepairKind>(k))) +
              " " + std::to_string(t.by_kind[static_cast<size_t>(k)]);
    }
    lines.push_back(line + ")");
    if (t.not_tried > 0) {
      lines.push_back("Skipped candidates not tried for repair: " + std::to_string(t.not_tried) +
                      " (no room to keep them)");
    }
  }
  if (!out.sqlite.empty() && t.without_bytes > 0) {
    lines.push_back(
        "Skipped candidates kept without their bytes: " + std::to_string(t.without_bytes) +
        " (--skipped-max " + std::to_string(out.skipped_bytes >> 20) + " MiB reached)");
  }
  return lines;
}

void RepairPass::abandon() {
  // The batches taken out of the queue first, in order: the one being taken, the one at work,
  // the one filled.
  if (workers_) workers_->wait();
  for (; taken_ < cur_->jobs.size(); ++taken_) {
    placer_.skipped({cur_->jobs[taken_].entry.offset, cur_->jobs[taken_].entry.reason});
  }
  for (RepairWorkers::Batch* b : {work_, ahead_}) {
    for (const RepairWorkers::Job& j : b->jobs) placer_.skipped({j.entry.offset, j.entry.reason});
    b->jobs.clear();
  }
  for (RepairQueue::Entry e{}; kept_.pop(e);) placer_.skipped({e.offset, e.reason});
  note_lost();
}

void RepairPass::note_lost() {
  // Candidates a failed scratch file did not give back: neither tried nor handed on.
  const int64_t lost = kept_.lost() - lost_noted_;
  lost_noted_ = kept_.lost();
  if (run_.out.repair) run_.repairs.not_tried += lost;
  if (!run_.out.sqlite.empty()) run_.repairs.without_bytes += lost;
}

}  // namespace kx
