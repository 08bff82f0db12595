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

  static constexpr size_t kSampledBytes = 32;
  static ValueFeatures of(std::span<const uint8_t> value);
};

// Histograms of the features of the values seen in one column.
struct ColumnStats {
  std::array<uint32_t, kLengthBuckets> length{};
  std::array<uint32_t, kValueShapes> shape{};
  std::array<uint32_t, kByteClasses> first{};
  std::array<uint32_t, kByteClasses> last{};
  std::array<uint32_t, kByteClasses> bytes{};
  uint32_t values = 0;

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
  // What fit() gives on average for the column's own values: how distinctive the column is.
  double typical_fit(size_t column) const { return typical_[column]; }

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

  std::vector<ColumnStats> columns_;
  std::vector<Logs> logs_;
  Logs pooled_;
  std::vector<double> typical_;
  uint32_t records_ = 0;
};

// Counts the records of every field count and profiles the shapes, within a fixed budget of
// columns: a shape met when the budget is spent is counted but not profiled. A shape's first
// kFullSample records are all profiled, then one in kSampleStep, so that a large file costs
// little more than its walk.
class ShapeCensus {
 public:
  static constexpr size_t kColumnBudget = 8192;
  static constexpr size_t kMaxFields = 2000;
  static constexpr int64_t kFullSample = 65536;
  static constexpr int64_t kSampleStep = 16;

  // `preferred`: the field count of the field name list (0 when there is none).
  explicit ShapeCensus(size_t preferred = 0) : preferred_(preferred), counts_(kMaxFields + 1) {}

  // Counts the record and adds it to its shape's profile (within the budget).
  void take(const DecodedRecord& record);

  int64_t count(size_t fields) const { return fields <= kMaxFields ? counts_[fields] : 0; }
  // The field count with the most records, the preferred one when it has any; 0 when none.
  size_t dominant() const;
  // The profile of a shape, finished; null when the shape was not profiled.
  const ShapeProfile* profile(size_t fields);

 private:
  size_t preferred_;
  std::vector<int64_t> counts_;
  std::vector<std::pair<size_t, ShapeProfile>> profiles_;
  size_t columns_used_ = 0;
};

}  // namespace kx
