// A database file over another whose piece loads on the walk's thread wait until other threads
// have read past the piece after it, so that threads looking ahead of the walk always have and
// the walk takes what they found.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file_services.h"

namespace kx::test {

class LookedAheadFile final : public InputFile {
 public:
  // The walk's thread is the one that makes the file; its loads are reads of `piece` bytes (or
  // the rest of the file). Without `helped` (one thread) nothing waits; with it, every load
  // after the walk's first one.
  LookedAheadFile(std::unique_ptr<InputFile> inner, int64_t piece, bool helped)
      : inner_(std::move(inner)),
        piece_(piece),
        helped_(helped),
        walk_(std::this_thread::get_id()) {}
  int64_t size() const override { return inner_->size(); }
  bool changed_since_open() const override { return false; }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    const size_t got = inner_->read_at(pos, buf, n);
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() != walk_) {
      reached_ = std::max(reached_, pos + static_cast<int64_t>(got));
      changed_.notify_all();
    } else if (helped_ && static_cast<int64_t>(n) == std::min(piece_, size() - pos) &&
               loads_++ > 0 && pos + piece_ < size()) {
      // Until the threads have read the piece after this one. The deadline only ends a walk
      // that gets no help at all.
      const int64_t past = std::min(pos + 2 * piece_, size());
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_ >= past; });
    }
    return got;
  }

 private:
  std::unique_ptr<InputFile> inner_;
  int64_t piece_;
  bool helped_;
  std::thread::id walk_;
  int64_t loads_ = 0;  // the walk's loads so far
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t reached_ = 0;  // the furthest byte another thread has read
};

}  // namespace kx::test
