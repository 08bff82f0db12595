// The repair's queue of skipped candidates: memory up to a bound, then a scratch file.
#include "extract/repair_queue.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

// A block of 3 entries with 100 span bytes takes 16 + 3 * 16 + 100 = 164 bytes.
constexpr size_t kBlockHead = 16;
constexpr size_t kEntryBytes = 16;

void put_u64(uint8_t* out, uint64_t v) {
  std::memcpy(out, &v, sizeof v);
}
uint64_t get_u64(const uint8_t* in) {
  uint64_t v = 0;
  std::memcpy(&v, in, sizeof v);
  return v;
}

}  // namespace

void RepairQueue::Run::compact() {
  // Waits until at least half the entries are taken, so the moving costs little per entry: with 10
  // held, 4 taken stay and 5 are dropped.
  if (next == 0 || 2 * next < held.size()) return;
  // With every entry taken there is no next one to give a start, so all the bytes go.
  const size_t from = next < held.size() ? held[next].at : bytes.size();
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(next));
  for (Held& h : held) h.at -= from;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(from));
  next = 0;
}

bool RepairQueue::push(const Entry& e, std::span<const uint8_t> bytes) {
  tail_.compact();
  // An empty tail takes a span of any size, so one larger than memory_bytes_ can still be queued.
  const bool full = tail_.live() >= memory_entries_ ||
                    (tail_.live() > 0 && tail_.live_bytes() + bytes.size() > memory_bytes_);
  // Comes before any entry is added or counted, so a refused push loses nothing.
  if (full && !spill()) return false;
  largest_ = std::max(largest_, bytes.size());
  // Must precede the insert below: the size of bytes is still where this span will start.
  tail_.held.push_back({e, static_cast<uint32_t>(bytes.size()), tail_.bytes.size()});
  tail_.bytes.insert(tail_.bytes.end(), bytes.begin(), bytes.end());
  ++pushed_;
  return true;
}

// The file holds, in order, the entries after head_ and before tail_: appending tail_ keeps the
// order whenever it happens.
bool RepairQueue::spill() {
  // One failed write ends spilling for good; later pushes succeed only while the tail has room.
  if (scratch_failed_) return false;
  if (!scratch_) scratch_ = files_.scratch();
  const size_t n = tail_.live();
  const size_t spans = tail_.live_bytes();
  // Zero-filled, which leaves bytes 9 to 11 of each entry as zeros.
  std::vector<uint8_t> block(kBlockHead + n * kEntryBytes + spans, 0);
  put_u64(block.data(), n);
  put_u64(block.data() + 8, spans);
  for (size_t i = 0; i < n; ++i) {
    const Held& h = tail_.held[tail_.next + i];
    uint8_t* out = block.data() + kBlockHead + i * kEntryBytes;
    std::memcpy(out, &h.entry.offset, sizeof h.entry.offset);
    out[8] = static_cast<uint8_t>(h.entry.reason);
    std::memcpy(out + 12, &h.size, sizeof h.size);
  }
  if (spans > 0) {
    std::memcpy(block.data() + kBlockHead + n * kEntryBytes,
                tail_.bytes.data() + tail_.held[tail_.next].at, spans);
  }
  if (!scratch_ || !scratch_->write(block.data(), block.size())) {
    // What the file holds past spilled_ is not to be trusted; the memory keeps its entries.
    scratch_failed_ = true;
    return false;
  }
  // Counted only once the whole block is written, so read_back() does not go looking for a partial
  // one.
  spilled_ += static_cast<int64_t>(n);
  tail_.clear();
  return true;
}

// The next block of the scratch file into head_; false when the file did not give it back whole
// (every entry it still held is lost).
bool RepairQueue::read_back() {
  head_.clear();
  uint8_t head[kBlockHead];
  const auto lose = [&] {
    // With 10 spilled and 4 read back, 6 are counted as lost and size() drops by 6.
    lost_ += spilled_ - read_back_;
    read_back_ = spilled_;
    return false;
  };
  if (scratch_->read_at(read_at_, head, kBlockHead) != kBlockHead) return lose();
  const uint64_t n = get_u64(head), spans = get_u64(head + 8);
  // Checked before the counts size any vector; spill() writes no block beyond these bounds, given
  // what push() lets the tail hold.
  if (n == 0 || n > static_cast<uint64_t>(spilled_ - read_back_) || n > memory_entries_ ||
      spans > memory_bytes_ + largest_) {
    return lose();
  }
  std::vector<uint8_t> entries(static_cast<size_t>(n) * kEntryBytes);
  head_.bytes.resize(static_cast<size_t>(spans));
  const int64_t at = read_at_ + static_cast<int64_t>(kBlockHead);
  if (scratch_->read_at(at, entries.data(), entries.size()) != entries.size() ||
      (spans > 0 && scratch_->read_at(at + static_cast<int64_t>(entries.size()), head_.bytes.data(),
                                      head_.bytes.size()) != spans)) {
    head_.clear();
    return lose();
  }
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* in = entries.data() + i * kEntryBytes;
    Held h{};
    std::memcpy(&h.entry.offset, in, sizeof h.entry.offset);
    h.entry.reason = static_cast<SkipReason>(std::min<int>(in[8], kSkipReasonCount - 1));
    std::memcpy(&h.size, in + 12, sizeof h.size);
    // Compared with what is left: at 80 of 100 bytes, a size of 30 is refused.
    if (h.size > spans - from) {
      head_.clear();
      return lose();
    }
    // Starts are not stored but summed from the sizes: 5, 7, 4 give 0, 5, 12.
    h.at = from;
    from += h.size;
    head_.held.push_back(h);
  }
  read_at_ = at + static_cast<int64_t>(entries.size() + spans);
  read_back_ += static_cast<int64_t>(n);
  return true;
}

bool RepairQueue::pop(Entry& e, std::span<const uint8_t>& bytes) {
  // Only when head_ is used up, since read_back() clears it. After a loss the pop goes on with
  // tail_.
  if (head_.live() == 0 && read_back_ < spilled_) read_back();
  Run* from = head_.live() > 0 ? &head_ : tail_.live() > 0 ? &tail_ : nullptr;
  if (from == nullptr) return false;
  // Only marks the entry as taken; its bytes stay in the run, because the span handed out points
  // into them.
  const Held& h = from->held[from->next++];
  e = h.entry;
  bytes = {from->bytes.data() + h.at, h.size};
  ++popped_;
  return true;
}

}  // namespace kx
