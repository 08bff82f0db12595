// What the values of each column of a record shape look like, learned from the records of a scan.
//
// A value is reduced to a few small features: its length bucket, its shape (empty, digits, a
// number, a date, a code, a word, text, other), the class of its first and last byte and the
// classes of its bytes (digit, upper, lower, byte 128 and up, blank, punctuation, control). A
// column keeps a histogram of each, so a profile has a fixed size per column whatever the number
// of records. fit() tells how much better a value matches a column than the columns of the shape
// taken together (a log-likelihood ratio in nats): positive when the value looks like the
// column's values, negative when it looks like another column's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extract/decoded_record.h"

namespace kx {

// The class of every byte value, as the column profiles count them: 0 digits, 1 upper-case
// letters, 2 lower-case letters, 3 bytes from 128 up, 4 the blank, 5 punctuation, 6 control
// bytes.
inline constexpr std::array<uint8_t, 256> kClassOfByte = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? 0
           : c >= 'A' && c <= 'Z' ? 1
           : c >= 'a' && c <= 'z' ? 2
           : c >= 128             ? 3
           : c == ' '             ? 4
           : c < 32 || c == 127   ? 6
                                  : 5;
  }
  return t;
}();

inline constexpr int kLengthBuckets = 12;
inline constexpr int kValueShapes = 8;
inline constexpr int kByteClasses = 7;

// The features of one value.
struct ValueFeatures {
  uint8_t length_bucket = 0;
  uint8_t shape = 0;
  uint8_t first_class = 0;
  uint8_t last_class = 0;
  // Bytes of each class among the first kSampledBytes bytes.
  std::array<uint8_t, kByteClasses> classes{};
  uint8_t sampled = 0;
  uint32_t length = 0;  // the value's bytes (capped at UINT32_MAX)
  // The classes of the value's bytes, a bit per class (1 << class): all of them, but for a value
  // with a control byte, whose bit is set and which may lack the bits of bytes past it (its shape,
  // and that of any value it is joined to, is told by the control byte alone).
  uint8_t present = 0;

  static constexpr size_t kSampledBytes = 32;
  static ValueFeatures of(std::span<const uint8_t> value);
  // The features of both parts of every cut of `value`: heads[at] of its first `at` bytes and
  // tails[at] of the rest, for at = 0 to its size, as of() gives them (but that `present` holds
  // every class of a part with a control byte), in time linear in the size.
  static void of_cuts(std::span<const uint8_t> value, std::vector<ValueFeatures>& heads,
                      std::vector<ValueFeatures>& tails);
  // The features of `head` followed by `tail`, as of() gives them for the two joined (but for
  // `present` with a control byte), from those of each (`h`, `t`): in time that does not grow
  // with their length.
  static ValueFeatures joined(std::span<const uint8_t> head, const ValueFeatures& h,
                              std::span<const uint8_t> tail, const ValueFeatures& t);
};

// Histograms of the features of the values seen in one column.
struct ColumnStats {
  std::array<uint32_t, kLengthBuckets> length{};
  std::array<uint32_t, kValueShapes> shape{};
  std::array<uint32_t, kByteClasses> first{};
  std::array<uint32_t, kByteClasses> last{};
  std::array<uint32_t, kByteClasses> bytes{};
  uint32_t values = 0;
  uint32_t longest = 0;  // the longest value's bytes

  void add(const ValueFeatures& f);
  void merge(const ColumnStats& other);
};

// The columns of one record shape and the log-probabilities learned from them.
class ShapeProfile {
 public:
  explicit ShapeProfile(size_t columns) : columns_(columns) {}

  size_t columns() const { return columns_.size(); }
  uint32_t records() const { return records_; }
  void add(const DecodedRecord& record);
  void add_value(size_t column, std::span<const uint8_t> value);
  void count_record() { ++records_; }

