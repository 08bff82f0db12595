// The decoding threads of the record scan: pieces of the file decoded on several threads at
// once, handed to the scan strictly in file order.
//
// The blocks from the first data block to the end of the file are cut into pieces of `piece`
// bytes on the walk's grid. Each thread takes the next piece not yet taken and decodes it
// (extract/decoded_piece.h); the scan takes the pieces with next(), in order, replays what they
// hold on its own thread and gives each back when the writes of its lines are done. Lines for
// each thread and for each piece the scan may hold; the rest of a piece (its bytes, events and
// field ends: a PieceReading) only until the scan takes the next one, so readings for each thread,
// the piece the scan takes in and kDecodedAhead more decoded ahead. Memory stays flat in the
// file's size, as a thread waits while the piece it would take next would need lines or a reading
// not free yet. A piece no thread has taken yet when the scan asks for it (none could start, or
// every one is busy or not yet woken) is decoded on the scan's own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "extract/decoded_piece.h"
#include "platform/file_services.h"

namespace kx {

class PieceDecoders {
 public:
  // More decoding threads do not pay: the scan's thread, taking the pieces in, sets the pace.
  static constexpr int kMaxThreads = 4;
  // Readings beyond one per thread and the scan's: how far the threads may decode ahead of the
  // scan. A thread the host sets aside for a while holds up the scan at its piece; the others
  // meanwhile decode this many pieces past it, which the scan then takes in at its own (faster)
  // pace. Each costs a piece's bytes and events (about 0.8 MiB for 512 KiB pieces).
  static constexpr int kDecodedAhead = 3;

  // Starts `threads` threads, at most kMaxThreads (fewer when the host gives fewer; see running()),
  // over the blocks from `first` to `length`, for a scan that holds at most `held` pieces (at
  // least 2). At most `threads` + `held` pieces are decoded or held at once. The file must serve
  // positioned reads from several threads. With no thread running (`threads` 0, or none could
  // start) next() decodes the piece it hands over. With PieceLines::kMade, `maker` makes the
  // lines, on the decoding threads.
  PieceDecoders(InputFile& file, int64_t length, int64_t first, size_t piece, int threads,
                PieceLines lines, bool by_generation = false, int held = 2,
                const RecordSink* maker = nullptr);
  // Stops the threads (each after the piece it is decoding).
  ~PieceDecoders();
  PieceDecoders(const PieceDecoders&) = delete;
  PieceDecoders& operator=(const PieceDecoders&) = delete;

  // The threads that run (0: none, the pieces are decoded in next()).
  size_t running() const { return threads_.size(); }

  // The next piece in file order, once it is decoded; nullptr after the last one. Throws
  // std::bad_alloc when memory ran out decoding it. At most `held` pieces are held: give_back()
  // before taking one more. Of the pieces held before, only the lines stay valid.
  const DecodedPiece* next();
  // The oldest piece held is done with: what it held is gone.
  void give_back();
  // Stops the threads; next() must not be called after. The pieces stay until the object goes.
  void stop();

  // Seconds the threads spent decoding, all together.
  double busy_seconds() const;

 private:
  struct Slot {
    DecodedPiece piece;   // over the reading of the piece decoded into it
    int64_t holds = -1;   // the index of the piece decoded into it, -1: none yet
    bool failed = false;  // memory ran out decoding it
  };

  void work();  // a decoding thread
  // Piece `index` has lines and a reading free to be decoded into; mutex_ is held.
  bool has_room(int64_t index) const;
  // Decodes piece `index` into `slot` and marks it decoded; mutex_ is not held.
  void decode(Slot& slot, int64_t index);

  InputFile& file_;
  int64_t length_, first_;
  size_t piece_;
  PieceLines lines_;
  const RecordSink* maker_;  // with PieceLines::kMade
  bool by_generation_;
  int64_t count_;  // pieces in all
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<PieceReading>> readings_;  // piece i reads into i % readings

  // Under mutex_: the next piece to take, the pieces the scan gave back or took in, the slots'
  // holds and failed, stop_ and busy_ns_.
  int64_t next_take_ = 0;
  int64_t given_back_ = 0;
  int64_t read_free_ = 0;  // the pieces before it were taken in: their readings are free
  int64_t next_out_ = 0;   // the scan's alone: the next piece it takes
  bool stop_ = false;
  int64_t busy_ns_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable room_;   // the threads wait here for a slot
  std::condition_variable ready_;  // the scan waits here for its next piece
  std::vector<std::thread> threads_;
};

}  // namespace kx
