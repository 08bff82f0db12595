// Waiting records: each laid out as a fixed head, its field ends and its bytes.
#include "extract/waiting_records.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

// The head of a waiting record; this process alone reads it back, in its own byte order.
struct Head {
  int64_t offset;
  int64_t length;
  uint32_t fields;
  uint32_t body;
  uint8_t generation;
  uint8_t reread;  // 1: the bytes are not laid out but read again from the database
  uint8_t pad[6];
};
static_assert(sizeof(Head) == 32);

size_t laid_out_size(const Head& h) {
  return sizeof(Head) + 4 * size_t{h.fields} + (h.reread ? 0 : h.body);
}

using Take = std::function<bool(const DecodedRecord&, const WaitingRecords::Unread*)>;

// A record laid out again for `take`, its bytes followed by the slack a record promises; one
// that waited as its place is read again from the database when `read` says so, else handed
// over without its bytes.
bool hand_back(const Head& h, const uint8_t* rest, const WaitingRecords& from, bool read,
               std::vector<uint8_t>& body, std::vector<uint32_t>& ends, const Take& take) {
  ends.resize(h.fields);
  std::memcpy(ends.data(), rest, 4 * size_t{h.fields});
  DecodedRecord r;
  r.offset = h.offset;
  r.length = h.length;
  r.generation = h.generation;
  r.ends = ends;
  const WaitingRecords::Unread unread{h.offset + h.length - h.body, h.body};
  if (h.reread && !read) return take(r, &unread);
  if (h.reread) {
    body.resize(h.body + DecodedRecord::kSlack);
    from.read_again(unread.at, body.data(), h.body);
  } else {
    body.assign(rest + 4 * size_t{h.fields}, rest + 4 * size_t{h.fields} + h.body);
    body.resize(h.body + DecodedRecord::kSlack);
  }
  r.body = {body.data(), h.body};
  return take(r, nullptr);
}

}  // namespace

bool WaitingRecords::add(const DecodedRecord& record) {
  Head h{};
  h.offset = record.offset;
  h.length = record.length;
  h.fields = static_cast<uint32_t>(record.field_count());
  h.body = static_cast<uint32_t>(record.body.size());
  h.generation = record.generation;
  h.reread = source_ != nullptr && h.body >= kRereadBytes &&
             record.length >= static_cast<int64_t>(h.body) && record.offset >= 0;
  const size_t need = laid_out_size(h);
  if (memory_.size() + need > memory_bytes_ && !memory_.empty() && !spill()) return false;
  // The whole bound at once (its pages are taken only as they are written): the records already
  // there are never moved as it fills.
  memory_.reserve(std::min(memory_bytes_, kReservedMemory));
  const size_t at = memory_.extend(need);
  uint8_t* out = memory_.data() + at;
  std::memcpy(out, &h, sizeof h);
  std::memcpy(out + sizeof h, record.ends.data(), 4 * size_t{h.fields});
  if (h.body > 0 && !h.reread) {
    std::memcpy(out + sizeof h + 4 * size_t{h.fields}, record.body.data(), h.body);
  }
  ++count_;
  return true;
}

bool WaitingRecords::spill() {
  if (scratch_failed_) return false;
  if (!scratch_) scratch_ = files_.scratch();
  if (!scratch_ || !scratch_->write(memory_.data(), memory_.size())) {
    // What the file holds past `spilled_` is not to be trusted; the memory keeps its records.
    scratch_failed_ = true;
    return false;
  }
  spilled_ += static_cast<int64_t>(memory_.size());
  memory_.clear();
  return true;
}

bool WaitingRecords::drain(const std::function<bool(const DecodedRecord&)>& take) {
  return drain(take, {});
}

bool WaitingRecords::drain_unread(const Take& take) {
  return drain({}, take);
}

bool WaitingRecords::drain(const std::function<bool(const DecodedRecord&)>& read_take,
                           const Take& unread_take) {
  // With `read_take` every record comes with its bytes.
  const bool read = static_cast<bool>(read_take);
  const Take take = read ? Take([&](const DecodedRecord& r, const Unread*) { return read_take(r); })
                         : unread_take;
  std::vector<uint8_t> body;
  std::vector<uint32_t> ends;
  std::vector<uint8_t> chunk;  // bytes of the scratch file read ahead, from chunk_pos
  int64_t chunk_pos = 0;
  size_t have = 0, next = 0;  // bytes in chunk, and where the next record starts there
  // Makes the `n` bytes from `next` be in chunk, reading the scratch file a chunk at a time;
  // false when it gave back fewer bytes than it took.
  auto need = [&](size_t n) {
    if (have - next >= n) return true;
    if (chunk_pos + static_cast<int64_t>(next + n) > spilled_) return false;
    if (have > next) std::memmove(chunk.data(), chunk.data() + next, have - next);
    chunk_pos += static_cast<int64_t>(next);
    have -= next;
    next = 0;
    if (chunk.size() < std::max(n, read_chunk_)) chunk.resize(std::max(n, read_chunk_));
    const size_t get =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size() - have),
                                              spilled_ - chunk_pos - static_cast<int64_t>(have)));
    if (scratch_->read_at(chunk_pos + static_cast<int64_t>(have), chunk.data() + have, get) !=
        get) {
      return false;
    }
    have += get;
    return have - next >= n;
  };
  bool taken = true;     // every sink took every record so far
  bool readable = true;  // the scratch file gave back what it took
  int64_t handed = 0;
  while (taken && chunk_pos + static_cast<int64_t>(next) < spilled_) {
    Head h{};
    if (!need(sizeof h)) {
      readable = false;
      break;
    }
    std::memcpy(&h, chunk.data() + next, sizeof h);
    const size_t size = laid_out_size(h);
    if (!need(size)) {
      readable = false;
      break;
    }
    ++handed;
    taken = hand_back(h, chunk.data() + next + sizeof h, *this, read, body, ends, take);
    next += size;
  }
  // The records still in memory come back even when the scratch file failed.
  for (size_t at = 0; taken && at < memory_.size();) {
    Head h{};
    std::memcpy(&h, memory_.data() + at, sizeof h);
    ++handed;
    taken = hand_back(h, memory_.data() + at + sizeof h, *this, read, body, ends, take);
    at += laid_out_size(h);
  }
  lost_ += count_ - handed;
  memory_.clear();
  scratch_.reset();
  scratch_failed_ = false;
  spilled_ = 0;
  count_ = 0;
  return taken && readable;
}

}  // namespace kx
