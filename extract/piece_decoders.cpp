// The decoding threads of the record scan: pieces taken in turn, handed out in file order.
#include "extract/piece_decoders.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/worker_thread.h"

namespace kx {

PieceDecoders::PieceDecoders(InputFile& file, int64_t length, int64_t first, size_t piece,
                             int threads, PieceLines lines, bool by_generation, int held,
                             const RecordSink* maker)
    : file_(file),
      length_(length),
      first_(first),
      piece_(piece),
      lines_(lines),
      maker_(maker),
      by_generation_(by_generation) {
  const int64_t span = std::max<int64_t>(length_ - first_, 0);
  const int64_t step = static_cast<int64_t>(piece_);
  count_ = (span + step - 1) / step;
  const size_t n = static_cast<size_t>(std::clamp(threads, 0, kMaxThreads));
  // One piece for each thread to decode and one for each piece the scan holds (the one it takes
  // in, those being written).
  const size_t slots = n + static_cast<size_t>(std::max(held, 2));
  for (size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
  // A reading for each thread, the piece the scan takes in and those decoded ahead (without a
  // thread: the one next() decodes).
  const size_t readings = n + 1 + (n > 0 ? kDecodedAhead : 1);
  for (size_t i = 0; i < readings; ++i) readings_.push_back(std::make_unique<PieceReading>());
  threads_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    try {
      threads_.push_back(start_worker([this] { work(); }));
    } catch (const std::system_error&) {
      break;  // the threads that started do the work
    }
  }
}

PieceDecoders::~PieceDecoders() {
  stop();
}

void PieceDecoders::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void PieceDecoders::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    room_.wait(lock, [&] { return stop_ || (next_take_ < count_ && has_room(next_take_)); });
    if (stop_ || next_take_ >= count_) return;
    const int64_t index = next_take_++;
    Slot& slot = *slots_[static_cast<size_t>(index) % slots_.size()];
    lock.unlock();
    decode(slot, index);
    lock.lock();
  }
}

bool PieceDecoders::has_room(int64_t index) const {
  return index < given_back_ + static_cast<int64_t>(slots_.size()) &&
         index < read_free_ + static_cast<int64_t>(readings_.size());
}

void PieceDecoders::decode(Slot& slot, int64_t index) {
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  try {
    PieceReading& reading = *readings_[static_cast<size_t>(index) % readings_.size()];
    slot.piece.decode(reading, file_, length_, first_ + index * static_cast<int64_t>(piece_),
                      piece_, lines_, by_generation_, maker_);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  const int64_t spent =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.failed = failed;
    slot.holds = index;
    busy_ns_ += spent;
  }
  ready_.notify_all();
}

const DecodedPiece* PieceDecoders::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_out_ >= count_) return nullptr;
  // The pieces taken before are read: their readings serve the pieces ahead.
  if (read_free_ < next_out_) {
    read_free_ = next_out_;
    room_.notify_all();
  }
  Slot& slot = *slots_[static_cast<size_t>(next_out_) % slots_.size()];
  // Not taken by a thread yet (there is room: the scan holds fewer pieces than it may): this
  // thread decodes it rather than wait for one to wake.
  if (next_take_ == next_out_ && has_room(next_out_)) {
    ++next_take_;
    lock.unlock();
    decode(slot, next_out_);
    lock.lock();
  }
  ready_.wait(lock, [&] { return slot.holds == next_out_; });
  if (slot.failed) throw std::bad_alloc();
  ++next_out_;
  return &slot.piece;
}

void PieceDecoders::give_back() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (given_back_ >= next_out_) return;
    ++given_back_;
  }
  room_.notify_all();
}

double PieceDecoders::busy_seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<double>(busy_ns_) * 1e-9;
}

}  // namespace kx
