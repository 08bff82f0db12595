// Value features, column histograms and the fit of a value to a column.
#include "extract/column_profile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace kx {
namespace {

enum ByteClass : uint8_t { kDigit, kUpper, kLower, kHigh, kBlank, kPunct, kControl };
enum Shape : uint8_t { kEmpty, kDigits, kNumber, kDate, kCode, kWord, kText, kOther };

// The weight of the byte classes against the other features: their log-probabilities are
// averaged over the sampled bytes and counted this many times.
constexpr double kByteWeight = 2.0;

constexpr const std::array<uint8_t, 256>& kClassOf = kClassOfByte;
static_assert(kClassOf['7'] == kDigit && kClassOf['Q'] == kUpper && kClassOf['q'] == kLower &&
              kClassOf[0x81] == kHigh && kClassOf[' '] == kBlank && kClassOf['-'] == kPunct &&
              kClassOf['\n'] == kControl);

// The length buckets' upper bounds (the last bucket holds every longer value), and the bucket
// of every length up to the last bound, looked up.
constexpr size_t kBucketUpper[kLengthBuckets - 1] = {0, 1, 2, 3, 4, 6, 8, 10, 14, 20, 40};
constexpr size_t kLongestBounded = kBucketUpper[kLengthBuckets - 2];
constexpr std::array<uint8_t, kLongestBounded + 1> kBucketOf = [] {
  std::array<uint8_t, kLongestBounded + 1> t{};
  for (size_t n = 0; n <= kLongestBounded; ++n) {
    uint8_t b = 0;
    while (n > kBucketUpper[b]) ++b;
    t[n] = b;
  }
  return t;
}();

uint8_t bucket_of_length(size_t n) {
  return n <= kLongestBounded ? kBucketOf[n] : kLengthBuckets - 1;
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

// Calls `f(c)` for every byte class c in turn, unrolled: the loops over the classes run for
// every value profiled and every fit.
template <class F>
inline void each_class(F&& f) {
  [&]<int... c>(std::integer_sequence<int, c...>) {
    (f(c), ...);
  }
  (std::make_integer_sequence<int, kByteClasses>());
}

constexpr uint8_t bit(int c) {
  return static_cast<uint8_t>(1u << c);
}
constexpr uint8_t kLetterBits = bit(kUpper) | bit(kLower) | bit(kHigh);

// The shape of a value of `size` bytes whose bytes are of the classes `present`; `date` and
// `numeric` tell, when asked, whether it looks like a date and whether every byte may stand in a
// number. A value with a control byte is kOther whatever else it holds.
template <class Date, class Numeric>
uint8_t shape_of(size_t size, uint8_t present, Date&& date, Numeric&& numeric) {
  if (size == 0) return kEmpty;
  const bool letters = (present & kLetterBits) != 0;
  const bool digits = (present & bit(kDigit)) != 0;
  const bool blanks = (present & bit(kBlank)) != 0;
  if (present & bit(kControl)) return kOther;
  if (present == bit(kDigit)) return kDigits;
  if (date()) return kDate;
  if (!letters && !blanks && digits) return numeric() ? kNumber : kOther;
  if (blanks) return letters ? kText : kOther;
  if ((present & ~kLetterBits) == 0) return kWord;
  if (letters && digits) return kCode;
  return letters ? kWord : kOther;
}

bool numeric_byte(uint8_t c) {
  return kClassOf[c] == kDigit || c == '.' || c == ',' || c == '+' || c == '-';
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

// One in the byte lane of each byte's class: a sum of fewer than 256 of them counts the classes.
constexpr std::array<uint64_t, 256> kClassLane = [] {
  std::array<uint64_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = uint64_t{1} << (8 * kClassOf[c]);
  return t;
}();

// The classes of `n` bytes (fewer than 256) counted in one word, a byte lane per class.
uint64_t class_lanes(const uint8_t* p, size_t n) {
  uint64_t a = 0, b = 0;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    a += kClassLane[p[i]];
    b += kClassLane[p[i + 1]];
  }
  if (i < n) a += kClassLane[p[i]];
  return a + b;
}

uint32_t lane(uint64_t lanes, int c) {
  return static_cast<uint32_t>((lanes >> (8 * c)) & 0xFF);
}

// Values shorter than this are counted byte by byte (class_lanes), longer ones looked at 16 bytes
// at a time (classes_present), whose sums at the end cost more than a short value's bytes.
constexpr size_t kCountedByTheByte = 64;

// The classes of a value's bytes counted in the lanes of class_lanes, as bits: the top bit of
// each lane that is not 0, gathered by one multiplication (each lane's bit lands on its own bit
// of the top byte, and no two products meet).
uint8_t present_of(uint64_t lanes) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  constexpr uint64_t kGather = 0x0102040810204080;
  const uint64_t nonzero = (lanes | ((lanes & kLow7) + kLow7)) & ~kLow7;
  return static_cast<uint8_t>(((nonzero >> 7) * kGather) >> 56);
}

// The classes of the bytes of a long value (a field that swallowed the records after it), as
// kClassOf gives them byte by byte, found 16 bytes at a time, each class by its ranges. As the
// shape of a value with a control byte is told by that alone, the look ends at the first stretch
// of 256 bytes that holds one: then the control bit is set and the others may be short of some.
uint8_t classes_present(std::span<const uint8_t> value) {
  typedef uint8_t Lanes __attribute__((vector_size(16)));
  const uint8_t* p = value.data();
  size_t left = value.size();
  Lanes digit{}, upper{}, lower{}, high{}, blank{}, punct{}, control{};
  const auto any = [](Lanes v) {
    uint64_t half[2];
    std::memcpy(half, &v, 16);
    return (half[0] | half[1]) != 0;
  };
  bool controlled = false;
  while (left >= 16 && !controlled) {
    const size_t rounds = std::min<size_t>(left / 16, 16);
    for (size_t r = 0; r < rounds; ++r, p += 16) {
      Lanes c;
      std::memcpy(&c, p, 16);
      // A true comparison is a lane of all ones.
      const auto d = reinterpret_cast<Lanes>(static_cast<Lanes>(c - '0') < 10);
      const auto u = reinterpret_cast<Lanes>(static_cast<Lanes>(c - 'A') < 26);
      const auto l = reinterpret_cast<Lanes>(static_cast<Lanes>(c - 'a') < 26);
      const auto h = reinterpret_cast<Lanes>(c >= 128);
      const auto b = reinterpret_cast<Lanes>(c == ' ');
      const auto k = reinterpret_cast<Lanes>((c < 32) | (c == 127));
      digit |= d;
      upper |= u;
      lower |= l;
      high |= h;
      blank |= b;
      control |= k;
      punct |= ~(d | u | l | h | b | k);
    }
    left -= 16 * rounds;
    controlled = any(control);
  }
  uint8_t present = 0;
  // The last bytes (fewer than 16) one by one.
  for (; left > 0 && !controlled; --left) present |= bit(kClassOf[*p++]);
  const Lanes lanes[kByteClasses] = {digit, upper, lower, high, blank, punct, control};
  for (int c = 0; c < kByteClasses; ++c) present |= any(lanes[c]) ? bit(c) : 0;
  return present;
}

uint32_t capped(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
}

}  // namespace