  // Turns the histograms into the tables fit() reads; call once all records are in.
  void finish();
  // How well `value` fits `column` against the shape's columns pooled (nats; finish() first).
  double fit(size_t column, const ValueFeatures& value) const;
  double fit(size_t column, std::span<const uint8_t> value) const {
    return fit(column, ValueFeatures::of(value));
  }
  // fit() in two halves, for a value fitted to several columns: its score against the columns
  // pooled, made once, and the fit given that score (the same as fit()).
  double pooled_score(const ValueFeatures& value) const;
  double fit(size_t column, const ValueFeatures& value, double pooled) const;
  // What fit() gives on average for the column's own values: how distinctive the column is.
  double typical_fit(size_t column) const { return typical_[column]; }
  // No value fits the column better than this (but for float rounding, well under 1e-4): the
  // best of each feature's term added up.
  double best_fit(size_t column) const { return best_[column]; }
  // True when the column plainly has no value like this one: it has seen kPlainValues values or
  // more, and this one is far longer than the longest of them (kPlainLength times, and
  // kPlainSlack bytes more), or holds control bytes among its sampled ones where none of
  // them did. A value the fit
  // cannot tell (its features sample the first bytes only) is still told here.
  bool rejects(size_t column, const ValueFeatures& value) const;
  static constexpr uint32_t kPlainValues = 20;
  static constexpr uint32_t kPlainLength = 4;
  static constexpr uint32_t kPlainSlack = 16;

 private:
  struct Logs {
    std::array<float, kLengthBuckets> length{};
    std::array<float, kValueShapes> shape{};
    std::array<float, kByteClasses> first{};
    std::array<float, kByteClasses> last{};
    std::array<float, kByteClasses> bytes{};
  };
  static Logs logs_of(const ColumnStats& s, const Logs* prior);
  static double score(const Logs& l, const ValueFeatures& f);
  static double expected(const ColumnStats& s, const Logs& own, const Logs& pooled);
  static double bound(const Logs& own, const Logs& pooled);

  std::vector<ColumnStats> columns_;
  std::vector<Logs> logs_;
  Logs pooled_;
  std::vector<double> typical_;
  std::vector<double> best_;
  uint32_t records_ = 0;
};

// Whether values placed into columns look like those columns' own, as the realignment and the
// repair take a reading: the fits of the values (ShapeProfile::fit) add up to more than 0 and to
// at least kTypicalShare of what the columns' own values give (typical_fit), and at most
// kBadShare of the values fit worse than kBadFit.
struct ColumnsFit {
  static constexpr double kTypicalShare = 0.5;
  static constexpr double kBadFit = -3.0;
  static constexpr double kBadShare = 0.1;

  double fit = 0, typical = 0;
  size_t values = 0, bad = 0;

  void add(double value_fit, double typical_fit) {
    fit += value_fit;
    typical += typical_fit;
    ++values;
    if (value_fit < kBadFit) ++bad;
  }
  bool clear() const {
    return fit > 0 && fit >= kTypicalShare * typical &&
           static_cast<double>(bad) <= kBadShare * static_cast<double>(values);
  }
};

// Told of each record a census profiles, as the census profiles it (on the census's profiling
// thread when it has one), in the order the records were counted.
class ProfiledRecords {
 public:
  virtual void profiled(const DecodedRecord& record) = 0;

 protected:
  ~ProfiledRecords() = default;
};

// Counts the records of every field count and, when asked to, profiles the shapes within a fixed
// budget of columns: a shape met when the budget is spent is counted but not profiled. A shape's
// first kFullSample records are all profiled, then one in kSampleStep (or as the census was
// told), so that a large file costs little more than its walk.
//
// The census is where the table's shape is decided, once for the whole run: the field count of
// the field name list when records of that count were found, else the field count with the most
// records (the smaller on a tie); 0 before any record. The realignment, the database's `records`
// table, the map's legend, the summary and the JSON all take table_shape() from here.
class ShapeCensus {
 public:
  static constexpr size_t kColumnBudget = 8192;
  static constexpr size_t kMaxFields = 2000;
  static constexpr int64_t kFullSample = 65536;
  static constexpr int64_t kSampleStep = 16;

  // `named`: the field count of the field name list (0 when there is none). `profiled`: the
  // records are profiled as well as counted, a shape's first `full_sample` records, then one in
  // `sample_step`.
  explicit ShapeCensus(size_t named = 0, bool profiled = true, int64_t full_sample = kFullSample,
                       int64_t sample_step = kSampleStep)
      : named_(named <= kMaxFields ? named : 0),
        profiled_(profiled),
        full_sample_(full_sample),
        sample_step_(sample_step > 0 ? sample_step : 1),
        step_mask_((sample_step_ & (sample_step_ - 1)) == 0 ? sample_step_ - 1 : -1),
        counts_(kMaxFields + 1) {}

