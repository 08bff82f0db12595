// Value features, column histograms and the fit of a value to a column.
#include "extract/column_profile.h"

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

enum ByteClass : uint8_t { kDigit, kUpper, kLower, kHigh, kBlank, kPunct, kControl };
enum Shape : uint8_t { kEmpty, kDigits, kNumber, kDate, kCode, kWord, kText, kOther };

// The weight of the byte classes against the other features: their log-probabilities are
// averaged over the sampled bytes and counted this many times.
constexpr double kByteWeight = 2.0;

constexpr std::array<uint8_t, 256> kClassOf = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = kPunct;
    if (c >= '0' && c <= '9') {
      k = kDigit;
    } else if (c >= 'A' && c <= 'Z') {
      k = kUpper;
    } else if (c >= 'a' && c <= 'z') {
      k = kLower;
    } else if (c >= 128) {
      k = kHigh;
    } else if (c == ' ') {
      k = kBlank;
    } else if (c < 32 || c == 127) {
      k = kControl;
    }
    t[c] = k;
  }
  return t;
}();

uint8_t bucket_of_length(size_t n) {
  static constexpr size_t kUpper[kLengthBuckets - 1] = {0, 1, 2, 3, 4, 6, 8, 10, 14, 20, 40};
  for (int b = 0; b < kLengthBuckets - 1; ++b) {
    if (n <= kUpper[b]) return static_cast<uint8_t>(b);
  }
  return kLengthBuckets - 1;
}

bool is_separator(uint8_t c) {
  return c == '.' || c == '/' || c == '-';
}

// Digits in three groups parted by two separators of one kind (12.03.1991, 1991-03-12).
bool looks_like_date(std::span<const uint8_t> v) {
  if (v.size() < 6 || v.size() > 10) return false;
  int separators = 0;
  uint8_t sep = 0;
  size_t group = 0;
  for (uint8_t c : v) {
    if (is_separator(c)) {
      if (group == 0 || (sep != 0 && c != sep)) return false;
      sep = c;
      ++separators;
      group = 0;
    } else if (kClassOf[c] == kDigit) {
      ++group;
    } else {
      return false;
    }
  }
  return separators == 2 && group > 0;
}

uint8_t shape_of(std::span<const uint8_t> v, const std::array<int, kByteClasses>& all) {
  if (v.empty()) return kEmpty;
  const int n = static_cast<int>(v.size());
  const int letters = all[kUpper] + all[kLower] + all[kHigh];
  if (all[kControl] > 0) return kOther;
  if (all[kDigit] == n) return kDigits;
  if (looks_like_date(v)) return kDate;
  if (letters == 0 && all[kBlank] == 0 && all[kDigit] > 0) {
    bool numeric = true;
    for (uint8_t c : v) {
      numeric &= kClassOf[c] == kDigit || c == '.' || c == ',' || c == '+' || c == '-';
    }
    return numeric ? kNumber : kOther;
  }
  if (all[kBlank] > 0) return letters > 0 ? kText : kOther;
  if (letters == n) return kWord;
  if (letters > 0 && all[kDigit] > 0) return kCode;
  return letters > 0 ? kWord : kOther;
}

// Smoothed log-probabilities of the bins: a column's counts are drawn towards the pooled
// distribution `prior` (weight kPriorWeight), the pooled counts towards the uniform one, so that
// a feature no column has shown counts against every column alike instead of for the sparse ones.
constexpr double kPriorWeight = 2.0;

template <size_t N>
std::array<float, N> log_probs(const std::array<uint32_t, N>& counts,
                               const std::array<float, N>* prior) {
  double total = 0;
  for (uint32_t c : counts) total += c;
  std::array<float, N> out{};
  for (size_t b = 0; b < N; ++b) {
    const double q = prior != nullptr ? std::exp((*prior)[b]) : 1.0 / N;
    out[b] = static_cast<float>(std::log((counts[b] + kPriorWeight * q) / (total + kPriorWeight)));
  }
  return out;
}

template <size_t N>
void add_counts(std::array<uint32_t, N>& to, const std::array<uint32_t, N>& from) {
  for (size_t b = 0; b < N; ++b) to[b] += from[b];
}

// Sum over the bins of p_own(b) * (own(b) - pooled(b)), with the smoothed probabilities.
template <size_t N>
double divergence(const std::array<float, N>& own, const std::array<float, N>& pooled) {
  double d = 0;
  for (size_t b = 0; b < N; ++b) d += std::exp(own[b]) * (own[b] - pooled[b]);
  return d;
}

}  // namespace

