// Sequential reading of the database file in large pieces, for the block walk and its records.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// A piece of the database file in memory: the bytes from base() on, valid() of them, with
// kSlack readable bytes after them. Reads outside the piece go to the file. Any thread may use
// its own FilePiece over one file (the file's positioned reads serve several threads).
class FilePiece {
 public:
  // Bytes that may be read past the end of a view() (their values are unspecified).
  static constexpr size_t kSlack = 16;

  FilePiece(InputFile& file, int64_t length) : file_(&file), length_(length) {}

  int64_t length() const { return length_; }
  int64_t base() const { return base_; }
  size_t valid() const { return valid_; }
  const uint8_t* data() const { return data_; }

  // Reads `want` bytes at `pos` into `buf` (which has room for want + kSlack) and makes them the
  // piece. What the file would not give reads as zeros, as if the bytes were never written.
  void load(int64_t pos, uint8_t* buf, size_t want);
  // Makes the `n` bytes at `pos` that lie in `data` (kSlack readable bytes after them; they must
  // outlive the piece's use) the piece, without reading.
  void hold(int64_t pos, const uint8_t* data, size_t n) {
    data_ = data;
    base_ = pos;
    valid_ = n;
  }

  // The `n` bytes at `pos` where they lie in the piece; nullptr when the piece does not hold all
  // of them. kSlack more bytes after them are readable.
  const uint8_t* view(int64_t pos, size_t n) const {
    const int64_t off = pos - base_;
    return off >= 0 && static_cast<uint64_t>(off) + n <= valid_ ? data_ + off : nullptr;
  }

  // Copies `n` bytes at `pos` into `dst`; bytes past the end of the file are zeros. Served from
  // the piece when it holds them, else read from the file.
  void read(int64_t pos, uint8_t* dst, size_t n) const;

 private:
  InputFile* file_;
  int64_t length_;
  const uint8_t* data_ = nullptr;
  int64_t base_ = 0;
  size_t valid_ = 0;
};

// Holds one piece of the file (512 KiB by default) so that the walk examines headers in memory
// instead of reading 14 bytes per block. Bytes at or past the file's end read as zeros, and so do
// bytes the file refused to give (a read error inside the file), so the walk never stalls.
//
// With `ahead` a thread of its own asks the file for the kAheadPieces pieces after the current
// one (InputFile::prefetch) while the walk examines it, so that a database not yet in memory is
// read from the disk while the records are decoded. The walk still copies every piece itself,
// from memory by then: the bytes are the same either way, and they land in the cache of the
// core that decodes them (a piece copied on another core costs the decoding more than the copy
// saves). The file must allow prefetch from another thread than its reads.
class ReadAhead {
 public:
  static constexpr size_t kDefaultPiece = 512 * 1024;
  static constexpr size_t kAheadPieces = 8;

  // `length` is the file's size as the run took it; `piece` is rounded up to whole blocks.
  ReadAhead(InputFile& file, int64_t length, size_t piece = kDefaultPiece, bool ahead = false);
  // Stops the prefetching thread (after the request it is in, if any).
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  int64_t length() const { return length_; }

  // The bytes from `pos` to the end of the loaded piece, loading the piece that starts at `pos`
  // when `pos` is not inside the current one. `avail` receives their count (0 at or past the
  // end of the file). The pointer stays valid until the next call of at().
  const uint8_t* at(int64_t pos, size_t& avail);

  // Bytes that may be read past the end of a view() (their values are unspecified).
  static constexpr size_t kSlack = FilePiece::kSlack;

  // The current piece (as at() last loaded it): valid until the next call of at().
  const FilePiece& piece() const { return piece_; }
  // The `n` bytes at `pos` where they lie in the current piece; nullptr when the piece does not
  // hold all of them (they straddle its end, or lie past the end of the file). kSlack more bytes
  // after them are readable. Valid until the next call of at().
  const uint8_t* view(int64_t pos, size_t n) const { return piece_.view(pos, n); }

  // Copies `n` bytes at `pos` into `dst`; bytes past the end of the file are zeros. Served from
  // the current piece when it holds them, else read from the file without moving the piece.
  void read(int64_t pos, uint8_t* dst, size_t n) const { piece_.read(pos, dst, n); }

  // Seconds spent copying the file into pieces.
  double read_seconds() const { return static_cast<double>(read_ns_) * 1e-9; }
  // True when the pieces ahead are asked for on a thread of their own.
  bool ahead() const { return thread_.joinable(); }

 private:
  void load(int64_t pos);
  void prefetch_pieces();  // the prefetching thread
  void stop();

  InputFile& file_;
  int64_t length_;
  std::vector<uint8_t> buf_;
  FilePiece piece_;  // over buf_
  int64_t read_ns_ = 0;

  // Shared with the prefetching thread, under mutex_: where the walk's current piece starts
  // and the first byte not yet asked for.
  int64_t walk_at_ = 0;
  int64_t asked_to_ = 0;
  bool asking_ = false;  // the walk has asked for its first piece
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace kx
