// One piece of the block walk decoded: its events, its records' field ends and their lines.
#include "extract/decoded_piece.h"

#include <algorithm>
#include <cstring>

#include "dbfile/layout.h"
#include "extract/classic_line.h"
#include "extract/record_files.h"

namespace kx {

namespace {

template <class Buffer>
[[gnu::noinline]] void grow(Buffer& buf, size_t need) {
  buf.resize(std::max(need, 2 * buf.size()));
}

// Makes room for `more` bytes after the `used` ones, keeping them; the buffer only grows.
template <class Buffer>
inline uint8_t* room_for(Buffer& buf, size_t used, size_t more) {
  if (buf.size() < used + more) [[unlikely]]
    grow(buf, used + more);
  return buf.data() + used;
}

}  // namespace

DecodedPiece::Lines& DecodedPiece::lines_for(uint32_t key) {
  if (last_lines_ < lines_.size() && lines_[last_lines_].key == key) return lines_[last_lines_];
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].key == key) {
      last_lines_ = i;
      return lines_[i];
    }
  }
  last_lines_ = lines_.size();
  Lines& made = lines_.emplace_back();
  made.key = key;
  return made;
}

void DecodedPiece::decode(PieceReading& reading, InputFile& file, int64_t length, int64_t start,
                          size_t bytes, PieceLines lines, bool by_generation,
                          const RecordSink* maker) {
  r_ = &reading;
  std::vector<uint8_t>& buf = reading.buf_;
  std::vector<PieceEvent>& events = reading.events_;
  std::vector<uint32_t>& ends = reading.ends_;
  std::vector<uint8_t>& spill = reading.spill_;
  size_t& spill_used = reading.spill_used_;
  std::vector<uint8_t>& scratch = reading.scratch_;
  RecordBuffers& buffers = reading.buffers_;
  start_ = start;
  const size_t want = static_cast<size_t>(std::clamp<int64_t>(length - start, 0, bytes));
  end_ = start + static_cast<int64_t>(want);
  events.clear();
  size_t ends_used = 0;
  spill_used = 0;
  // The runs of lines the last piece did not use go (memory stays with the files in use).
  std::erase_if(lines_, [](const Lines& l) { return l.used == 0; });
  for (Lines& l : lines_) l.used = 0;
  last_lines_ = 0;
  if (buf.size() < want + FilePiece::kSlack) buf.resize(want + FilePiece::kSlack);
  FilePiece piece(file, length);
  piece.load(start, buf.data(), want);
  const bool utf8 = lines == PieceLines::kUtf8;
  if (utf8 && scratch.empty()) scratch.resize(kMaxFieldLength);
  // Room for the field ends of one more record, whatever its field count.
  constexpr size_t kEndsRoom = kMaxItems + RecordBuffers::kLanes;
  // The blocks as the walk takes them: one that says no data record is passed over without an
  // event. First the blocks whose header lies whole in the piece, then the last one, whose header
  // may be cut short by the end of the file: no record.
  const size_t whole = want >= kCheadSize ? want - kCheadSize + 1 : 0;
  size_t off = 0;
  for (; off < whole; off += kBlockSize) {
    const uint8_t* head = buf.data() + off;
    if (head[10] != kDataRecord) continue;
    PieceEvent& e = events.emplace_back();
    e.pos = start + static_cast<int64_t>(off);
    const std::span<const uint8_t> chead{head, static_cast<size_t>(kCheadSize)};
    if (!plausible_record_header(chead)) {
      e.reason = static_cast<int8_t>(SkipReason::kImplausibleHeader);
      continue;
    }
    if (ends.size() < ends_used + kEndsRoom) [[unlikely]] {
      // Room for a good many records more; the memory past it is reserved, not yet touched.
      const size_t more = ends_used + 2 * kEndsRoom;
      if (ends.capacity() < more) ends.reserve(std::max(more, 2 * ends.capacity()));
      ends.resize(more);
    }
    DecodedRecord r;
    SkipReason no;
    if (!decode_record(piece, chead, e.pos, buffers, ends.data() + ends_used, r, no)) {
      e.reason = static_cast<int8_t>(no);
      continue;
    }
    e.generation = r.generation;
    e.fields = static_cast<uint16_t>(r.field_count());
    e.body_len = static_cast<uint32_t>(r.body.size());
    e.ends = static_cast<uint32_t>(ends_used);
    ends_used += r.field_count();
    if (r.body.data() != buffers.body.data()) {
      e.spill = PieceEvent::kInPiece;
    } else {
      // Read from the file past the piece: kept here, with the slack a line's making reads.
      uint8_t* to = room_for(spill, spill_used, r.body.size() + DecodedRecord::kSlack);
      std::memcpy(to, r.body.data(), r.body.size());
      e.spill = static_cast<uint32_t>(spill_used);
      spill_used += r.body.size() + DecodedRecord::kSlack;
      r.body = {to, r.body.size()};
    }
    if (lines == PieceLines::kNone) continue;
    const uint32_t key = (by_generation ? uint32_t{r.generation} << 16 : 0u) | e.fields;
    Lines& to = last_lines_ < lines_.size() && lines_[last_lines_].key == key ? lines_[last_lines_]
                                                                              : lines_for(key);
    e.lines = static_cast<uint16_t>(&to - lines_.data());
    e.line = static_cast<uint32_t>(to.used);
    if (lines == PieceLines::kMade) {
      std::vector<uint8_t>& made = reading.made_;
      made.clear();
      maker->make_line({.stored = r, .how = Placement::kAsStored, .shape = r.field_count()}, made);
      uint8_t* line = room_for(to.bytes, to.used, made.size() + 2);
      if (!made.empty()) std::memcpy(line, made.data(), made.size());
      std::memcpy(line + made.size(), "\r\n", 2);
      e.line_len = static_cast<uint32_t>(made.size());
      to.used += made.size() + 2;
      continue;
    }
    // The classic line is made here, inline; the UTF-8 one by the record files' maker.
    const size_t room = utf8 ? stored_line_room(r, true) : classic_line_room(r);
    uint8_t* line = room_for(to.bytes, to.used, room + 2);
    e.line_len = static_cast<uint32_t>(utf8 ? stored_line(r, true, line, scratch.data())
                                            : classic_line_words(r, line));
    std::memcpy(line + e.line_len, "\r\n", 2);
    to.used += e.line_len + 2;
  }
  if (off < want && want - off > 10 && buf[off + 10] == kDataRecord) {
    PieceEvent& e = events.emplace_back();
    e.pos = start + static_cast<int64_t>(off);
    e.reason = static_cast<int8_t>(SkipReason::kImplausibleHeader);
  }
}

DecodedRecord DecodedPiece::record(size_t i) const {
  const PieceEvent& e = r_->events_[i];
  DecodedRecord r;
  r.offset = e.pos;
  r.generation = e.generation;
  r.ends = {r_->ends_.data() + e.ends, e.fields};
  const size_t body_len = e.body_len;
  const int64_t body_pos = e.pos + kCheadSize + 2 * int64_t{e.fields};
  const uint8_t* body = e.spill == PieceEvent::kInPiece ? r_->buf_.data() + (body_pos - start_)
                                                        : r_->spill_.data() + e.spill;
  r.body = {body, body_len};
  r.length = e.length();
  if (e.line_len > 0) r.line = {lines_[e.lines].bytes.data() + e.line, e.line_len};
  return r;
}

}  // namespace kx
