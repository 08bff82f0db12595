// Threads that look ahead of the block walk for runs of blocks that say no data record, so that
// the walk counts such a run at once instead of reading it.
//
// The blocks from `first` on are cut into pieces of `piece` bytes. Each thread takes the next
// piece ahead of the walk that no thread took yet, reads it and notes how far from its start no
// block says data record (byte 10 of the block's header; a block cut short by the end of the file
// says nothing when it holds 10 bytes or fewer, as for the walk). The walk asks with empty_to()
// where it stands and never waits: what no thread has looked at yet it reads itself. Nothing is
// handed over but one position per piece, so the threads and the walk never wake each other.
// The pieces looked at lie at most kAhead pieces past the walk's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/file_services.h"

namespace kx {

class EmptyRuns {
 public:
  static constexpr int64_t kAhead = 64;

  // Starts `threads` threads (fewer when the host gives fewer; see running()) over the blocks from
  // `first` to `length`. The file must serve positioned reads from several threads.
  EmptyRuns(InputFile& file, int64_t length, int64_t first, size_t piece, int threads);
  // Stops the threads (each after the piece it is reading).
  ~EmptyRuns();
  EmptyRuns(const EmptyRuns&) = delete;
  EmptyRuns& operator=(const EmptyRuns&) = delete;

  size_t running() const { return threads_.size(); }
  // Seconds the threads spent reading and looking, all together.
  double busy_seconds() const {
    return static_cast<double>(busy_ns_.load(std::memory_order_relaxed)) * 1e-9;
  }

  // The walk is at the block at `pos`: the end of the run of blocks from `pos` on that are known
  // to say no data record (within the piece that holds `pos`), or `pos` when none is known yet.
  // The threads leave the pieces before the one that holds `pos`.
  int64_t empty_to(int64_t pos);

  // Reads piece `index` and notes its run, as the threads do (on the caller's thread).
  void look(int64_t index, uint8_t* buf);
  // The bytes look() needs in `buf`.
  size_t buffer_bytes() const;

 private:
  void work();  // a looking thread
  int64_t start_of(int64_t index) const { return first_ + index * piece_; }

  InputFile& file_;
  int64_t length_, first_, piece_;
  int64_t count_;  // pieces in all
  // For piece k, in slot k % kAhead: the end of its run of blocks from its start that say no
  // data record, once a thread has looked (an older piece's value lies before its start).
  std::unique_ptr<std::atomic<int64_t>[]> known_;
  std::atomic<int64_t> next_take_{0};
  std::atomic<int64_t> walk_at_{0};  // the piece that holds the walk's position
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> busy_ns_{0};
  std::vector<std::thread> threads_;
};

}  // namespace kx
