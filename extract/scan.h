// The record scan: the 64-byte block walk from byte 3584 to the end, as a steppable object.
//
// Salvage policy: no index or directory of the file is trusted. Every block whose 14 header bytes
// lie inside the file and pass the plausibility limits (ctype 1, crn 15..1,999,999, bdsz and
// allsz below 64,000, offset below 4,000) is decoded as a data record; everything else is skipped
// and counted. The file is read in large sequential pieces; headers are examined in memory.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "extract/empty_runs.h"
#include "extract/output_files.h"
#include "extract/piece_decoders.h"
#include "extract/placement.h"
#include "extract/read_ahead.h"
#include "extract/record_decoder.h"
#include "extract/record_files.h"
#include "extract/repair_pass.h"
#include "extract/run.h"
#include "extract/sink_set.h"

namespace kx {

inline constexpr int64_t kFirstDataBlock = 3584;

// The progress value of the block at `pos`: the ratio pos / length taken in double and rounded
// to float, then, from 0.01 on, 100 times that in float. 0 for an empty file.
float block_percent(int64_t pos, int64_t length);

// After a Ctrl-Break during `step` (the flag cleared, what the listeners show current): true
// when the walk stops there, for a held SIGTERM or SIGHUP or because the user chose to quit when
// run.prompter asked; without a prompter the walk goes on.
bool break_stops(Run& run, Step step);

// Where the time of a scan went, in seconds: the walk (every step and the finish, on the
// caller's thread), the copying of the database into pieces (on the walk's thread), the writing
// of the record files (on a thread of its own with several threads), and the decoding: the
// walk's time less its reading and its writing or its waiting for the writing thread. From the
// first candidate on the blocks are decoded by pieces: `decode` is the pieces' decoding (their
// reading included), divided among the decoding threads when there are any, `read` the walk's
// own reading up to the first candidate, and `pieces` the time the walk's thread spent taking
// the pieces in (placing, the sinks, the events) and walking up to the first candidate, waits
// for the pieces (or their decoding on its own thread) aside. Up to the first candidate, threads
// may look ahead for runs of empty blocks: `empty_ahead` is their time divided among them. The
// largest of read, decode, pieces, write and empty_ahead is the stage that sets the pace.
struct StageTimes {
  double walk = 0, read = 0, decode = 0, write = 0;
  double waited_for_write = 0;
  double pieces = 0;
  int decoding_threads = 0;
  double empty_ahead = 0;
  int empty_threads = 0;
};

class Scan {
 public:
  enum class State { kReady, kWalking, kEnded, kFailed, kCancelled };

  // The run must have its buffers reserved, in_file open and file_length set. Every record
  // goes to the record files and, when given, to the sinks of `sinks` (opened already).
  explicit Scan(Run& run, size_t piece_bytes = ReadAhead::kDefaultPiece,
                size_t max_open = OutputFiles::kMaxOpenFromLimit,
                size_t flush_bytes = OutputFiles::kDefaultFlushBytes);
  Scan(Run& run, SinkSet& sinks, size_t piece_bytes = ReadAhead::kDefaultPiece);
  ~Scan();
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  // Arms Ctrl-Break and reports the scan started (the full screen draws its progress screen).
  void prepare();
  // Examines up to `blocks` blocks. The blocks from the first candidate on are decoded by pieces
  // (extract/piece_decoders.h), with more than one thread (run.out.threads) ahead on threads of
  // their own, and taken in here in file order: every event, count, line and figure is what one
  // block after the other gives. Up to that candidate the walk reads the file itself, so that a
  // file of empty blocks costs no more than on one thread (no thread is started for it). True while
  // the walk goes on; false once it has ended (end of file, an output failure, or a confirmed
  // Ctrl-Break). Reports scan_progress when the figure or the bar changes, and once at the end of
  // every call while the walk goes on; record_written and candidate_skipped for every candidate;
  // output_failed when a file cannot be written.
  // With candidates kept for the repair (extract/repair_pass.h), a walk that reaches the end of
  // the file places the records that waited and shows the figure and the bar at 100; the calls
  // after it repair up to blocks / kBlocksPerRepair candidates each (at least one), reporting
  // repair_progress, and a Ctrl-Break between two is taken as in the walk. True until that is
  // done too.
  bool step(int64_t blocks);
  static constexpr int64_t kBlocksPerRepair = 16;
  // After the walk: places the records that waited, writes and closes the output files and
  // reports how the scan ended: kDone
  // when the walk reached the end of the file (the full screen then shows the closing line, 100 %
  // and the success signal unless an earlier output failed in this run, flag -1), kCancelled
  // after a confirmed Ctrl-Break or a signal, kOutputFailed when an output failed.
  void finish();
  // Writes every gathered line now (before a key wait, or when the process is told to end).
  // False when a write failed.
  bool flush();
  // The walk cannot go on (memory ran out): it ends as failed; finish() still writes every line
  // gathered and closes the files.
  void abandon();

