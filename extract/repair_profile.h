// What the repair of skipped records knows of each record shape: the column profiles of
// extract/column_profile.h, and finer ones that place a field boundary to the byte.
//
// A boundary between two fields is placed where both values look most like their columns. The
// coarse profile tells a date from a name; to tell "1234|12.03.1990" from "12341|2.03.1990" it
// also takes, per column, the exact length of the values (up to kExactLengths - 1 bytes, longer
// ones together) and the class of the byte at each of the first and last kEnds positions (or
// the value's length alone). Both are histograms of fixed size per column, learned from the
// records the scan writes as they are stored: the same records as the coarse profiles.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "extract/column_profile.h"
#include "extract/decoded_record.h"

namespace kx {

// The fine histograms of one column.
struct ColumnEnds {
  static constexpr size_t kExactLengths = 65;
  static constexpr size_t kEnds = 8;
  static constexpr size_t kClasses = 7;  // the byte classes of column_profile

  std::array<uint32_t, kExactLengths> length{};
  // The class of byte i from the front and from the back, counted over the values longer than i
  // (reach[i] of them): the length alone says where a value ends.
  std::array<std::array<uint32_t, kClasses>, kEnds> head{};
  std::array<std::array<uint32_t, kClasses>, kEnds> tail{};
  std::array<uint32_t, kEnds> reach{};
  uint32_t values = 0;

  void add(std::span<const uint8_t> value);
  // Some learned value had `len` bytes (past the exact lengths: some value was as long).
  bool had_length(size_t len) const { return length[std::min(len, kExactLengths - 1)] != 0; }
  // Turns the histograms into the tables log_likelihood() reads; call once all values are in.
  void finish();
  // The log-probability of `value` under these histograms (smoothed: no value is impossible).
  double log_likelihood(std::span<const uint8_t> value) const;
  // After finish(), for a column whose coarse fit is never above `best_fit`
  // (ShapeProfile::best_fit): the ceilings of the score of a value of each length.
  void set_ceiling(double best_fit);
  // No value of `length` bytes scores above this (ShapeModel::score), float rounding included:
  // the best fit, the length's own term and the best class at each end position it reaches.
  double ceiling(size_t length) const { return ceiling_[std::min(length, kExactLengths - 1)]; }
  // The highest ceiling of any length.
  double highest_ceiling() const { return highest_ceiling_; }

 private:
  std::array<float, kExactLengths> length_log_{};
  std::array<std::array<float, kClasses>, kEnds> head_log_{};
  std::array<std::array<float, kClasses>, kEnds> tail_log_{};
  std::array<double, kExactLengths> ceiling_{};
  double highest_ceiling_ = 0;
};

// One profiled shape: its coarse profile (finished) and the fine histograms of its columns.
struct ShapeModel {
  const ShapeProfile* profile = nullptr;
  std::vector<ColumnEnds> ends;
  int64_t records = 0;  // the records it was learned from

  // How well `value` fits `column`: the coarse fit plus the fine log-likelihood (nats). Only
  // differences between values of the same columns mean anything.
  double score(size_t column, std::span<const uint8_t> value) const;
  // The same with the value's coarse features given (ValueFeatures::of(value)).
  double score(size_t column, std::span<const uint8_t> value, const ValueFeatures& f) const {
    return profile->fit(column, f) + ends[column].log_likelihood(value);
  }
};

// Learns the shapes of the records placed as stored, for the repair: the coarse profiles are
// those of a ShapeCensus (the placer's, which the realignment reads too, or one of its own), and
// beside them the fine histograms of the same records, those the census profiles: the census
// tells it of each (ShapeCensus::also_tell), on the thread that profiles them.
class RepairCensus final : public ProfiledRecords {
 public:
  // Shapes profiled at most, and fewest records a shape is learned from before repairs into it.
  static constexpr size_t kMaxShapes = 16;
  static constexpr int64_t kMinRecords = 20;
  // Of each shape, the first kFullSample records are learned, then one in kSampleStep, when the
  // census has no sampling of its own (a run with --realign profiles more of them).
  static constexpr int64_t kFullSample = 2048;
  static constexpr int64_t kSampleStep = 256;

  // With a census of its own, which take() feeds (`preferred`: the field name list's count).
  explicit RepairCensus(size_t preferred = 0)
      : own_(std::make_unique<ShapeCensus>(preferred, true, kFullSample, kSampleStep)),
        census_(own_.get()) {
    own_->also_tell(this);
  }
  // Beside `census`, which tells it of the records it profiles once the caller has it do so
  // (ShapeCensus::also_tell(this)) and is fed by the caller (a census that does not profile
  // gives no model).
  explicit RepairCensus(ShapeCensus& census) : census_(&census) {}
  // The census of its own tells the new one.
  RepairCensus(RepairCensus&& other) noexcept
      : own_(std::move(other.own_)), census_(other.census_), models_(std::move(other.models_)) {
    if (own_) own_->also_tell(this);
  }
  RepairCensus& operator=(RepairCensus&&) = delete;

  // With a census of its own: the record is counted there, and learned when it is profiled.
  void take(const DecodedRecord& record) {
    if (own_) own_->take(record);
  }
  // A record the census profiles: its values into the fine histograms of its shape.
  void profiled(const DecodedRecord& record) override;

  // Finishes the model of every shape learned from at least kMinRecords records, and the coarse
  // profile beside it, once: a model finished stays as it is. Between two calls of take() or
  // finish() the census changes no more, and several threads may read it.
  void finish();
  // The model of the shape of `fields` fields, once finished; null when it was not profiled, has
  // fewer than kMinRecords records or was not finished yet.
  const ShapeModel* model(size_t fields) const;
  // The field counts of the shapes learned from at least kMinRecords records.
  std::vector<size_t> shapes() const;
  // The same into `out`, which keeps its memory from one call to the next.
  void shapes(std::vector<size_t>& out) const;

 private:
  std::unique_ptr<ShapeCensus> own_;
  ShapeCensus* census_;
  std::vector<std::pair<size_t, ShapeModel>> models_;
};

}  // namespace kx
