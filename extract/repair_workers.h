// The repairs of the skipped candidates worked out a batch at a time on the scan's spare threads,
// while the scan's thread places the batch before: each candidate's repair tried over the bytes
// of its own span (extract/record_repair.h), handed back in the order the batch holds them.
//
// Beside each repair the threads make what placing it needs that depends on nothing the scan's
// thread changes: the mark of what was repaired (in the column names of the record's shape) and
// the line that the sink which makes lines writes for it (RecordSink::make_line).
//
// A batch holds at most kJobs candidates and about kBatchBytes of their spans (each at most
// kSpanMax): the repair pass holds three at once, so the memory is bounded whatever the file's
// size. The threads only read the batch, the finished shapes of a RepairCensus and the sink's
// make_line; what they find changes nothing until the scan's thread takes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "extract/read_ahead.h"
#include "extract/record_repair.h"
#include "extract/record_sink.h"
#include "extract/repair_queue.h"

namespace kx {

// The bytes of a candidate from `pos` up to the next block holding a candidate header (a chunk
// never runs over another's header), the end of the file or `most` bytes on, appended to `out`
// with DecodedRecord::kSlack bytes after them; their count.
size_t read_own_span(const FilePiece& file, int64_t pos, size_t most, std::vector<uint8_t>& out);
// The same bytes where the piece `file` holds them all, without reading; nullopt when it does
// not.
std::optional<std::span<const uint8_t>> own_span_in_piece(const FilePiece& file, int64_t pos,
                                                          size_t most);

// The record that repair `r` makes of `span`, the bytes of the candidate at `offset`: a view of
// the span, its field ends in `ends` (which it keeps), as the repair placed them.
DecodedRecord repaired_record(int64_t offset, std::span<const uint8_t> span, const Repair& r,
                              std::vector<uint32_t>& ends);

// What the repair's threads make beside each repair: the marks in the column names that
// `field_names` (the field name list) gives each shape (with `marks`: else every mark is empty,
// for sinks that write none), and the lines of `maker`, the sink that makes lines (null: none).
// Both must outlive the workers.
struct RepairMaking {
  const std::vector<std::string>* field_names = nullptr;
  const RecordSink* maker = nullptr;
  bool marks = true;
};

class RepairWorkers {
 public:
  // A batch is large enough for the threads' wake-ups to cost little beside its repairs.
  static constexpr size_t kJobs = 1024;
  static constexpr size_t kBatchBytes = 512 * 1024;
  static constexpr size_t kSpanMax = 64 * 1024;
  // The scan's thread spends about a sixth of a repair's time on placing a repaired record:
  // past about six threads it sets the pace, and eight leave room for threads held up by the
  // host.
  static constexpr int kMaxThreads = 8;

  // A candidate and what its repair made, the bytes in the buffers of the lane that made them:
  // the scan's thread that places it touches no memory of a thread's own.
  struct Job {
    RepairQueue::Entry entry{};
    size_t at = 0, size = 0;  // its span in the batch's bytes
    bool repaired = false;
    // Repaired: its kinds (bit k: RepairKind k), its field count and length, its body in the
    // span; in its lane, its field ends, its mark and its line (when one was made).
    uint8_t kinds = 0;
    size_t fields = 0, length = 0, body_from = 0, body_size = 0;
    size_t lane = 0, ends_at = 0, mark_at = 0, mark_size = 0, line_at = 0, line_size = 0;
    bool line = false;
    bool has(RepairKind k) const { return (kinds >> static_cast<int>(k) & 1) != 0; }
  };
  // The field ends, marks and lines one thread made for the jobs it took.
  struct Lane {
    std::vector<uint32_t> ends;
    std::string marks;
    std::vector<uint8_t> lines;
  };
  struct Batch {
    std::vector<Job> jobs;
    std::vector<uint8_t> bytes;   // the spans, each followed by DecodedRecord::kSlack bytes
    std::vector<Lane> lanes;      // one for each thread at work
    std::atomic<size_t> next{0};  // the next job not yet taken
    std::span<const uint8_t> span(const Job& j) const { return {bytes.data() + j.at, j.size}; }
    // A repaired job's record, its mark and its line: views of the batch.
    DecodedRecord record(const Job& j) const;
    std::string_view mark(const Job& j) const {
      return std::string_view(lanes[j.lane].marks).substr(j.mark_at, j.mark_size);
    }
    std::optional<std::span<const uint8_t>> line(const Job& j) const {
      if (!j.line) return std::nullopt;
      return std::span<const uint8_t>(lanes[j.lane].lines.data() + j.line_at, j.line_size);
    }
    // Forgets the jobs and their bytes.
    void clear() {
      jobs.clear();
      bytes.clear();
    }
    // A job for the candidate `e` over a copy of `span`.
    void add(const RepairQueue::Entry& e, std::span<const uint8_t> span);
    bool full() const { return jobs.size() >= kJobs || bytes.size() >= kBatchBytes; }
  };

  // Up to `threads` threads of their own (at most kMaxThreads; none when 1 or less, or when the
  // host gives none) beside the caller's. `shapes`: finished (RepairCensus::finish), or null to
  // repair nothing (then no thread is started).
  RepairWorkers(const RepairCensus* shapes, int threads, RepairMaking making = {});
  // Waits for the batch at work, then stops the threads.
  ~RepairWorkers();
  RepairWorkers(const RepairWorkers&) = delete;
  RepairWorkers& operator=(const RepairWorkers&) = delete;

  size_t running() const { return threads_.size(); }

  // Sets the threads to work on `b` (its jobs filled; their results are written into it). One
  // batch at a time: wait() for it before the next.
  void start(Batch& b);
  // Works on the batch started with the threads until all its jobs are done; at once when none.
  void wait();

 private:
  // What each thread keeps from one job to the next: the repairs' buffers, the column names of
  // the shapes repaired into so far, a repair's field ends.
  struct Own {
    RepairScratch scratch;
    std::vector<std::pair<size_t, std::vector<std::string>>> names;
    std::vector<uint32_t> ends;
  };
  void work(Batch& b, size_t lane);
  // The job's repair `r` into the job and its lane.
  void made(Batch& b, Job& j, const Repair& r, size_t lane);
  // Appends to `marks` the mark of `r`, a repair into `fields` fields.
  void mark(std::string& marks, const Repair& r, size_t fields, Own& own) const;
  void run(size_t lane);  // a thread

  const RepairCensus* shapes_;
  RepairMaking making_;
  std::vector<Own> own_;  // of each lane
  std::vector<std::thread> threads_;

  // Under mutex_: the batch at work (null once the caller has seen every job taken), its round,
  // the threads on it, stop_.
  std::mutex mutex_;
  std::condition_variable go_, done_;
  Batch* batch_ = nullptr;
  uint64_t round_ = 0;
  size_t busy_ = 0;
  bool stop_ = false;
};

}  // namespace kx