ValueFeatures ValueFeatures::of(std::span<const uint8_t> value) {
  ValueFeatures f;
  const size_t n = value.size();
  f.length_bucket = bucket_of_length(n);
  const size_t sampled = std::min(n, kSampledBytes);
  const uint64_t head = class_lanes(value.data(), sampled);
  if (n < kCountedByTheByte) {
    f.present = present_of(head + class_lanes(value.data() + sampled, n - sampled));
  } else if (lane(head, kControl) > 0) {
    f.present = present_of(head);  // a control byte tells the shape: the rest need not be seen
  } else {
    f.present = classes_present(value);
  }
  f.shape = shape_of(
      n, f.present, [&] { return looks_like_date(value); },
      [&] { return std::all_of(value.begin(), value.end(), numeric_byte); });
  if (n > 0) {
    f.first_class = kClassOf[value.front()];
    f.last_class = kClassOf[value.back()];
  }
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(f.classes.data(), &head, kByteClasses);  // lane c is byte c
  } else {
    each_class([&](int c) { f.classes[c] = static_cast<uint8_t>(lane(head, c)); });
  }
  f.sampled = static_cast<uint8_t>(sampled);
  f.length = capped(n);
  return f;
}

ValueFeatures ValueFeatures::joined(std::span<const uint8_t> head, const ValueFeatures& h,
                                    std::span<const uint8_t> tail, const ValueFeatures& t) {
  const size_t n = head.size() + tail.size();
  ValueFeatures f;
  f.length_bucket = bucket_of_length(n);
  f.present = h.present | t.present;
  auto date = [&] {
    if (n < 6 || n > 10) return false;
    std::array<uint8_t, 10> both{};
    std::copy(head.begin(), head.end(), both.begin());
    std::copy(tail.begin(), tail.end(), both.begin() + static_cast<long>(head.size()));
    return looks_like_date(std::span<const uint8_t>(both.data(), n));
  };
  auto numeric = [&] {
    return std::all_of(head.begin(), head.end(), numeric_byte) &&
           std::all_of(tail.begin(), tail.end(), numeric_byte);
  };
  f.shape = shape_of(n, f.present, date, numeric);
  if (n > 0) {
    f.first_class = head.empty() ? t.first_class : h.first_class;
    f.last_class = tail.empty() ? h.last_class : t.last_class;
  }
  f.classes = h.classes;
  const size_t from_tail = std::min(tail.size(), kSampledBytes - h.sampled);
  for (size_t i = 0; i < from_tail; ++i) ++f.classes[kClassOf[tail[i]]];
  f.sampled = static_cast<uint8_t>(h.sampled + from_tail);
  f.length = capped(n);
  return f;
}

