// Sequential reading of the database file in large pieces.
#include "extract/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "dbfile/layout.h"

namespace kx {

ReadAhead::ReadAhead(InputFile& file, int64_t length, size_t piece)
    : file_(file), length_(std::max<int64_t>(length, 0)) {
  piece = std::max<size_t>(piece, kBlockSize);
  buf_.resize((piece + kBlockSize - 1) / kBlockSize * kBlockSize + kSlack);
}

void ReadAhead::load(int64_t pos) {
  base_ = pos;
  const int64_t left = length_ - pos;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, buf_.size() - kSlack));
  size_t got = 0;
  while (got < want) {
    size_t n = file_.read_at(pos + got, buf_.data() + got, want - got);
    if (n == 0) break;
    got += n;
  }
  // What the file would not give reads as zeros, as if the bytes were never written.
  std::memset(buf_.data() + got, 0, want - got);
  valid_ = want;
}

const uint8_t* ReadAhead::at(int64_t pos, size_t& avail) {
  if (pos < 0 || pos >= length_) {
    avail = 0;
    return buf_.data();
  }
  if (pos < base_ || pos >= base_ + static_cast<int64_t>(valid_)) load(pos);
  const size_t off = static_cast<size_t>(pos - base_);
  avail = valid_ - off;
  return buf_.data() + off;
}

void ReadAhead::read(int64_t pos, uint8_t* dst, size_t n) {
  if (n == 0) return;
  size_t inside = 0;  // bytes before the end of the file
  if (pos < length_ && pos >= 0) inside = static_cast<size_t>(std::min<int64_t>(n, length_ - pos));
  const int64_t end = pos + static_cast<int64_t>(inside);
  if (pos >= base_ && end <= base_ + static_cast<int64_t>(valid_)) {
    std::memcpy(dst, buf_.data() + (pos - base_), inside);
  } else {
    size_t got = 0;
    while (got < inside) {
      size_t r = file_.read_at(pos + got, dst + got, inside - got);
      if (r == 0) break;
      got += r;
    }
    std::memset(dst + got, 0, inside - got);
  }
  std::memset(dst + inside, 0, n - inside);
}

}  // namespace kx
