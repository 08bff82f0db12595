// The repair's queue of skipped candidates: memory up to a bound, then a scratch file.
#include "extract/repair_queue.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

// An entry in the scratch file: the offset in this process's byte order, the reason, zeros.
constexpr size_t kEntryBytes = 16;

void encode(const RepairQueue::Entry& e, uint8_t* out) {
  std::memset(out, 0, kEntryBytes);
  std::memcpy(out, &e.offset, sizeof e.offset);
  out[8] = static_cast<uint8_t>(e.reason);
}

RepairQueue::Entry decode(const uint8_t* in) {
  RepairQueue::Entry e{};
  std::memcpy(&e.offset, in, sizeof e.offset);
  e.reason = static_cast<SkipReason>(std::min<int>(in[8], kSkipReasonCount - 1));
  return e;
}

}  // namespace

bool RepairQueue::push(const Entry& e) {
  if (tail_.size() - tail_at_ >= memory_entries_ && !spill()) return false;
  tail_.push_back(e);
  ++pushed_;
  return true;
}

// The file holds, in order, the entries after head_ and before tail_: appending tail_ keeps the
// order whenever it happens.
bool RepairQueue::spill() {
  if (scratch_failed_) return false;
  if (!scratch_) scratch_ = files_.scratch();
  const size_t n = tail_.size() - tail_at_;
  std::vector<uint8_t> bytes(n * kEntryBytes);
  for (size_t i = 0; i < n; ++i) encode(tail_[tail_at_ + i], bytes.data() + i * kEntryBytes);
  if (!scratch_ || !scratch_->write(bytes.data(), bytes.size())) {
    // What the file holds past spilled_ is not to be trusted; the memory keeps its entries.
    scratch_failed_ = true;
    return false;
  }
  spilled_ += static_cast<int64_t>(n);
  tail_.clear();
  tail_at_ = 0;
  return true;
}

bool RepairQueue::pop(Entry& e) {
  if (head_at_ == head_.size() && read_back_ < spilled_) {
    head_.clear();
    head_at_ = 0;
    const int64_t n = std::min<int64_t>(spilled_ - read_back_, int64_t(memory_entries_));
    std::vector<uint8_t> bytes(static_cast<size_t>(n) * kEntryBytes);
    const size_t got =
        scratch_->read_at(read_back_ * int64_t{kEntryBytes}, bytes.data(), bytes.size());
    if (got != bytes.size()) {
      // The scratch file failed: its entries are lost, the ones in memory still come.
      lost_ += spilled_ - read_back_;
      read_back_ = spilled_;
    } else {
      for (int64_t i = 0; i < n; ++i) {
        head_.push_back(decode(bytes.data() + static_cast<size_t>(i) * kEntryBytes));
      }
      read_back_ += n;
    }
  }
  if (head_at_ < head_.size()) {
    e = head_[head_at_++];
  } else if (tail_at_ < tail_.size()) {
    e = tail_[tail_at_++];
    if (tail_at_ == tail_.size()) {
      tail_.clear();
      tail_at_ = 0;
    }
  } else {
    return false;
  }
  ++popped_;
  return true;
}

}  // namespace kx
