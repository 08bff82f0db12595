// Fine column histograms for the repair, learned beside the coarse profiles of one census.
#include "extract/repair_profile.h"

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

inline uint8_t class_of(uint8_t c) {
  return kClassOfByte[c];
}
// Half a count goes to every bin, so a class or length never seen still has a finite logarithm,
// and a position no value reached comes out even over its bins.
constexpr double kSmoothing = 0.5;

// With 7 classes and 20 values counted, a class never seen gets log(0.5 / 23.5), about -3.85.
double log_share(uint32_t count, uint32_t total, size_t bins) {
  return std::log((count + kSmoothing) / (total + kSmoothing * static_cast<double>(bins)));
}

}  // namespace

void ColumnEnds::add(std::span<const uint8_t> value) {
  ++length[std::min(value.size(), kExactLengths - 1)];
  const size_t n = value.size();
  // In a value shorter than 2 * kEnds the two ends overlap, and a byte there counts in both: a
  // 3-byte value adds three head and three tail entries.
  for (size_t i = 0; i < kEnds && i < n; ++i) {
    ++head[i][class_of(value[i])];
    ++tail[i][class_of(value[n - 1 - i])];
    ++reach[i];
  }
  ++values;
}

void ColumnEnds::finish() {
  for (size_t b = 0; b < kExactLengths; ++b) {
    length_log_[b] = static_cast<float>(log_share(length[b], values, kExactLengths));
  }
  for (size_t i = 0; i < kEnds; ++i) {
    for (size_t c = 0; c < kClasses; ++c) {
      head_log_[i][c] = static_cast<float>(log_share(head[i][c], reach[i], kClasses));
      tail_log_[i][c] = static_cast<float>(log_share(tail[i][c], reach[i], kClasses));
    }
  }
}

double ColumnEnds::log_likelihood(std::span<const uint8_t> value) const {
  const size_t n = value.size();
  double s = length_log_[std::min(n, kExactLengths - 1)];
  for (size_t i = 0; i < kEnds && i < n; ++i) {
    s += head_log_[i][class_of(value[i])];
    s += tail_log_[i][class_of(value[n - 1 - i])];
  }
  return s;
}

void ColumnEnds::set_ceiling(double best_fit) {
  // What float rounding may add to a score over the sum of its best terms: far above the
  // rounding of either (the fit's bound holds within 1e-4), far below the margins readings are
  // told apart by.
  constexpr double kSlack = 0.01;
  double ends = 0;
  for (size_t n = 0; n < kExactLengths; ++n) {
    // `ends` carries over from one length to the next, so length 3 has the best terms of positions
    // 0 to 2. From kEnds on it stays the same, which lets the last bin stand for all longer
    // values.
    if (n > 0 && n <= kEnds) {
      ends += *std::max_element(head_log_[n - 1].begin(), head_log_[n - 1].end());
      ends += *std::max_element(tail_log_[n - 1].begin(), tail_log_[n - 1].end());
    }
    ceiling_[n] = best_fit + length_log_[n] + ends + kSlack;
  }
  highest_ceiling_ = *std::max_element(ceiling_.begin(), ceiling_.end());
}

// Needs a finished model: `profile` is null until RepairCensus::finish() sets it.
double ShapeModel::score(size_t column, std::span<const uint8_t> value) const {
  return profile->fit(column, value) + ends[column].log_likelihood(value);
}

void RepairCensus::profiled(const DecodedRecord& record) {
  const size_t n = record.field_count();
  auto it =
      std::find_if(models_.begin(), models_.end(), [n](const auto& m) { return m.first == n; });
  if (it == models_.end()) {
    // Once the table is full a new shape is left out, while those already in it go on learning.
    if (models_.size() >= kMaxShapes) return;
    models_.emplace_back(n, ShapeModel{});
    it = models_.end() - 1;
    it->second.ends.resize(n);
  }
  ShapeModel& m = it->second;
  for (size_t i = 0; i < n; ++i) m.ends[i].add(record.field(i));
  ++m.records;
}

void RepairCensus::finish() {
  for (auto& [n, m] : models_) {
    // A shape still short of records, or without a coarse profile, is tried again at the next
    // call.
    if (m.records < kMinRecords || m.profile != nullptr) continue;
    m.profile = census_->profile(n);
    if (m.profile != nullptr) {
      for (size_t i = 0; i < n; ++i) {
        m.ends[i].finish();
        m.ends[i].set_ceiling(m.profile->best_fit(i));
      }
    }
  }
}

const ShapeModel* RepairCensus::model(size_t fields) const {
  for (const auto& [n, m] : models_) {
    if (n == fields) return m.profile != nullptr ? &m : nullptr;
  }
  return nullptr;
}

std::vector<size_t> RepairCensus::shapes() const {
  std::vector<size_t> out;
  shapes(out);
  return out;
}

void RepairCensus::shapes(std::vector<size_t>& out) const {
  out.clear();
  for (const auto& [n, m] : models_) {
    // Goes by the record count alone, so a shape can be listed here while model() still gives null
    // for it.
    if (m.records >= kMinRecords) out.push_back(n);
  }
}

}  // namespace kx