  State state() const { return state_; }
  bool cancelled() const { return state_ == State::kCancelled; }
  bool failed() const { return state_ == State::kFailed; }
  int64_t current_pos() const { return current_pos_; }
  int64_t file_length() const { return src_.length(); }
  // The progress value of the block at current_pos (block_percent), or 100 once the closing line
  // was shown.
  float percent() const;
  const RecordStats& stats() const { return stats_; }
  const OutputFiles& outputs() const { return files_; }
  StageTimes stage_times() const;
  // The placement: the table's shape, the census and what the realignment did.
  const Placer& placement() const { return placer_; }

 private:
  void progress();
  // progress() at the block at `pos`, `due` then the next block it is due at; false when the
  // walk ended there (a write failed).
  bool progress_at(int64_t pos, int64_t& due);
  // The walk over `blocks` blocks on this thread up to the first candidate, then over the pieces;
  // each returns the blocks it left to the other (0 when it took them all or the walk ended).
  // walk_blocks starts the pieces at the first candidate; with decoding threads, walk_pieces
  // stops them after kEmptyPiecesToLeave pieces in a row without a candidate, and the walk goes
  // on by itself from the next piece, the empty runs looked for ahead.
  int64_t walk_blocks(int64_t blocks, int64_t& examined, int64_t& rejected, int64_t& bad_headers);
  int64_t walk_pieces(int64_t blocks, int64_t& examined, int64_t& rejected, int64_t& bad_headers);
  static constexpr int kEmptyPiecesToLeave = 16;
  // The decoding threads go, with the pieces held (once their lines are written).
  void leave_pieces();
  // After piece_ was left: the pieces held whose lines are written are given back, and the oldest
  // once the walk holds as many as it may.
  void release_pieces();
  // Starts the decoding of the blocks from `first` on by pieces: on threads of their own with
  // several threads (if any can be had), else on this one as they are taken.
  void start_decoders(int64_t first);
  // Starts the threads that look for runs of empty blocks ahead of the walk from `first` on
  // (once; with several threads, until the decoding threads start).
  void start_empty_ahead(int64_t first);
  // The blocks from `pos` to `to`, which say no data record, taken as the walk takes such blocks
  // (counted as examined and rejected, no event), up to `blocks` of them or to the block where
  // the progress is due, which is evaluated; `pos` moves past them. False when the walk ended
  // there.
  bool take_empty_run(int64_t& pos, int64_t to, int64_t& blocks, int64_t& due, int64_t& examined,
                      int64_t& rejected);
  // At the record event at `pos` in walk_pieces: that record and the ones after it that go the
  // same way placed as one run (Placer::place_run), the blocks to the last one walked (`pos`
  // then is its position). False when the sink failed (the walk ends there, as at that record).
  bool take_run(int64_t& pos, int64_t due, int64_t& blocks, int64_t& examined, int64_t& rejected);
  // The decoding threads (and those looking for empty runs) are stopped (the walk has ended, or
  // the decoding begins); the pieces stay with the scan.
  void stop_decoders();
  // After a block that gave no candidate: the header buffer holds no header.
  void clear_c_header();
  // The header of the last candidate taken in from a piece into the header buffer.
  void take_header();
  // An output file could not be opened or written: the other files are written, then the
  // failure is reported and the walk ends.
  void output_failed();
  void show_failure();
  void account_lost();
  // The break flag was seen: gathered lines are written and the prompter asked (no prompter: go
  // on). False when the user chose to quit (or a write failed on the way).
  bool handle_break();
  // A candidate given up at `pos`: counted with its reason by the caller, reported here; `file`
  // holds the piece of the walk around it, for the repair to keep its bytes.
  void skipped(int64_t pos, SkipReason reason, const FilePiece& file);
  // The waiting records' lines are gathered this many times the scan's flush size per write.
  static constexpr size_t kEndFlushFactor = 16;
  // Once: the records that waited are placed (a sink that fails ends the scan as failed).
  void place_waiting();
  // The walk reached the end of the file: true when candidates wait for the repair, which then
  // begins (the records that waited placed first).
  bool start_repairs();
  bool repair_step(int64_t blocks);

