// The record scan: block walk, plausibility limits, progress, breaks and output failures.
#include "extract/scan.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "dbfile/layout.h"
#include "extract/line_format.h"
#include "extract/stored_run.h"
#include "platform/break_flag.h"

namespace kx {

Scan::Scan(Run& run, size_t piece_bytes, size_t max_open, size_t flush_bytes)
    : run_(run),
      src_(*run.in_file, run.file_length, piece_bytes),
      files_(run.files, max_open, flush_bytes, run.out.threads > 1),
      record_files_(run, files_, stats_),
      placer_(*run.reporter),
      repairs_(run, placer_),
      threads_ahead_(run.out.threads > 1),
      piece_bytes_((std::max<size_t>(piece_bytes, kBlockSize) + kBlockSize - 1) / kBlockSize *
                   kBlockSize) {
  files_.set_new_name(record_file_naming(run.out));
  placer_.add_sink(record_files_);
}

Scan::Scan(Run& run, SinkSet& sinks, size_t piece_bytes) : Scan(run, piece_bytes) {
  sinks.attach(placer_);
  placer_.reread_from(src_);
  record_files_.set_marked(run.out.csv && placer_.realigning());
}

void Scan::skipped(int64_t pos, SkipReason reason, const FilePiece& file) {
  const CandidateSkipped e{pos, reason};
  run_.reporter->candidate_skipped(e);
  repairs_.skipped(e, file);
}

void Scan::prepare() {
  repairs_.prepare();
  arm_break();
  current_pos_ = kFirstDataBlock;
  state_ = State::kWalking;
  run_.reporter->step_started(Step::kScan);
}

void Scan::start_empty_ahead(int64_t first) {
  if (empty_ahead_tried_) return;
  empty_ahead_tried_ = true;
  const int threads = std::min(run_.out.threads - 1, PieceDecoders::kMaxThreads);
  empty_ahead_ =
      std::make_unique<EmptyRuns>(*run_.in_file, src_.length(), first, piece_bytes_, threads);
  empty_threads_ = static_cast<int>(empty_ahead_->running());
  if (empty_threads_ == 0) empty_ahead_.reset();
}

bool Scan::take_empty_run(int64_t& pos, int64_t to, int64_t& blocks, int64_t& due,
                          int64_t& examined, int64_t& rejected) {
  int64_t run = std::min((to - pos + kBlockSize - 1) / kBlockSize, blocks);
  const bool evaluate = due < pos + run * kBlockSize;
  if (evaluate) run = std::max<int64_t>(due - pos, 0) / kBlockSize + 1;
  examined += run;
  rejected += run;
  blocks -= run;
  clear_c_header();
  pos += (run - 1) * kBlockSize;  // the run's last block
  if (evaluate && !progress_at(pos, due)) return false;
  pos += kBlockSize;
  if (pos >= src_.length()) state_ = State::kEnded;
  return true;
}

void Scan::start_decoders(int64_t first) {
  stop_decoders();  // the threads looking for empty runs: from here on the decoding threads read
  // With several threads the walk's thread takes the pieces in and the writing thread writes:
  // the other threads decode (one at least). On one thread, or when no thread can be had, the
  // walk's thread decodes each piece as it takes it.
  // The CSV line of a record placed as stored is made there too, by the record files' sink.
  const PieceLines lines = run_.out.csv    ? PieceLines::kMade
                           : run_.out.utf8 ? PieceLines::kUtf8
                                           : PieceLines::kClassic;
  const int threads = run_.out.threads > 1 ? std::max(run_.out.threads - 2, 1) : 0;
  held_pieces_ = files_.background() ? kHeldWhileWriting : 2;
  decoders_ =
      std::make_unique<PieceDecoders>(*run_.in_file, src_.length(), first, piece_bytes_, threads,
                                      lines, run_.gen_dump != 0, held_pieces_, &record_files_);
  decoding_threads_ = static_cast<int>(decoders_->running());
  decoded_ = true;
  // Records as stored into the record files alone, which no listener hears one by one: the
  // pieces' records go in runs.
  runs_ = placer_.places_runs() && run_.reporter->record_events() != RecordEvents::kEach;
}

bool Scan::progress_at(int64_t pos, int64_t& due) {
  current_pos_ = pos;
  progress();
  due = progress_due_;
  return state_ == State::kWalking;
}

void Scan::take_header() {
  if (header_event_ == kNoHeader) return;
  if (c_header_dirty_) std::memcpy(run_.c_header.data(), piece_->header(header_event_), kCheadSize);
  header_event_ = kNoHeader;
}

void Scan::clear_c_header() {
  header_event_ = kNoHeader;
  if (c_header_dirty_) {
    std::memset(run_.c_header.data(), 0, kCheadSize);
    c_header_dirty_ = false;
  }
}

bool Scan::flush() {
  run_.reporter->sync();  // what the listeners show is current whenever the files are
  if (files_.flush_all()) return true;
  if (state_ == State::kWalking) output_failed();
  return false;
}

void Scan::abandon() {
  state_ = State::kFailed;
  run_.flag = kFailed;
  stop_decoders();
}

Scan::~Scan() {
  // The ready lines lie in the pieces: every file is written and closed before they go.
  files_.close_all();
}

void Scan::stop_decoders() {
  if (empty_ahead_) {
    empty_seconds_ += empty_ahead_->busy_seconds();
    empty_ahead_.reset();
  }
  if (!decoders_) return;
  // The threads end; the pieces stay until the scan goes, with the lines they hold.
  decoders_->stop();
}

void Scan::account_lost() {
  // Lines that never reached their file are not counted.
  const int64_t lost = files_.lost_lines() - lost_counted_;
  lost_counted_ = files_.lost_lines();
  run_.num_data_recs -= static_cast<int32_t>(lost);
  stats_.written -= lost;
}

void Scan::output_failed() {
  files_.flush_all();  // the other files get their lines before the box waits for its key
  show_failure();
}

void Scan::show_failure() {
  account_lost();
  const std::optional<OutputFailure>& failure = files_.failure();
  if (failure) run_.output_filename = failure->path;
  run_.flag = kFailed;
  state_ = State::kFailed;
  run_.reporter->output_failed({Step::kScan, run_.output_filename, failure ? failure->error : 0,
                                !failure || failure->open, run_.num_data_recs});
}

bool Scan::handle_break() {
  clear_break();
  if (!flush()) return false;
  // Told to end (SIGTERM, SIGHUP), every gathered line is written by now; the caller ends by the
  // signal once it has said so (end_by_held_signal).
  if (break_stops(run_, Step::kScan)) {
    state_ = State::kCancelled;
    return false;
  }
  // The question box covered the screen: the figure and the bar come back at their next change.
  shown_piece_ = -1;
  shown_cells_ = -1;
  progress_due_ = current_pos_;
  return true;
}

bool break_stops(Run& run, Step step) {
  if (held_signal() != 0) return true;
  return run.prompter != nullptr && run.prompter->break_question(step) == BreakAnswer::kQuit;
}

float block_percent(int64_t pos, int64_t length) {
  if (length <= 0) return 0.0f;  // no ratio for an empty file: the figure stays at 0
  const double ratio = static_cast<double>(pos) / static_cast<double>(length);
  const float fraction = static_cast<float>(ratio);
  return ratio < 0.01 ? fraction : 100.0f * fraction;
}

float Scan::percent() const {
  return closed_ ? 100.0f : block_percent(current_pos_, src_.length());
}

// The value of a block grows with its position, so what the screen shows can only change where
// the figure reaches its next half percent. The walk evaluates the value from a little before
// that position (the margin covers the float rounding, about 1e-7 of the length) and at every
// block after it until the screen changes; the blocks before it would show the same.
void Scan::progress() {
  const int64_t length = src_.length();
  if (length <= 0) {
    progress_due_ = INT64_MAX;
    return;
  }
  const double ratio = static_cast<double>(current_pos_) / static_cast<double>(length);
  percent_ = static_cast<float>(ratio);
  progress_due_ = current_pos_ + kBlockSize;  // by default the next block is evaluated again
  const int64_t margin = length / 1000000 + 4 * kBlockSize;
  auto due_at = [&](double fraction) {
    const int64_t target = static_cast<int64_t>(fraction * static_cast<double>(length)) - margin;
    if (target > current_pos_ + kBlockSize) {
      progress_due_ = current_pos_ + (target - current_pos_) / kBlockSize * kBlockSize;
    }
  };
  if (ratio < 0.01) {
    due_at(0.01);
    return;
  }
  // Only the first block of a file shorter than 3584 bytes lies past the end: nothing is shown
  // for it, so the figure never goes above 100 during the walk.
  if (ratio > 1.0) return;
  percent_ = 100.0f * percent_;
  const int p = static_cast<int>(percent_);
  if (p > 100) return;
  // The figure is percent printed with "%3.0f", which is constant on each half-percent point
  // and on each open interval between two of them: redraw when percent moves to another piece.
  const float twice = 2.0f * percent_;
  const int half = static_cast<int>(twice);
  const bool on_point = twice == static_cast<float>(half);
  const int piece = 2 * half + (on_point ? 0 : 1);
  if (piece != shown_piece_) {
    shown_piece_ = piece;
    run_.reporter->scan_progress({current_pos_, length, percent_, shown_cells_, true, false});
    if (!flush()) return;
  }
  if (p % 3 == 0 && p / 3 != shown_cells_) {
    shown_cells_ = p / 3;
    run_.reporter->scan_progress({current_pos_, length, percent_, shown_cells_, false, true});
  }
  if (!on_point) due_at((half + 1) / 200.0);
}

namespace {

// Adds the time from its making to its end to `total`.
class Stopwatch {
 public:
  explicit Stopwatch(int64_t& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() {
    total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start_)
                  .count();
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  int64_t& total_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

StageTimes Scan::stage_times() const {
  StageTimes t;
  t.walk = static_cast<double>(walk_ns_) * 1e-9;
  t.read = src_.read_seconds();
  t.write = files_.write_seconds();
  t.waited_for_write = files_.waited_seconds();
  // The pieces are copied on the walk's thread (the thread ahead only asks for them early).
  t.decode = t.walk - t.read - (files_.background() ? t.waited_for_write : t.write);
  t.decode = std::max(t.decode, 0.0);
  if (empty_threads_ > 0) {
    const double busy = empty_seconds_ + (empty_ahead_ ? empty_ahead_->busy_seconds() : 0.0);
    t.empty_ahead = busy / empty_threads_;
    t.empty_threads = empty_threads_;
  }
  if (decoded_) {
    // Without a decoding thread the walk waited for the pieces while it decoded them itself.
    const double busy = decoded_seconds_ + (decoders_ ? decoders_->busy_seconds() : 0.0);
    t.pieces = std::max(t.decode - pieces_waited_, 0.0);
    t.decode = decoding_threads_ > 0 ? busy / decoding_threads_ : busy;
    t.decoding_threads = decoding_threads_;
  }
  return t;
}

bool Scan::step(int64_t blocks) {
  const Stopwatch watch(walk_ns_);
  if (state_ == State::kReady) prepare();
  if (repairing_) return repair_step(blocks);
  int64_t examined = 0, rejected = 0, bad_headers = 0;
  // The walk reads the file itself up to the first record; from there on, with several
  // threads, the pieces are decoded ahead, until a long run of pieces without a candidate.
  while (blocks > 0 && state_ == State::kWalking) {
    blocks = decoders_ ? walk_pieces(blocks, examined, rejected, bad_headers)
                       : walk_blocks(blocks, examined, rejected, bad_headers);
  }
  stats_.blocks += examined;
  stats_.implausible += rejected;
  stats_.bad_headers += bad_headers;
  if (state_ != State::kWalking) {
    stop_decoders();  // every piece is taken in, or none will be
    return state_ == State::kEnded && start_repairs();
  }
  // The position for the listeners that follow the walk rather than the screen (a progress
  // line): once per call, which the callers make every Reporter::kProgressBlocks blocks at most.
  const int64_t length = src_.length();
  run_.reporter->scan_progress({current_pos_, length, block_percent(current_pos_, length),
                                std::max(shown_cells_, 0), false, false});
  return true;
}

int64_t Scan::walk_blocks(int64_t blocks, int64_t& examined, int64_t& rejected,
                          int64_t& bad_headers) {
  const int64_t length = src_.length();
  // The walk keeps its position and the next progress position in locals: the members are
  // brought up to date before every call that reads them.
  int64_t pos = current_pos_;
  int64_t due = progress_due_;
  while (state_ == State::kWalking && blocks > 0) {
    if (threads_ahead_ && src_.view(pos, 1) == nullptr && pos > kFirstDataBlock) {
      // The walk leaves a piece, and no candidate came yet: threads look ahead for the runs of
      // empty blocks, which are counted here without being read.
      if (!empty_ahead_) start_empty_ahead(pos);
      const int64_t to = empty_ahead_ ? empty_ahead_->empty_to(pos) : pos;
      if (to > pos) {
        if (break_requested()) {
          current_pos_ = pos;
          if (!handle_break()) break;
          due = progress_due_;
        }
        if (!take_empty_run(pos, to, blocks, due, examined, rejected)) break;
        continue;
      }
    }
    size_t avail = 0;
    const uint8_t* head = src_.at(pos, avail);
    // The blocks of the loaded piece are examined in memory; the piece does not move while they
    // are (records are read around it).
    int64_t in_piece = std::max<int64_t>(1, static_cast<int64_t>(avail / kBlockSize));
    in_piece = std::min(in_piece, blocks);
    blocks -= in_piece;
    for (; in_piece > 0;
         --in_piece, head += kBlockSize, avail -= std::min<size_t>(avail, kBlockSize)) {
      if (break_requested()) {
        current_pos_ = pos;
        if (!handle_break()) break;
        due = progress_due_;
      }
      // A run of whole blocks whose type byte says no data record (empty blocks, the rest of
      // long records) is counted at once: such a block is rejected without an event, so only
      // where the next progress evaluation is due and the last block of the run need the walk
      // below. A break is seen at the block after the run.
      if (avail >= 2 * kBlockSize && in_piece > 1 && pos < due && head[10] != kDataRecord) {
        const int64_t most = std::min({in_piece - 1, static_cast<int64_t>(avail / kBlockSize) - 1,
                                       (due - pos + kBlockSize - 1) / kBlockSize});
        const int64_t run = 1 + static_cast<int64_t>(blocks_before_data_record(
                                    head + kBlockSize, static_cast<size_t>(most - 1)));
        examined += run;
        rejected += run;
        clear_c_header();
        pos += run * kBlockSize;
        head += (run - 1) * kBlockSize;
        avail -= static_cast<size_t>(run - 1) * kBlockSize;
        in_piece -= run - 1;
        continue;  // the loop's step moves past the run's last block
      }
      ++examined;
      // A header cut short by the end of the file is no record.
      const bool says_record = avail > 10 && head[10] == kDataRecord;
      if (says_record && avail >= static_cast<size_t>(kCheadSize) &&
          plausible_record_header({head, static_cast<size_t>(kCheadSize)})) {
        // The pieces take over from this block, which they hold first.
        start_decoders(pos);
        --examined;
        blocks += in_piece;
        break;
      }
      ++rejected;
      if (says_record) {
        ++bad_headers;
        skipped(pos, SkipReason::kImplausibleHeader, src_.piece());
      }
      clear_c_header();
      if (pos >= due && !progress_at(pos, due)) break;
      pos += kBlockSize;
      if (pos >= length) {
        state_ = State::kEnded;
        break;
      }
    }
    if (decoders_) break;
  }
  current_pos_ = pos;
  return decoders_ ? blocks : 0;
}

// The pieces' events replayed as walk_blocks meets them: between two events every block is one
// that says no data record, rejected without an event, so those blocks are counted at once up to
// where the next progress evaluation is due.
int64_t Scan::walk_pieces(int64_t blocks, int64_t& examined, int64_t& rejected,
                          int64_t& bad_headers) {
  // The header buffer is brought up to date when the piece is left and at the end of the call:
  // nothing reads it during the walk.
  struct HeaderAtEnd {
    Scan& scan;
    ~HeaderAtEnd() { scan.take_header(); }
  } header_at_end{*this};
  const int64_t length = src_.length();
  int64_t pos = current_pos_;
  int64_t due = progress_due_;
  while (state_ == State::kWalking && blocks > 0) {
    if (piece_ == nullptr || (next_event_ == piece_->event_count() && pos >= piece_->end())) {
      take_header();
      if (piece_ != nullptr) {
        // The lines of the piece left go to the writing thread, which writes them from where
        // they lie while the next pieces are taken in; each piece held goes back once its writes
        // are done.
        files_.hand_over_ready();
        empty_pieces_ = piece_->event_count() == 0 ? empty_pieces_ + 1 : 0;
        if (decoding_threads_ > 0 && empty_pieces_ >= kEmptyPiecesToLeave) {
          leave_pieces();
          break;
        }
        release_pieces();
      }
      // The wait for the next piece alone: the waits for the writes count as such.
      const auto start = std::chrono::steady_clock::now();
      piece_ = decoders_->next();
      pieces_waited_ +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      next_event_ = 0;
      if (piece_ == nullptr) {  // past the last piece: the walk has reached the end already
        state_ = State::kEnded;
        break;
      }
    }
    if (break_requested()) {
      current_pos_ = pos;
      take_header();  // a quit releases the buffers
      if (!handle_break()) break;
      due = progress_due_;
    }
    const bool at_event =
        next_event_ < piece_->event_count() && piece_->event(next_event_).pos == pos;
    if (!at_event) {
      const int64_t to =
          next_event_ < piece_->event_count() ? piece_->event(next_event_).pos : piece_->end();
      if (!take_empty_run(pos, to, blocks, due, examined, rejected)) break;
      continue;
    }
    // A record the census profiles goes alone.
    if (runs_ && piece_->event(next_event_).is_record() &&
        placer_.profiled_after(piece_->event(next_event_).fields) > 0) {
      if (!take_run(pos, due, blocks, examined, rejected)) break;
      if (pos >= due && !progress_at(pos, due)) break;
      pos += kBlockSize;
      if (pos >= length) state_ = State::kEnded;
      continue;
    }
    const size_t i = next_event_++;
    piece_->prefetch_after(i);
    const PieceEvent& e = piece_->event(i);
    ++examined;
    --blocks;
    if (!e.is_record() && e.skip_reason() == SkipReason::kImplausibleHeader) {
      ++rejected;
      ++bad_headers;
      skipped(pos, SkipReason::kImplausibleHeader, piece_->bytes(*run_.in_file, length));
      clear_c_header();
    } else {
      header_event_ = i;  // its header is the walk's header from here
      c_header_dirty_ = true;
      current_pos_ = pos;
      ++stats_.candidates;
      if (!e.is_record()) {
        ++stats_.of(e.skip_reason());
        skipped(pos, e.skip_reason(), piece_->bytes(*run_.in_file, length));
      } else {
        const DecodedRecord record = piece_->record(i);
        if (!placer_.place(record)) {
          output_failed();
          break;
        }
      }
    }
    if (pos >= due && !progress_at(pos, due)) break;
    pos += kBlockSize;
    if (pos >= length) state_ = State::kEnded;
  }
  current_pos_ = pos;
  return decoders_ ? 0 : blocks;
}

void Scan::release_pieces() {
  // piece_ was left: its lines are handed over (or written, on one thread).
  held_marks_.push_back(files_.handed());
  // The pieces whose writes are done go back, oldest first (on one thread the one before piece_,
  // as it was); the walk waits for the oldest one only when it holds as many as it may.
  const bool background = files_.background();
  while (static_cast<int>(held_marks_.size()) >= held_pieces_ ||
         (background && !held_marks_.empty() && files_.is_written(held_marks_.front()))) {
    files_.wait_written(held_marks_.front());
    held_marks_.pop_front();
    decoders_->give_back();
  }
}

void Scan::leave_pieces() {
  // Every line of the pieces held is written before they go.
  files_.wait_written(files_.handed());
  decoders_->stop();
  decoded_seconds_ += decoders_->busy_seconds();
  decoders_.reset();
  piece_ = nullptr;
  next_event_ = 0;
  held_marks_.clear();
  empty_pieces_ = 0;
  empty_ahead_tried_ = false;  // the threads look for the empty runs again
}

bool Scan::take_run(int64_t& pos, int64_t due, int64_t& blocks, int64_t& examined,
                    int64_t& rejected) {
  const std::span<const PieceEvent> ahead = piece_->events_from(next_event_);
  const PieceEvent& first = ahead.front();
  // After the first: the records for the same file that lie before the next progress evaluation
  // and within the call's blocks, up to the next candidate given up or the next record the
  // census profiles.
  const int64_t below = std::min(due, pos + blocks * kBlockSize);
  const int64_t most = placer_.profiled_after(first.fields);
  size_t n = 1;
  while (n < ahead.size() && ahead[n].is_record() && ahead[n].lines == first.lines &&
         ahead[n].pos < below && static_cast<int64_t>(n) < most) {
    ++n;
  }
  StoredRun run{.records = ahead.first(n),
                .lines = piece_->lines_of(first, ahead[n - 1]),
                .fields = first.fields,
                .generation = first.generation};
  const bool placed = placer_.place_run(run);
  n = run.records.size();  // the first alone when the sink failed
  const PieceEvent& last = run.records.back();
  const int64_t walked = (last.pos - pos) / kBlockSize + 1;
  examined += walked;
  rejected += walked - static_cast<int64_t>(n);
  blocks -= walked;
  stats_.candidates += static_cast<int64_t>(n);
  next_event_ += n;
  header_event_ = next_event_ - 1;  // the last one's header is the walk's
  c_header_dirty_ = true;
  pos = last.pos;
  current_pos_ = pos;
  if (!placed) output_failed();
  return placed;
}

void Scan::place_waiting() {
  if (placed_) return;
  placed_ = true;
  // From here the walk's thread only hands over the lines of the waiting records, made ahead
  // (often long ones): they go in fewer, larger writes, which cost the system less per byte.
  if (placer_.realigning()) files_.set_flush_bytes(files_.flush_bytes() * kEndFlushFactor);
  if (!placer_.finish() && state_ == State::kEnded) {
    files_.flush_all();
    state_ = State::kFailed;
    run_.flag = kFailed;
    show_failure();
  }
}

bool Scan::start_repairs() {
  if (repairs_.pending() == 0) return false;
  // The repaired records go after all the others.
  place_waiting();
  if (state_ != State::kEnded) return false;
  state_ = State::kWalking;
  repairing_ = true;
  // The whole file was scanned: the figure and the bar say so while the repair goes on (the bar
  // has a cell for every 3 percent).
  const int64_t length = src_.length();
  run_.reporter->scan_progress({current_pos_, length, 100.0f, 100 / 3, true, true});
  run_.reporter->repair_progress({0, repairs_.pending(), true});
  return true;
}

bool Scan::repair_step(int64_t blocks) {
  bool redraw = false;
  for (int64_t n = std::max<int64_t>(1, blocks / kBlocksPerRepair);
       n > 0 && repairs_.pending() > 0 && state_ == State::kWalking; --n) {
    if (break_requested()) {
      if (!handle_break()) break;
      redraw = true;  // the question box covered the screen
    }
    if (!repairs_.step()) output_failed();
  }
  if (state_ == State::kWalking && repairs_.pending() == 0) state_ = State::kEnded;
  if (state_ == State::kCancelled || state_ == State::kFailed) {
    repairing_ = false;
    return false;
  }
  if (redraw) {
    run_.reporter->scan_progress({current_pos_, src_.length(), 100.0f, 100 / 3, true, true});
  }
  run_.reporter->repair_progress({repairs_.done(), repairs_.done() + repairs_.pending(), redraw});
  if (state_ == State::kWalking) return true;
  repairing_ = false;
  return false;
}

void Scan::finish() {
  const Stopwatch watch(walk_ns_);
  if (state_ == State::kReady || state_ == State::kWalking) state_ = State::kEnded;
  stop_decoders();
  // The records that waited for the end are placed now, after a stop too: they were read.
  place_waiting();
  // The skipped candidates: repaired records after all the others, the rest to the sinks.
  if (!repairs_taken_) {
    repairs_taken_ = true;
    repairing_ = false;
    if (state_ == State::kEnded && !repairs_.finish()) {
      output_failed();
    } else {
      repairs_.abandon();
    }
    run_.reporter->table_shape_decided(static_cast<int>(placer_.table_shape()));
  }
  run_.reporter->sync();
  const bool closed = files_.close_all();
  // Every line is written: the pieces' memory goes back before the caller gathers the results.
  if (decoders_) {
    decoded_seconds_ += decoders_->busy_seconds();
    decoders_.reset();
    piece_ = nullptr;
    header_event_ = kNoHeader;
  }
  account_lost();
  if (!closed && state_ == State::kEnded) show_failure();
  // An earlier step that could not write its file leaves the flag at -1: the walk still ends,
  // but the run is not complete.
  if (state_ == State::kEnded && run_.flag != kFailed) {
    percent_ = 100.0f;
    closed_ = true;
  }
  run_.reporter->step_ended(Step::kScan, state_ == State::kEnded ? StepOutcome::kDone
                                         : state_ == State::kCancelled
                                             ? StepOutcome::kCancelled
                                             : StepOutcome::kOutputFailed);
}

Scan::State scan_records(Run& run) {
  Scan scan(run);
  scan.prepare();
  while (scan.step(4096)) {
  }
  scan.finish();
  return scan.state();
}

}  // namespace kx