void ValueFeatures::of_cuts(std::span<const uint8_t> value, std::vector<ValueFeatures>& heads,
                            std::vector<ValueFeatures>& tails) {
  const size_t n = value.size();
  heads.assign(n + 1, ValueFeatures());
  tails.assign(n + 1, ValueFeatures());
  // From the left: value[0, i) grows by a byte at a time.
  size_t numeric = 0;
  for (size_t i = 0; i <= n; ++i) {
    ValueFeatures& f = heads[i];
    if (i > 0) {
      const uint8_t c = value[i - 1];
      numeric += numeric_byte(c) ? 1 : 0;
      f = heads[i - 1];
      f.present |= bit(kClassOf[c]);
      if (i <= kSampledBytes) ++f.classes[kClassOf[c]];
      f.first_class = kClassOf[value[0]];
      f.last_class = kClassOf[c];
    }
    const std::span<const uint8_t> head = value.first(i);
    f.length_bucket = bucket_of_length(i);
    f.shape = shape_of(
        i, f.present, [&] { return looks_like_date(head); }, [&] { return numeric == i; });
    f.sampled = static_cast<uint8_t>(std::min(i, kSampledBytes));
    f.length = capped(i);
  }
  // From the right: value[at, n) grows by a byte at its front; its sampled bytes are a window
  // of kSampledBytes from there.
  uint8_t present = 0;
  numeric = 0;
  std::array<uint8_t, kByteClasses> window{};
  for (size_t at = n + 1; at-- > 0;) {
    ValueFeatures& f = tails[at];
    if (at < n) {
      const uint8_t c = value[at];
      present |= bit(kClassOf[c]);
      numeric += numeric_byte(c) ? 1 : 0;
      ++window[kClassOf[c]];
      if (at + kSampledBytes < n) --window[kClassOf[value[at + kSampledBytes]]];
      f.first_class = kClassOf[c];
      f.last_class = kClassOf[value[n - 1]];
    }
    const size_t size = n - at;
    const std::span<const uint8_t> tail = value.subspan(at);
    f.length_bucket = bucket_of_length(size);
    f.present = present;
    f.shape = shape_of(
        size, present, [&] { return looks_like_date(tail); }, [&] { return numeric == size; });
    f.classes = window;
    f.sampled = static_cast<uint8_t>(std::min(size, kSampledBytes));
    f.length = capped(size);
  }
}

void ColumnStats::add(const ValueFeatures& f) {
  ++length[f.length_bucket];
  ++shape[f.shape];
  if (f.sampled > 0) {
    ++first[f.first_class];
    ++last[f.last_class];
  }
  each_class([&](int c) { bytes[c] += f.classes[c]; });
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
  best_.clear();
  for (const ColumnStats& c : columns_) {
    logs_.push_back(logs_of(c, &pooled_));
    typical_.push_back(expected(c, logs_.back(), pooled_));
    best_.push_back(bound(logs_.back(), pooled_));
  }
}

double ShapeProfile::score(const Logs& l, const ValueFeatures& f) {
  double s = l.length[f.length_bucket] + l.shape[f.shape];
  if (f.sampled > 0) {
    s += l.first[f.first_class] + l.last[f.last_class];
    double b = 0;
    each_class([&](int c) { b += f.classes[c] * l.bytes[c]; });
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

double ShapeProfile::bound(const Logs& own, const Logs& pooled) {
  auto most = [](const auto& a, const auto& b) {
    double m = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, static_cast<double>(a[i]) - b[i]);
    return m;
  };
  // The byte term is an average over the sampled bytes: at most its best class. An empty value
  // has no first, last or byte term.
  const double sampled = most(own.first, pooled.first) + most(own.last, pooled.last) +
                         kByteWeight * most(own.bytes, pooled.bytes);
  return most(own.length, pooled.length) + most(own.shape, pooled.shape) + std::max(0.0, sampled);
}

double ShapeProfile::fit(size_t column, const ValueFeatures& value) const {
  // score(logs_[column], value) - score(pooled_, value), both sums taken in one pass over the
  // features, each in the order score() adds its terms (so the same to the last bit).
  const Logs& own = logs_[column];
  const ValueFeatures& f = value;
  double s = own.length[f.length_bucket] + own.shape[f.shape];
  double p = pooled_.length[f.length_bucket] + pooled_.shape[f.shape];
  if (f.sampled > 0) {
    s += own.first[f.first_class] + own.last[f.last_class];
    p += pooled_.first[f.first_class] + pooled_.last[f.last_class];
    double bs = 0, bp = 0;
    each_class([&](int c) {
      bs += f.classes[c] * own.bytes[c];
      bp += f.classes[c] * pooled_.bytes[c];
    });
    s += kByteWeight * bs / f.sampled;
    p += kByteWeight * bp / f.sampled;
  }
  return s - p;
}

double ShapeProfile::pooled_score(const ValueFeatures& value) const {
  return score(pooled_, value);
}

double ShapeProfile::fit(size_t column, const ValueFeatures& value, double pooled) const {
  return score(logs_[column], value) - pooled;
}

void ShapeCensus::profile_record(const DecodedRecord& record) {
  if (listener_ != nullptr) listener_->profiled(record);
  const size_t n = record.field_count();
  for (auto& [fields, profile] : profiles_) {
    if (fields == n) {
      profile.add(record);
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
