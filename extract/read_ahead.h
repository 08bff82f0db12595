// Sequential reading of the database file in large pieces, for the block walk and its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// Holds one piece of the file (1 MiB by default) so that the walk examines headers in memory
// instead of reading 14 bytes per block. Bytes at or past the file's end read as zeros, and so do
// bytes the file refused to give (a read error inside the file), so the walk never stalls.
class ReadAhead {
 public:
  static constexpr size_t kDefaultPiece = 1 << 20;

  // `length` is the file's size as the run took it; `piece` is rounded up to whole blocks.
  ReadAhead(InputFile& file, int64_t length, size_t piece = kDefaultPiece);

  int64_t length() const { return length_; }

  // The bytes from `pos` to the end of the loaded piece, loading the piece that starts at `pos`
  // when `pos` is not inside the current one. `avail` receives their count (0 at or past the
  // end of the file). The pointer stays valid until the next call of at().
  const uint8_t* at(int64_t pos, size_t& avail);

  // Bytes that may be read past the end of a view() (their values are unspecified).
  static constexpr size_t kSlack = 16;

  // The `n` bytes at `pos` where they lie in the current piece; nullptr when the piece does not
  // hold all of them (they straddle its end, or lie past the end of the file). kSlack more bytes
  // after them are readable. Valid until the next call of at().
  const uint8_t* view(int64_t pos, size_t n) const {
    const int64_t off = pos - base_;
    return off >= 0 && static_cast<uint64_t>(off) + n <= valid_ ? buf_.data() + off : nullptr;
  }

  // Copies `n` bytes at `pos` into `dst`; bytes past the end of the file are zeros. Served from
  // the current piece when it holds them, else read from the file without moving the piece.
  void read(int64_t pos, uint8_t* dst, size_t n);

 private:
  void load(int64_t pos);

  InputFile& file_;
  int64_t length_;
  std::vector<uint8_t> buf_;
  int64_t base_ = 0;
  size_t valid_ = 0;  // bytes of buf_ that hold the file from base_
};

}  // namespace kx