  // Counts the record and, when profiling, adds it to its shape's profile (within the budget).
  // Cheap: one increment and a comparison or two for a record not sampled.
  void take(const DecodedRecord& record) {
    const int64_t seen = count_record(record);
    if (seen >= 0 && samples(seen) && serves(record.field_count())) profile_record(record);
  }
  // take() in its two halves, for a caller that profiles on a thread of its own: count_record
  // counts the record and gives its number among the records of its field count before it (-1:
  // not counted, a count of 0 or above kMaxFields); profile_record profiles a record that
  // samples() takes. The two halves touch nothing in common: one thread may count while another
  // profiles, in the order the records were counted.
  int64_t count_record(const DecodedRecord& record) {
    const size_t n = record.field_count();
    if (n == 0 || n > kMaxFields) return -1;
    const int64_t seen = counts_[n];
    count_records(n, 1);
    return seen;
  }
  // Counts `n` records of `fields` fields, as count_record counts each (for a census that does
  // not profile, which needs nothing else of them).
  void count_records(size_t fields, int64_t n) {
    if (fields == 0 || fields > kMaxFields || n <= 0) return;
    counts_[fields] += n;
    records_ += n;
    if (fields != leader_ && (counts_[fields] > counts_[leader_] ||
                              (counts_[fields] == counts_[leader_] && fields < leader_))) {
      leader_ = fields;
    }
  }
  // Adds a sampled record to its shape's profile, made for it when the budget allows, and tells
  // the listener of also_tell() of it (within the budget or not).
  void profile_record(const DecodedRecord& record);
  // Every record profiled from now on is told to `listener` (null: to none); not owned.
  void also_tell(ProfiledRecords* listener) { listener_ = listener; }

  int64_t count(size_t fields) const { return fields <= kMaxFields ? counts_[fields] : 0; }
  bool profiled() const { return profiled_; }
  // True when, profiling, take() adds to its shape's profile a record whose shape it met `seen`
  // times before (count() before the call), the shape within the budget.
  bool samples(int64_t seen) const {
    // A step of a power of two, as the callers take, is told without a division.
    return profiled_ && (seen < full_sample_ ||
                         (step_mask_ >= 0 ? (seen & step_mask_) == 0 : seen % sample_step_ == 0));
  }
  // False when a record of `fields` fields, which samples() takes, need not be profiled: a census
  // that tells no listener serves the table's shape alone, and once the name list's count has a
  // record that shape is the table's for good, so the records of other counts are only counted.
  bool serves(size_t fields) const {
    return listener_ != nullptr || named_ == 0 || counts_[named_] == 0 || fields == named_;
  }
  // How many records of `fields` fields take() counts next before one it profiles (0: it
  // profiles the next); INT64_MAX when it profiles none of them.
  int64_t unsampled_ahead(size_t fields) const {
    if (!profiled_ || fields == 0 || fields > kMaxFields) return INT64_MAX;
    const int64_t seen = counts_[fields];
    if (seen < full_sample_) return 0;
    const int64_t past = step_mask_ >= 0 ? seen & step_mask_ : seen % sample_step_;
    return past == 0 ? 0 : sample_step_ - past;
  }
  int64_t records() const { return records_; }
  size_t named() const { return named_; }
  // The table's shape as the records so far decide it.
  size_t table_shape() const { return named_ > 0 && counts_[named_] > 0 ? named_ : leader_; }
  // The profile of a shape, finished; null when the shape was not profiled.
  const ShapeProfile* profile(size_t fields);

 private:
  size_t named_;
  bool profiled_;
  int64_t full_sample_, sample_step_;
  int64_t step_mask_;  // sample_step_ - 1 for a power of two, else -1
  ProfiledRecords* listener_ = nullptr;
  std::vector<int64_t> counts_;  // counts_[0] stays 0: the leader before any record
  int64_t records_ = 0;
  size_t leader_ = 0;
  std::vector<std::pair<size_t, ShapeProfile>> profiles_;
  size_t columns_used_ = 0;
};

}  // namespace kx
