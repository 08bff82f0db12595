// Sequential reading of the database file in large pieces, with the pieces ahead asked for early.
#include "extract/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "dbfile/layout.h"
#include "platform/worker_thread.h"

namespace kx {

namespace {

// The `n` bytes at `pos` into `dst`; what the file would not give reads as zeros, as if the
// bytes were never written.
void read_or_zeros(InputFile& file, int64_t pos, uint8_t* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t r = file.read_at(pos + static_cast<int64_t>(got), dst + got, n - got);
    if (r == 0) break;
    got += r;
  }
  std::memset(dst + got, 0, n - got);
}

}  // namespace

void FilePiece::load(int64_t pos, uint8_t* buf, size_t want) {
  read_or_zeros(*file_, pos, buf, want);
  data_ = buf;
  base_ = pos;
  valid_ = want;
}

void FilePiece::read(int64_t pos, uint8_t* dst, size_t n) const {
  if (n == 0) return;
  size_t inside = 0;  // bytes before the end of the file
  if (pos < length_ && pos >= 0) inside = static_cast<size_t>(std::min<int64_t>(n, length_ - pos));
  const int64_t end = pos + static_cast<int64_t>(inside);
  if (inside > 0 && pos >= base_ && end <= base_ + static_cast<int64_t>(valid_)) {
    std::memcpy(dst, data_ + (pos - base_), inside);
  } else {
    read_or_zeros(*file_, pos, dst, inside);
  }
  std::memset(dst + inside, 0, n - inside);
}

ReadAhead::ReadAhead(InputFile& file, int64_t length, size_t piece, bool ahead)
    : file_(file), length_(std::max<int64_t>(length, 0)), piece_(file, length_) {
  piece = std::max<size_t>(piece, kBlockSize);
  buf_.resize((piece + kBlockSize - 1) / kBlockSize * kBlockSize + kSlack);
  // A file of one piece or less has nothing to ask for ahead.
  if (ahead && length_ > static_cast<int64_t>(buf_.size() - kSlack)) {
    try {
      thread_ = start_worker([this] { prefetch_pieces(); });
    } catch (const std::system_error&) {
      // No thread: the pieces are read when asked for, as without `ahead`.
    }
  }
}

ReadAhead::~ReadAhead() {
  stop();
}

void ReadAhead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::prefetch_pieces() {
  const int64_t piece = static_cast<int64_t>(buf_.size() - kSlack);
  const int64_t window = piece * static_cast<int64_t>(kAheadPieces);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Nothing is asked for before the walk's first piece, then up to the window past its piece.
    changed_.wait(lock, [&] {
      return stop_ || (asking_ && asked_to_ < std::min(length_, walk_at_ + piece + window));
    });
    if (stop_) return;
    const int64_t pos = asked_to_;
    const size_t n = static_cast<size_t>(std::min(piece, length_ - pos));
    asked_to_ += static_cast<int64_t>(n);
    lock.unlock();
    file_.prefetch(pos, n);
    lock.lock();
  }
}

void ReadAhead::load(int64_t pos) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t left = length_ - pos;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, buf_.size() - kSlack));
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Out of sequence (or the first piece): the asking starts again after this piece.
      if (!asking_ || pos < walk_at_ || pos > asked_to_) {
        asked_to_ = pos + static_cast<int64_t>(want);
      }
      asking_ = true;
      walk_at_ = pos;
    }
    changed_.notify_all();
  }
  piece_.load(pos, buf_.data(), want);
  read_ns_ +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
}

const uint8_t* ReadAhead::at(int64_t pos, size_t& avail) {
  if (pos < 0 || pos >= length_) {
    avail = 0;
    return buf_.data();
  }
  if (pos < piece_.base() || pos >= piece_.base() + static_cast<int64_t>(piece_.valid())) {
    load(pos);
  }
  const size_t off = static_cast<size_t>(pos - piece_.base());
  avail = piece_.valid() - off;
  return buf_.data() + off;
}

}  // namespace kx
