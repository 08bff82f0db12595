// The skipped candidates after the walk: repaired, or to the sinks with their bytes.
#include "extract/repair_pass.h"

#include <algorithm>

#include "dbfile/layout.h"
#include "extract/column_names.h"

namespace kx {

RepairPass::RepairPass(Run& run, ReadAhead& src, Placer& placer)
    : run_(run),
      src_(src),
      placer_(placer),
      defer_(run.out.repair || !run.out.sqlite.empty()),
      census_(run.out.repair ? std::make_unique<RepairCensus>(placer.census()) : nullptr),
      kept_(run.files),
      bytes_left_(run.out.skipped_bytes) {}

void RepairPass::prepare() {
  // The shapes are learned once, in the placer's census: the realignment reads the same.
  if (census_) placer_.learn_shapes(RepairCensus::kFullSample, RepairCensus::kSampleStep);
}

void RepairPass::skipped(const CandidateSkipped& e) {
  if (defer_ && kept_.push({e.offset, e.reason})) return;
  if (defer_) {
    if (run_.out.repair) ++run_.repairs.not_tried;
    if (!run_.out.sqlite.empty()) ++run_.repairs.without_bytes;
  }
  placer_.skipped(e);
}

size_t RepairPass::own_span(int64_t pos) {
  const int64_t left = std::max<int64_t>(0, src_.length() - pos);
  const size_t most = static_cast<size_t>(std::min<int64_t>(left, int64_t{kLostBytesMax}));
  buf_.resize(kLostBytesMax + DecodedRecord::kSlack);
  // Read in growing pieces: most spans end within a block or two. The span ends where the next
  // block says data record: a chunk never runs over another's header.
  size_t have = 0, piece = 4 * kBlockSize;
  for (size_t at = kBlockSize; have < most; at += kBlockSize) {
    if (at + 10 >= have) {
      const size_t n = std::min(most - have, piece);
      src_.read(pos + static_cast<int64_t>(have), buf_.data() + have, n);
      have += n;
      piece *= 2;
    }
    if (at >= most) break;
    if (at + 10 < have && buf_[at + 10] == kDataRecord) return at;
  }
  return most;
}

bool RepairPass::step() {
  RepairQueue::Entry e{};
  const bool got = kept_.pop(e);
  note_lost();
  if (!got) return true;
  ++done_;
  const size_t n = own_span(e.offset);
  const std::span<const uint8_t> span(buf_.data(), n);
  if (census_) {
    if (const std::optional<Repair> r = repair_record(span, *census_)) {
      const size_t fields = r->field_count();
      if (names_for_ != fields) {
        names_ = column_names(run_.field_names, fields);
        names_for_ = fields;
      }
      const size_t from = kEndsFrom + r->offset;
      ends_.resize(fields);
      for (size_t i = 0; i < fields; ++i) ends_[i] = r->ends[i] - r->offset;
      DecodedRecord record;
      record.offset = e.offset;
      record.generation = byte_at(span, 11);
      record.body = span.subspan(from, r->ends.back() - r->offset);
      record.ends = ends_;
      record.length = static_cast<int64_t>(r->length());
      run_.reporter->candidate_repaired({e.offset, record.length, e.reason});
      ++run_.repairs.repaired;
      for (int k = 0; k < kRepairKindCount; ++k) {
        if (r->has(static_cast<RepairKind>(k))) ++run_.repairs.by_kind[static_cast<size_t>(k)];
      }
      return placer_.place_repaired(record, repair_mark(*r, names_));
    }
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