ValueFeatures ValueFeatures::of(std::span<const uint8_t> value) {
  ValueFeatures f;
  f.length_bucket = bucket_of_length(value.size());
  std::array<int, kByteClasses> all{};
  for (uint8_t c : value) ++all[kClassOf[c]];
  f.shape = shape_of(value, all);
  if (!value.empty()) {
    f.first_class = kClassOf[value.front()];
    f.last_class = kClassOf[value.back()];
  }
  const size_t sampled = std::min(value.size(), kSampledBytes);
  for (size_t i = 0; i < sampled; ++i) ++f.classes[kClassOf[value[i]]];
  f.sampled = static_cast<uint8_t>(sampled);
  f.length = static_cast<uint32_t>(std::min<size_t>(value.size(), UINT32_MAX));
  return f;
}

void ColumnStats::add(const ValueFeatures& f) {
  ++length[f.length_bucket];
  ++shape[f.shape];
  if (f.sampled > 0) {
    ++first[f.first_class];
    ++last[f.last_class];
  }
  for (int c = 0; c < kByteClasses; ++c) bytes[c] += f.classes[c];
  longest = std::max(longest, f.length);
  ++values;
}

void ColumnStats::merge(const ColumnStats& other) {
  add_counts(length, other.length);
  add_counts(shape, other.shape);
  add_counts(first, other.first);
  add_counts(last, other.last);
  add_counts(bytes, other.bytes);
  longest = std::max(longest, other.longest);
  values += other.values;
}

bool ShapeProfile::rejects(size_t column, const ValueFeatures& value) const {
  const ColumnStats& s = columns_[column];
  if (s.values < kPlainValues) return false;
  const uint64_t far = uint64_t{s.longest} * kPlainLength + kPlainSlack;
  return value.length > far || (value.classes[kControl] > 0 && s.bytes[kControl] == 0);
}

void ShapeProfile::add(const DecodedRecord& record) {
  const size_t n = std::min(record.field_count(), columns_.size());
  for (size_t i = 0; i < n; ++i) add_value(i, record.field(i));
  ++records_;
}

void ShapeProfile::add_value(size_t column, std::span<const uint8_t> value) {
  columns_[column].add(ValueFeatures::of(value));
}

ShapeProfile::Logs ShapeProfile::logs_of(const ColumnStats& s, const Logs* prior) {
  Logs l;
  l.length = log_probs(s.length, prior ? &prior->length : nullptr);
  l.shape = log_probs(s.shape, prior ? &prior->shape : nullptr);
  l.first = log_probs(s.first, prior ? &prior->first : nullptr);
  l.last = log_probs(s.last, prior ? &prior->last : nullptr);
  l.bytes = log_probs(s.bytes, prior ? &prior->bytes : nullptr);
  return l;
}

void ShapeProfile::finish() {
  ColumnStats pooled;
  for (const ColumnStats& c : columns_) pooled.merge(c);
  pooled_ = logs_of(pooled, nullptr);
  logs_.clear();
  typical_.clear();
  for (const ColumnStats& c : columns_) {
    logs_.push_back(logs_of(c, &pooled_));
    typical_.push_back(expected(c, logs_.back(), pooled_));
  }
}

double ShapeProfile::score(const Logs& l, const ValueFeatures& f) {
  double s = l.length[f.length_bucket] + l.shape[f.shape];
  if (f.sampled > 0) {
    s += l.first[f.first_class] + l.last[f.last_class];
    double b = 0;
    for (int c = 0; c < kByteClasses; ++c) b += f.classes[c] * l.bytes[c];
    s += kByteWeight * b / f.sampled;
  }
  return s;
}

double ShapeProfile::expected(const ColumnStats& s, const Logs& own, const Logs& pooled) {
  const double nonempty =
      s.values == 0 ? 0.0 : 1.0 - static_cast<double>(s.shape[kEmpty]) / s.values;
  return divergence(own.length, pooled.length) + divergence(own.shape, pooled.shape) +
         nonempty * (divergence(own.first, pooled.first) + divergence(own.last, pooled.last) +
                     kByteWeight * divergence(own.bytes, pooled.bytes));
}

double ShapeProfile::fit(size_t column, const ValueFeatures& value) const {
  return score(logs_[column], value) - score(pooled_, value);
}

void ShapeCensus::profile_record(const DecodedRecord& record, int64_t seen) {
  const size_t n = record.field_count();
  for (auto& [fields, profile] : profiles_) {
    if (fields == n) {
      if (seen < kFullSample || seen % kSampleStep == 0) profile.add(record);
      return;
    }
  }
  if (columns_used_ + n <= kColumnBudget) {
    columns_used_ += n;
    profiles_.emplace_back(n, ShapeProfile(n));
    profiles_.back().second.add(record);
  }
}

const ShapeProfile* ShapeCensus::profile(size_t fields) {
  for (auto& [n, profile] : profiles_) {
    if (n == fields) {
      profile.finish();
      return &profile;
    }
  }
  return nullptr;
}

}  // namespace kx
