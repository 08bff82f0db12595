// Sequential reading of the database file in large pieces, on the caller's thread or ahead of it.
#include "extract/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "dbfile/layout.h"
#include "platform/worker_thread.h"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

int64_t nanoseconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

}  // namespace

ReadAhead::ReadAhead(InputFile& file, int64_t length, size_t piece, bool ahead)
    : file_(file), length_(std::max<int64_t>(length, 0)) {
  piece = std::max<size_t>(piece, kBlockSize);
  piece_ = (piece + kBlockSize - 1) / kBlockSize * kBlockSize;
  // A file of one piece or less gains nothing from a second thread. The thread is started
  // before the pieces are made: where memory is short it may not start, and then they are not.
  if (ahead && length_ > static_cast<int64_t>(piece_)) {
    next_read_ = length_;  // nothing to read until the walk asks for its first piece
    try {
      thread_ = start_worker([this] { read_pieces(); });
      std::lock_guard<std::mutex> lock(mutex_);
      ring_.resize(kAheadPieces);
      for (Piece& p : ring_) p.buf.resize(piece_ + kSlack);
    } catch (const std::system_error&) {
      // No thread: the pieces are read when asked for.
    } catch (const std::bad_alloc&) {
      stop();  // no room for the pieces ahead: one piece, read when asked for
    }
  }
  if (!thread_.joinable()) {
    ring_.clear();
    ring_.resize(1);
    ring_[0].buf.resize(piece_ + kSlack);
  }
  cur_ = ring_[0].buf.data();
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

void ReadAhead::fill(Piece& p, int64_t pos) {
  const Clock::time_point start = Clock::now();
  p.base = pos;
  const size_t want = static_cast<size_t>(std::min<int64_t>(length_ - pos, piece_));
  size_t got = 0;
  while (got < want) {
    size_t n = file_.read_at(pos + got, p.buf.data() + got, want - got);
    if (n == 0) break;
    got += n;
  }
  // What the file would not give reads as zeros, as if the bytes were never written.
  std::memset(p.buf.data() + got, 0, want - got);
  p.valid = want;
  const int64_t spent = nanoseconds_since(start);
  std::lock_guard<std::mutex> lock(mutex_);
  read_ns_ += spent;
}

void ReadAhead::load(int64_t pos) {
  Piece& p = ring_[0];
  fill(p, pos);
  base_ = p.base;
  valid_ = p.valid;
}

void ReadAhead::read_pieces() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stop_ || (next_read_ < length_ && tail_ != held_ && !ring_[tail_].ready);
    });
    if (stop_) return;
    const size_t at = tail_;
    const int64_t pos = next_read_;
    const uint64_t epoch = epoch_;
    filling_ = true;
    lock.unlock();
    fill(ring_[at], pos);
    lock.lock();
    filling_ = false;
    if (epoch == epoch_) {
      ring_[at].ready = true;
      tail_ = (at + 1) % ring_.size();
      next_read_ = pos + static_cast<int64_t>(ring_[at].valid);
    }
    changed_.notify_all();
  }
}

void ReadAhead::take(int64_t pos) {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = kNone;  // the current piece may be read into again
  if (pos != expected_) {
    // Out of sequence (or the first piece): drop what was read ahead and read from pos on.
    changed_.wait(lock, [&] { return !filling_; });
    ++epoch_;
    for (Piece& p : ring_) p.ready = false;
    head_ = tail_ = 0;
    next_read_ = pos;
  }
  changed_.notify_all();
  if (!ring_[head_].ready) {
    const Clock::time_point start = Clock::now();
    changed_.wait(lock, [&] { return ring_[head_].ready; });
    waited_ns_ += nanoseconds_since(start);
  }
  Piece& p = ring_[head_];
  p.ready = false;
  held_ = head_;
  head_ = (head_ + 1) % ring_.size();
  cur_ = p.buf.data();
  base_ = p.base;
  valid_ = p.valid;
  expected_ = base_ + static_cast<int64_t>(valid_);
}

const uint8_t* ReadAhead::at(int64_t pos, size_t& avail) {
  if (pos < 0 || pos >= length_) {
    avail = 0;
    return cur_;
  }
  if (pos < base_ || pos >= base_ + static_cast<int64_t>(valid_)) {
    if (thread_.joinable()) {
      take(pos);
    } else {
      load(pos);
    }
  }
  const size_t off = static_cast<size_t>(pos - base_);
  avail = valid_ - off;
  return cur_ + off;
}

void ReadAhead::read(int64_t pos, uint8_t* dst, size_t n) {
  if (n == 0) return;
  size_t inside = 0;  // bytes before the end of the file
  if (pos < length_ && pos >= 0) inside = static_cast<size_t>(std::min<int64_t>(n, length_ - pos));
  const int64_t end = pos + static_cast<int64_t>(inside);
  if (pos >= base_ && end <= base_ + static_cast<int64_t>(valid_)) {
    std::memcpy(dst, cur_ + (pos - base_), inside);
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

double ReadAhead::read_seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<double>(read_ns_) * 1e-9;
}

}  // namespace kx