  Run& run_;
  ReadAhead src_;
  OutputFiles files_;
  RecordStats stats_;
  RecordFileSink record_files_;
  Placer placer_;
  RepairPass repairs_;  // after placer_, which it hands the repaired records to
  // With several threads, threads work ahead of the walk: looking for empty runs up to the first
  // candidate, decoding from there on.
  bool threads_ahead_ = false;
  // From the first candidate to finish(): the decoding of the pieces, the piece being taken in
  // and its next event.
  bool runs_ = false;  // the pieces' records placed in runs (take_run)
  size_t piece_bytes_;
  std::unique_ptr<PieceDecoders> decoders_;
  std::unique_ptr<EmptyRuns> empty_ahead_;  // up to the first candidate
  bool empty_ahead_tried_ = false;
  int empty_threads_ = 0;
  double empty_seconds_ = 0;  // what the looking threads stopped so far spent
  const DecodedPiece* piece_ = nullptr;
  size_t next_event_ = 0;
  // The pieces left and not given back yet, oldest first: the writes that hold their lines
  // (OutputFiles::handed after each was left).
  std::deque<uint64_t> held_marks_;
  // The pieces the walk may hold at once, piece_ included: with the writing thread enough for the
  // writes of a few to wait while the next is taken in, so that neither waits for the other; on
  // one thread the piece taken in and the one before it.
  int held_pieces_ = 2;
  static constexpr int kHeldWhileWriting = 7;
  static constexpr size_t kNoHeader = SIZE_MAX;
  size_t header_event_ = kNoHeader;  // the event of the piece whose header is the walk's
  double pieces_waited_ = 0;         // seconds the walk waited for the next piece
  int decoding_threads_ = 0;
  bool decoded_ = false;        // the pieces were decoded (their memory goes at finish())
  double decoded_seconds_ = 0;  // the decoding's time, kept when the pieces go
  int empty_pieces_ = 0;        // pieces in a row taken in without a candidate
  State state_ = State::kReady;
  int64_t current_pos_ = kFirstDataBlock;
  float percent_ = 0.0f;
  bool closed_ = false;       // the walk ended complete: the figure is 100
  int64_t lost_counted_ = 0;  // lost lines already taken off num_data_recs
  int64_t progress_due_ = 0;  // the next block whose progress is evaluated
  int shown_piece_ = -1;      // where percent lies among the half percents (progress), -1: none
  int shown_cells_ = -1;      // full cells of the bar drawn, -1: none
  bool c_header_dirty_ = false;
  int64_t walk_ns_ = 0;         // in step() and finish()
  bool placed_ = false;         // the waiting records were placed
  bool repairing_ = false;      // the walk is over, the repair goes on
  bool repairs_taken_ = false;  // the repair is over (done, or its candidates handed on)
};

// The whole scan: prepare, every block, finish. The scan's state at the end tells how it ended.
Scan::State scan_records(Run& run);

}  // namespace kx
