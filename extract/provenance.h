// Where the records and the losses of one scan came from: damaged regions, the first and last
// record of every output file, and the offsets of the first skipped candidates.
//
// A damaged region is a run of skipped candidates one after another: no record was written
// between them, and no two are more than kRegionGap bytes apart (a long stretch that holds no
// candidate at all ends the region too, so that two far-apart losses are not reported as one
// huge range). Memory is bounded: the kMaxRegions largest regions are kept (largest = most
// skipped candidates, then the longest range, then the earliest), the others only counted;
// kMaxSkipOffsets skipped offsets are kept, the rest counted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/reporter.h"

namespace kx {

inline constexpr int64_t kRegionGap = 64 * 1024;
inline constexpr size_t kMaxRegions = 100;
inline constexpr size_t kMaxSkipOffsets = 1000;

struct DamagedRegion {
  int64_t first = 0;  // offset of the first skipped candidate
  int64_t end = 0;    // one past the last byte of the block of the last one
  std::array<int64_t, kSkipReasonCount> by_reason{};
  int64_t candidates() const;
};

struct SkippedAt {
  int64_t offset = 0;
  SkipReason reason = SkipReason::kImplausibleHeader;
};

struct FileSpan {
  std::string file;  // as the output step named it
  int64_t first_offset = 0;
  int64_t last_offset = 0;
  int64_t records = 0;
};

class Provenance {
 public:
  // A record written at `offset` to `file`. Consecutive records to the same file cost one
  // comparison of the name.
  void record(int64_t offset, std::string_view file);
  // The same where the file also has a small number, stable for the run (the output files' id):
  // the name is looked at only the first time the number is seen. Inline for the common case:
  // the file of the previous record, no region open, offsets growing.
  void record(int64_t offset, int file_id, std::string_view file) {
    if (file_id >= 0 && file_id == last_id_ && !region_open_ &&
        offset >= files_[last_file_].last_offset) {
      FileSpan& f = files_[last_file_];
      f.last_offset = offset;
      ++f.records;
      return;
    }
    record_by_id(offset, file_id, file);
  }
  // `n` records written one after another to the same file, from `first` to `last` (offsets
  // growing), as record() for each of them.
  void records(int64_t first, int64_t last, int64_t n, int file_id, std::string_view file);
  // A candidate skipped at `offset`.
  void skipped(int64_t offset, SkipReason reason);
  // The candidate skipped at `offset` was repaired after the walk: no longer among the skipped
  // offsets (its region stays: the damage was there).
  void repaired(int64_t offset);
  // Ends the open region; call once the scan is over (further events start afresh).
  void finish();

  // The regions kept, by offset.
  std::vector<DamagedRegion> regions() const;
  // The largest regions kept, largest first, at most `n`.
  std::vector<DamagedRegion> largest_regions(size_t n) const;
  int64_t region_count() const { return region_count_; }

  const std::vector<SkippedAt>& skipped_offsets() const { return skips_; }
  int64_t skipped_not_listed() const { return skips_total_ - static_cast<int64_t>(skips_.size()); }

  // Every output file in the order of its first record.
  const std::vector<FileSpan>& files() const { return files_; }

 private:
  void close_region();
  void record_by_id(int64_t offset, int file_id, std::string_view file);

  std::vector<DamagedRegion> kept_;  // a heap: the smallest kept region on top
  DamagedRegion open_;
  bool region_open_ = false;
  int64_t region_count_ = 0;
  std::vector<SkippedAt> skips_;
  int64_t skips_total_ = 0;
  std::vector<FileSpan> files_;
  size_t last_file_ = SIZE_MAX;
  std::vector<size_t> by_id_;  // file id -> index in files_, SIZE_MAX: not seen yet
  int last_id_ = -1;           // the file id of the last record, -1: none or not known
};

// Byte ranges and reasons of a region, for one line of the text summary: "bytes 4,096-8,191:
// 3 negative length, 1 too large".
std::string region_text(const DamagedRegion& r);

}  // namespace kx
