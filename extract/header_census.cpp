// The census of rejected data record headers, on the scan's block grid.
#include "extract/header_census.h"

#include <algorithm>

#include "dbfile/layout.h"
#include "extract/scan.h"

namespace kx {

DataHeaderCensus::DataHeaderCensus(InputFile& file, int64_t length)
    : file_(file), length_(std::max<int64_t>(length, 0)), pos_(kFirstDataBlock) {}

void DataHeaderCensus::advance_to(int64_t pos) {
  const int64_t end = std::min(pos, length_);
  while (pos_ < end) {
    // Whole blocks up to `end`, plus the header bytes of the last one.
    const int64_t blocks = std::min<int64_t>((end - pos_ + kBlockSize - 1) / kBlockSize,
                                             static_cast<int64_t>(kPiece / kBlockSize));
    const size_t want = static_cast<size_t>(blocks * kBlockSize);
    if (buf_.size() < want) buf_.resize(kPiece);
    const size_t got = file_.read_at(pos_, buf_.data(), want);
    for (int64_t b = 0; b < blocks; ++b) {
      const size_t at = static_cast<size_t>(b * kBlockSize);
      // A block the file would not give (a read error) is read as zeros by the scan: no header.
      if (at + 11 > got || buf_[at + 10] != kDataRecord) continue;
      const bool whole = at + kCheadSize <= got;
      if (!whole || !plausible_record_header({buf_.data() + at, static_cast<size_t>(kCheadSize)})) {
        ++implausible_;
      }
    }
    pos_ += blocks * kBlockSize;
  }
}

}  // namespace kx
