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

// Holds one piece of the file (1 MiB by default) so that the walk examines headers in memory
// instead of reading 14 bytes per block. Bytes at or past the file's end read as zeros, and so do
// bytes the file refused to give (a read error inside the file), so the walk never stalls.
//
// With `ahead` the pieces after the current one are read on a thread of their own while the walk
// examines it (at most kAheadPieces pieces are held, the current one included), so that reading
// and decoding overlap. The pieces are the same either way: a piece starts where the walk asks
// for one, and one asked for out of sequence starts the reading there again. The file must
// allow read_at from two threads at once (the record bytes outside the current piece are read on
// the caller's thread).
class ReadAhead {
 public:
  static constexpr size_t kDefaultPiece = 1 << 20;
  static constexpr size_t kAheadPieces = 4;

  // `length` is the file's size as the run took it; `piece` is rounded up to whole blocks.
  ReadAhead(InputFile& file, int64_t length, size_t piece = kDefaultPiece, bool ahead = false);
  // Stops the reading thread (after the read it is in, if any).
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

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
    return off >= 0 && static_cast<uint64_t>(off) + n <= valid_ ? cur_ + off : nullptr;
  }

  // Copies `n` bytes at `pos` into `dst`; bytes past the end of the file are zeros. Served from
  // the current piece when it holds them, else read from the file without moving the piece.
  void read(int64_t pos, uint8_t* dst, size_t n);

  // Seconds spent reading the file into pieces (on whichever thread read them), and seconds
  // the caller's thread waited for a piece the reading thread had not finished.
  double read_seconds() const;
  double waited_seconds() const { return static_cast<double>(waited_ns_) * 1e-9; }
  // True when the pieces are read on a thread of their own.
  bool ahead() const { return thread_.joinable(); }

 private:
  struct Piece {
    std::vector<uint8_t> buf;
    int64_t base = 0;
    size_t valid = 0;
    bool ready = false;  // read and not yet taken by the walk
  };

  // Reads the piece at `pos` into `p`; the bytes the file would not give become zeros.
  void fill(Piece& p, int64_t pos);
  void load(int64_t pos);  // without the thread: the piece at pos, read now
  void take(int64_t pos);  // with the thread: the next piece, which must start at pos
  void read_pieces();      // the reading thread
  void stop();             // ends the reading thread

  InputFile& file_;
  int64_t length_;
  size_t piece_;  // bytes of a piece (whole blocks)
  const uint8_t* cur_ = nullptr;
  int64_t base_ = 0;
  size_t valid_ = 0;  // bytes of the current piece that hold the file from base_
  int64_t waited_ns_ = 0;

  // Shared with the reading thread, under mutex_: the ring of pieces (the walk takes them at
  // head_, the thread fills them at tail_), where the thread reads next and the time it spent.
  static constexpr size_t kNone = SIZE_MAX;
  std::vector<Piece> ring_;
  size_t head_ = 0, tail_ = 0;
  size_t held_ = kNone;   // the piece the walk holds as its current one
  bool filling_ = false;  // the thread is reading into ring_[tail_]
  uint64_t epoch_ = 0;    // counts the restarts: a piece read for an earlier one is dropped
  int64_t next_read_ = 0;
  int64_t expected_ = -1;  // where the next piece in sequence starts
  int64_t read_ns_ = 0;
  bool stop_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace kx
