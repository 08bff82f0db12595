// One piece of the block walk decoded apart from the others: what the walk would meet in it, in
// order, for the scan to take in later on its own thread.
//
// The walk examines every 64-byte block by itself (extract/scan.h), so a piece of the file (the
// blocks from one position to another) can be decoded without the pieces before it: a record
// that runs past the piece's end is read from the file. A piece holds its bytes as read, every
// event of its blocks in file order (a record, or a candidate given up and why; a block that
// says no data record has none) and, for each record, its field ends and the record file's line
// of it (extract/record_files.h stored_line), made here so that the cleaning and quoting happen
// on the decoding thread. The lines of the records of one output file (one field count, and
// with `by_generation` one generation) follow each other in memory, each with its CR LF, so that
// they are written from where they lie. Everything that needs the run's state (placement, sinks,
// counts, progress) is left to the scan.
//
// What the piece reads and finds lies in a PieceReading that the piece uses until the next one is
// decoded into it: once the walk has taken a piece in, only its lines are needed (until they are
// written), and the reading serves another piece meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "dbfile/layout.h"
#include "extract/decoded_record.h"
#include "extract/read_ahead.h"
#include "extract/record_decoder.h"
#include "extract/record_sink.h"
#include "extract/reporter.h"
#include "platform/file_services.h"

namespace kx {

// Which line a piece makes for each record: none, the classic line, the classic fields in UTF-8,
// or the line that the sink which makes lines writes for the record placed as stored
// (RecordSink::make_line: the CSV line).
enum class PieceLines : uint8_t { kNone, kClassic, kUtf8, kMade };

// A block of the piece that the walk must hear of.
struct PieceEvent {
  int64_t pos = 0;        // the block's first byte in the database file
  uint32_t ends = 0;      // a record: its first field end in the piece's ends
  uint32_t line = 0;      // a record: its line in its lines (`lines`)
  uint32_t line_len = 0;  // a record: the line's length (0: no line made)
  uint32_t spill = 0;     // a record: its fields in the piece's spill, kInPiece: in the bytes read
  uint32_t body_len = 0;  // a record: the bytes of its fields
  uint16_t fields = 0;    // a record: its field count
  uint16_t lines = 0;     // a record: which of the piece's runs of lines holds its line
  int8_t reason = -1;     // -1: a record; else the SkipReason of a candidate given up
  uint8_t generation = 0;

  static constexpr uint32_t kInPiece = UINT32_MAX;
  bool is_record() const { return reason < 0; }
  // A record: the bytes of its chunk, header, field table and fields.
  int64_t length() const { return kCheadSize + 2 * int64_t{fields} + body_len; }
  SkipReason skip_reason() const { return static_cast<SkipReason>(reason); }
};

// The bytes a piece read, its events and its records' field ends and fields: the memory is kept
// for the next piece decoded into it.
class PieceReading {
 public:
  PieceReading() = default;
  PieceReading(const PieceReading&) = delete;
  PieceReading& operator=(const PieceReading&) = delete;

 private:
  friend class DecodedPiece;
  std::vector<uint8_t> buf_;  // the bytes read, FilePiece::kSlack more after them
  std::vector<PieceEvent> events_;
  std::vector<uint32_t> ends_;  // the records' field ends, room for one more record after them
  std::vector<uint8_t> spill_;  // the fields of records that run past the piece, slack after each
  size_t spill_used_ = 0;
  std::vector<uint8_t> scratch_;  // a cleaned field on its way to UTF-8
  std::vector<uint8_t> made_;     // a line on its way from the sink that makes it
  RecordBuffers buffers_;
};

class DecodedPiece {
 public:
  DecodedPiece() = default;
  DecodedPiece(const DecodedPiece&) = delete;
  DecodedPiece& operator=(const DecodedPiece&) = delete;

  // Decodes the blocks from `start` (on the walk's grid) that lie below start + `bytes` and below
  // the file's `length` into `reading` and the piece's lines, replacing what both held; the memory
  // is kept for the next piece. Everything but the lines is valid while `reading` is not decoded
  // into again. With PieceLines::kMade, `maker` makes the lines. Throws std::bad_alloc when memory
  // runs out.
  void decode(PieceReading& reading, InputFile& file, int64_t length, int64_t start, size_t bytes,
              PieceLines lines, bool by_generation = false, const RecordSink* maker = nullptr);

  // The first block's position and the position after the last block.
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }
  size_t event_count() const { return r_->events_.size(); }
  const PieceEvent& event(size_t i) const { return r_->events_[i]; }
  // The events from `i` on, to the end of the piece.
  std::span<const PieceEvent> events_from(size_t i) const {
    return std::span<const PieceEvent>(r_->events_).subspan(i);
  }
  // The lines of the records of events `first` to `last`, which share their run of lines, from
  // the first one's to the end of the last one's CR LF.
  std::span<const uint8_t> lines_of(const PieceEvent& first, const PieceEvent& last) const {
    return {lines_[first.lines].bytes.data() + first.line,
            last.line + last.line_len + 2 - first.line};
  }
  // The piece's bytes as read, over `file` of `length` bytes for those past them: valid until
  // the piece is decoded again.
  FilePiece bytes(InputFile& file, int64_t length) const {
    FilePiece p(file, length);
    p.hold(start_, r_->buf_.data(), static_cast<size_t>(end_ - start_));
    return p;
  }
  // The chunk header (14 bytes) of the block of event `i`.
  const uint8_t* header(size_t i) const { return r_->buf_.data() + (r_->events_[i].pos - start_); }
  // The record of event `i` (a record), with its line when one was made: a view of the piece,
  // valid until it is decoded again.
  DecodedRecord record(size_t i) const;
  // Asks for the memory of the events and lines some way after event `i` to be brought into
  // this core's cache: a piece is made on another core, and the thread taking it in would
  // otherwise wait for every line of it in turn.
  void prefetch_after(size_t i) const {
    constexpr size_t kEventsAhead = 16, kLinesAhead = 8;
    const std::vector<PieceEvent>& events = r_->events_;
    if (i + kEventsAhead < events.size()) __builtin_prefetch(&events[i + kEventsAhead]);
    if (i + kLinesAhead < events.size()) {
      const PieceEvent& e = events[i + kLinesAhead];
      if (e.line_len > 0) __builtin_prefetch(lines_[e.lines].bytes.data() + e.line);
    }
  }

 private:
  int64_t start_ = 0, end_ = 0;
  PieceReading* r_ = nullptr;  // what the last decode read and found
  // Bytes that a resize leaves as they were (the new ones unset): lines are written before they
  // are read, and zeroing a run of them first would cost as much again.
  class LineBytes {
   public:
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    void resize(size_t n) {
      auto more = std::make_unique_for_overwrite<uint8_t[]>(n);
      if (size_ > 0) std::memcpy(more.get(), bytes_.get(), std::min(n, size_));
      bytes_ = std::move(more);
      size_ = n;
    }

   private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
  };
  // The lines of one output file's records.
  struct Lines {
    uint32_t key = 0;  // generation (by generation) << 16 | field count
    LineBytes bytes;
    size_t used = 0;
  };
  Lines& lines_for(uint32_t key);
  std::vector<Lines> lines_;
  size_t last_lines_ = 0;
};

}  // namespace kx
