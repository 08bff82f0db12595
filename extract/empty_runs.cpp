// Threads that find the runs of blocks saying no data record ahead of the block walk.
#include "extract/empty_runs.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "dbfile/layout.h"
#include "extract/read_ahead.h"
#include "platform/worker_thread.h"

namespace kx {

EmptyRuns::EmptyRuns(InputFile& file, int64_t length, int64_t first, size_t piece, int threads)
    : file_(file),
      length_(length),
      first_(first),
      piece_(static_cast<int64_t>(std::max<size_t>(piece, kBlockSize))),
      known_(new std::atomic<int64_t>[kAhead]) {
  count_ = (std::max<int64_t>(length_ - first_, 0) + piece_ - 1) / piece_;
  for (int64_t i = 0; i < kAhead; ++i) known_[i].store(-1, std::memory_order_relaxed);
  threads_.reserve(static_cast<size_t>(std::max(threads, 0)));
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.push_back(start_worker([this] { work(); }));
    } catch (const std::system_error&) {
      break;  // the threads that started do the work
    }
  }
}

EmptyRuns::~EmptyRuns() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& t : threads_) t.join();
}

size_t EmptyRuns::buffer_bytes() const {
  return static_cast<size_t>(piece_) + FilePiece::kSlack;
}

int64_t EmptyRuns::empty_to(int64_t pos) {
  if (pos < first_ || pos >= length_) return pos;
  const int64_t index = (pos - first_) / piece_;
  if (walk_at_.load(std::memory_order_relaxed) < index) {
    walk_at_.store(index, std::memory_order_relaxed);
  }
  // A value of the piece kAhead before this one ends before this one starts; one of the piece
  // kAhead after it is not written before the walk has left this one.
  const int64_t known = known_[index % kAhead].load(std::memory_order_acquire);
  const int64_t end = std::min(start_of(index) + piece_, length_);
  return known > pos && known <= end ? known : pos;
}

void EmptyRuns::look(int64_t index, uint8_t* buf) {
  const int64_t start = start_of(index);
  const size_t want = static_cast<size_t>(std::clamp<int64_t>(length_ - start, 0, piece_));
  FilePiece piece(file_, length_);
  piece.load(start, buf, want);
  const size_t whole = want / kBlockSize;
  const size_t before = blocks_before_data_record(buf, whole);
  int64_t end = start + static_cast<int64_t>(before * kBlockSize);
  // As for the walk, a block cut short by the end of the file says data record only when it
  // holds its byte 10.
  const size_t cut = want - whole * kBlockSize;
  if (before == whole && !(cut > 10 && buf[whole * kBlockSize + 10] == kDataRecord)) {
    end = start + static_cast<int64_t>(want);
  }
  known_[index % kAhead].store(end, std::memory_order_release);
}

void EmptyRuns::work() {
  std::unique_ptr<uint8_t[]> buf;
  try {
    buf.reset(new uint8_t[buffer_bytes()]);
  } catch (const std::bad_alloc&) {
    return;  // the walk reads what this thread would have looked at
  }
  while (!stop_.load(std::memory_order_relaxed)) {
    const int64_t index = next_take_.fetch_add(1, std::memory_order_relaxed);
    if (index >= count_) return;
    const int64_t walk = walk_at_.load(std::memory_order_relaxed);
    if (index <= walk) {
      // The walk is there already: go on from the piece after its own.
      int64_t next = index + 1;
      while (next <= walk &&
             !next_take_.compare_exchange_weak(next, walk + 1, std::memory_order_relaxed)) {
      }
      continue;
    }
    // No further ahead than the slots reach; the walk moves on by itself meanwhile.
    while (index >= walk_at_.load(std::memory_order_relaxed) + kAhead) {
      if (stop_.load(std::memory_order_relaxed)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    look(index, buf.get());
    busy_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count(),
                       std::memory_order_relaxed);
  }
}

}  // namespace kx
