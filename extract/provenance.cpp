// Damaged regions, file spans and skipped offsets, gathered from the scan's events.
#include "extract/provenance.h"

#include <algorithm>

#include "extract/number_text.h"
#include "extract/summary.h"

namespace kx {

namespace {

// The order of "larger": more candidates, then a longer range, then the earlier one.
bool smaller(const DamagedRegion& a, const DamagedRegion& b) {
  if (a.candidates() != b.candidates()) return a.candidates() < b.candidates();
  if (a.end - a.first != b.end - b.first) return a.end - a.first < b.end - b.first;
  return a.first > b.first;
}
// For the heap: the smallest region comes to the top.
bool heap_order(const DamagedRegion& a, const DamagedRegion& b) {
  return smaller(b, a);
}

}  // namespace

int64_t DamagedRegion::candidates() const {
  int64_t n = 0;
  for (int64_t v : by_reason) n += v;
  return n;
}

void Provenance::record(int64_t offset, std::string_view file) {
  close_region();
  last_id_ = -1;
  if (last_file_ == SIZE_MAX || files_[last_file_].file != file) {
    last_file_ = SIZE_MAX;
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].file == file) {
        last_file_ = i;
        break;
      }
    }
    if (last_file_ == SIZE_MAX) {
      files_.push_back({std::string(file), offset, offset, 0});
      last_file_ = files_.size() - 1;
    }
  }
  FileSpan& f = files_[last_file_];
  f.first_offset = std::min(f.first_offset, offset);
  f.last_offset = std::max(f.last_offset, offset);
  ++f.records;
}

void Provenance::record_by_id(int64_t offset, int file_id, std::string_view file) {
  last_id_ = file_id;
  if (file_id < 0 || file_id > 1 << 24) {
    record(offset, file);
    return;
  }
  const auto id = static_cast<size_t>(file_id);
  if (id >= by_id_.size()) by_id_.resize(id + 1, SIZE_MAX);
  if (by_id_[id] == SIZE_MAX) {
    record(offset, file);
    by_id_[id] = last_file_;
    return;
  }
  close_region();
  last_file_ = by_id_[id];
  FileSpan& f = files_[last_file_];
  f.first_offset = std::min(f.first_offset, offset);
  f.last_offset = std::max(f.last_offset, offset);
  ++f.records;
}

void Provenance::records(int64_t first, int64_t last, int64_t n, int file_id,
                         std::string_view file) {
  if (n <= 0) return;
  record(first, file_id, file);
  if (n == 1) return;
  // Those between lie inside the span the first and the last make.
  record(last, file_id, file);
  files_[last_file_].records += n - 2;
}

void Provenance::skipped(int64_t offset, SkipReason reason) {
  if (skips_.size() < kMaxSkipOffsets) skips_.push_back({offset, reason});
  ++skips_total_;
  if (region_open_ && offset - open_.end > kRegionGap) close_region();
  if (!region_open_) {
    open_ = DamagedRegion{};
    open_.first = offset;
    region_open_ = true;
  }
  open_.end = std::max(open_.end, offset - offset % 64 + 64);
  ++open_.by_reason[static_cast<size_t>(reason)];
}

void Provenance::repaired(int64_t offset) {
  // The walk reports its skips in file order.
  const auto it = std::lower_bound(skips_.begin(), skips_.end(), offset,
                                   [](const SkippedAt& k, int64_t at) { return k.offset < at; });
  if (it != skips_.end() && it->offset == offset) skips_.erase(it);
  if (skips_total_ > 0) --skips_total_;
}

void Provenance::finish() {
  close_region();
}

void Provenance::close_region() {
  if (!region_open_) return;
  region_open_ = false;
  ++region_count_;
  if (kept_.size() < kMaxRegions) {
    kept_.push_back(open_);
    std::push_heap(kept_.begin(), kept_.end(), heap_order);
  } else if (smaller(kept_.front(), open_)) {
    std::pop_heap(kept_.begin(), kept_.end(), heap_order);
    kept_.back() = open_;
    std::push_heap(kept_.begin(), kept_.end(), heap_order);
  }
}

std::vector<DamagedRegion> Provenance::regions() const {
  std::vector<DamagedRegion> out = kept_;
  std::sort(out.begin(), out.end(),
            [](const DamagedRegion& a, const DamagedRegion& b) { return a.first < b.first; });
  return out;
}

std::vector<DamagedRegion> Provenance::largest_regions(size_t n) const {
  std::vector<DamagedRegion> out = kept_;
  std::sort(out.begin(), out.end(),
            [](const DamagedRegion& a, const DamagedRegion& b) { return smaller(b, a); });
  if (out.size() > n) out.resize(n);
  return out;
}

std::string region_text(const DamagedRegion& r) {
  std::string t = "bytes " + grouped(r.first) + "-" + grouped(r.end - 1) + ":";
  bool first = true;
  for (int k = 0; k < kSkipReasonCount; ++k) {
    const int64_t n = r.by_reason[static_cast<size_t>(k)];
    if (n == 0) continue;
    t += first ? " " : ", ";
    first = false;
    t += grouped(n) + " " + std::string(skip_reason_text(static_cast<SkipReason>(k)));
  }
  return t;
}

}  // namespace kx
