// The output files of one run: whole lines gathered in memory, a bounded set kept open.
//
// Policy. A file on disk always ends with a whole line: lines are gathered per file and written
// in one write when the gathered bytes reach the flush size, on flush_all() and on close_all().
// Every file is emptied the first time the run writes to it; files the run never writes to are
// left alone. At most `max_open` files are open at once; the least recently used one is flushed
// and closed to make room, and reopened for appending when it is needed again; when the host
// runs out of open files first, one more is closed and the open is tried again. When a write fails
// or is short the file is cut back to its last whole line, the lines that did not reach it are
// counted as lost, and the first failure is kept for the caller to show. A file that is gone or
// has changed when it is closed or opened again (removed, its directory removed) has lost every
// line the run gave it: they are counted as lost too.
//
// With `background` the writes go on a thread of their own: a file's gathered lines are handed
// over whole, in order, and the caller gathers on into another buffer meanwhile (at most
// kQueuedWrites hand-overs wait, and kQueuedBuffers of gathered lines are not written yet); the
// thread takes every hand-over waiting at once and writes them in turn. A write that failed there
// is seen at the next add_line, which then takes nothing and returns false, as it does when it
// fails itself; the lines taken after the failed ones count as lost. Opening and closing files,
// flush_all and close_all wait until every handed-over write is done, so between the caller's calls
// the files and every count are as they would be without the thread once flush_all has returned.
//
// Lines made ahead (add_ready_lines) are not copied: they are written from where they lie, each
// run of them that follows each other in memory in one write, and the caller keeps them there
// until those writes are done (hand_over_ready, handed, wait_written). Such a line holds no line
// feed but the one that ends it, so a write cut short keeps the whole lines before its last line
// feed.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_services.h"

namespace kx {

struct OutputFailure {
  std::string path;   // the file that could not be opened or written
  bool open = false;  // true: the open failed; false: a write (or the close) failed
  OpenProblem problem = OpenProblem::kOther;  // why the open failed
  int error = 0;                              // the system's errno, 0 when it gave none
};

// What one file received in this run.
struct OutputFileTotals {
  std::string path;
  int64_t lines_written = 0;  // lines that reached the file
};

class OutputFiles {
 public:
  // The most files kept open; kMaxOpenFromLimit takes the host's limit of open files into
  // account (output_file_budget), up to kDefaultMaxOpen.
  static constexpr size_t kDefaultMaxOpen = 64;
  static constexpr size_t kMaxOpenFromLimit = 0;
  static constexpr size_t kDefaultFlushBytes = 64 * 1024;

  // Hand-overs of ready lines hold no memory of their own: the walk keeps a few pieces' worth
  // queued; gathered lines are buffers of the flush size each.
  static constexpr size_t kQueuedWrites = 32;
  static constexpr size_t kQueuedBuffers = 8;
  // The writing thread is woken when this many hand-overs wait (or the caller waits for it).
  static constexpr size_t kWakeAt = 4;

  explicit OutputFiles(FileServices& files, size_t max_open = kMaxOpenFromLimit,
                       size_t flush_bytes = kDefaultFlushBytes, bool background = false);
  // Closes what is still open after flushing it; a failure there is only kept in failure().
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // How the files this object makes are named on the host (upper case unless set otherwise).
  void set_new_name(NewName naming) { naming_ = naming; }
  // The gathered bytes of a file that are written at once; a new size counts from the next line.
  size_t flush_bytes() const { return flush_bytes_; }
  void set_flush_bytes(size_t bytes) { flush_bytes_ = bytes; }

  // The id of the file at `dos_path`; no file is touched yet.
  int file_id(std::string_view dos_path);
  const std::string& path(int id) const { return entries_[id].path; }
  // A line (without its line end) that the file starts with when this run first writes to it,
  // such as a header row; it is no record and counts in no total. Set before the first line.
  void set_first_line(int id, std::span<const uint8_t> line);

  // Gathers `line` (without its line end) for file `id` and ends it with CR LF. The file is opened
  // here when it is not open (emptied on first use). False when the open failed or a flush that
  // had to come first failed: the line is not taken, failure() says which file.
  bool add_line(int id, std::span<const uint8_t> line) {
    Entry& e = entries_[id];
    if (e.failed) return false;
    if (trouble_.load(std::memory_order_relaxed) && !settle()) return false;
    e.last_use = ++clock_;
    if (!e.file && !open(e)) return false;
    if (!e.ready.empty() && !flush(e)) return false;  // the ready lines before it go first
    const size_t need = line.size() + 2;
    if (!e.buf.empty() && e.buf.size() + need > flush_bytes_ && !flush(e)) return false;
    // Room for the line's end first: when memory runs out (either allocation throws) the line
    // is not taken, rather than written without being counted.
    if (e.line_ends.size() == e.line_ends.capacity()) {
      e.line_ends.reserve(std::max<size_t>(64, 2 * e.line_ends.capacity()));
    }
    e.buf.append_line(line);
    e.line_ends.push_back(static_cast<uint32_t>(e.buf.size()));
    ++pending_lines_;
    return true;
  }

  // add_line for `count` lines made ahead, back to back in `lines`, each ended by CR LF and
  // holding no other line feed; those bytes stay there, unchanged, until the writes handed over
  // by then are done (wait_written() with handed() taken after hand_over_ready()). They are
  // written from where they lie, with the ready lines that follow each other in memory in one
  // write. Every line is taken or none, as add_line takes or refuses the first.
  bool add_ready_lines(int id, std::span<const uint8_t> lines, int64_t count);
  // One such line, `line` without its CR LF (which follows it where it lies).
  bool add_ready_line(int id, std::span<const uint8_t> line) {
    return add_ready_lines(id, {line.data(), line.size() + 2}, 1);
  }
  // Hands every file's ready lines over for writing now (to the writing thread, or written at
  // once without it). A failure is seen as with add_line, at the next call.
  void hand_over_ready();
  // Writes handed over so far, and a wait until the first `mark` of them are done (at once
  // without the writing thread, where every write is done when handed over).
  uint64_t handed() const { return handed_; }
  void wait_written(uint64_t mark);
  // Whether the first `mark` writes handed over are done, without waiting.
  bool is_written(uint64_t mark) const;
  // Ready lines taken and not yet handed over.
  bool holds_ready_lines() const { return ready_lines_ > 0; }

  // Writes every gathered line to its file. False when a write failed (the other files are still
  // written). The files stay open.
  bool flush_all();
  // flush_all, then closes every file. False when a write or a close failed.
  bool close_all();

  // Lines taken by add_line that did not reach their file because a write failed (with the
  // writing thread: as of the last flush_all or close_all).
  int64_t lost_lines() const { return lost_lines_; }
  // Lines taken and not yet written (with the writing thread: not yet handed over).
  int64_t pending_lines() const { return pending_lines_; }
  const std::optional<OutputFailure>& failure() const { return failure_; }
  size_t open_count() const { return open_.size(); }

  // Every file the run wrote to, in the order of first use.
  std::vector<OutputFileTotals> totals() const;

  // Seconds spent in the writes of gathered lines (on whichever thread made them), and seconds
  // the caller's thread waited for the writing thread.
  double write_seconds() const;
  double waited_seconds() const { return static_cast<double>(waited_ns_) * 1e-9; }
  // True when the writes go on a thread of their own.
  bool background() const { return thread_.joinable(); }

 private:
  // Whole lines gathered for one file, each with its CR LF, for one write.
  class LineBuffer {
   public:
    LineBuffer() = default;
    LineBuffer(LineBuffer&& other) noexcept { *this = std::move(other); }
    LineBuffer& operator=(LineBuffer&& other) noexcept {
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      return *this;
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_.get(); }
    void clear() { size_ = 0; }
    // Gives the memory back.
    void release() {
      data_.reset();
      size_ = capacity_ = 0;
    }
    void append_line(std::span<const uint8_t> line) {
      const size_t need = line.size() + 2;
      if (capacity_ - size_ < need) grow(size_ + need);
      uint8_t* at = data_.get() + size_;
      if (!line.empty()) std::memcpy(at, line.data(), line.size());
      at[line.size()] = '\r';
      at[line.size() + 1] = '\n';
      size_ += need;
    }

   private:
    void grow(size_t at_least);
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0, capacity_ = 0;
  };

  struct Entry {
    int id = 0;
    std::string path;
    std::unique_ptr<OutputFile> file;
    LineBuffer buf;  // gathered whole lines
    // Or ready lines (add_ready_lines) where they lie, as runs of bytes, and how many: one of buf
    // and ready is empty.
    std::vector<std::span<const uint8_t>> ready;
    int64_t ready_count = 0;
    std::vector<uint32_t> line_ends;  // end of each gathered line within buf
    std::vector<uint8_t> first_line;  // written, with CR LF, when the file is emptied
    int64_t disk_size = 0;            // bytes of whole lines known to be in the file
    int64_t lines_written = 0;
    uint64_t last_use = 0;
    bool used = false;    // emptied and written to by this run
    bool failed = false;  // a write or open failed: nothing more goes to it
    // With the writing thread: a write failed there (the thread's alone until settle()).
    bool write_failed = false;
  };

  // One file's gathered lines handed to the writing thread.
  struct Job {
    Entry* entry = nullptr;
    LineBuffer buf;
    std::vector<std::span<const uint8_t>> ready;  // when not empty, the bytes instead of buf
    int64_t ready_count = 0;
    std::vector<uint32_t> line_ends;
  };

  bool open(Entry& e);
  // Writes e's gathered lines now, or hands them to the writing thread.
  bool flush(Entry& e);
  // Writes the runs of bytes (`lines` whole lines, ending at `line_ends` counted over all of them,
  // or, without them, at their line feeds) to e's file; on a failure cuts the file back to its
  // last whole line, counts the lines that did not reach it as lost and marks e failed
  // (`failed_mark`). write_job: a job's buf or its ready runs.
  bool write_lines(Entry& e, std::span<const std::span<const uint8_t>> runs, int64_t lines,
                   const std::vector<uint32_t>* line_ends, bool& failed_mark);
  bool write_job(Entry& e, const LineBuffer& buf,
                 const std::vector<std::span<const uint8_t>>& ready, int64_t ready_count,
                 const std::vector<uint32_t>& line_ends, bool& failed_mark);
  // Waits until the writing thread has done every write handed to it and takes in what failed
  // there. False when a write failed since the last settle() (or before).
  bool settle();
  void write_jobs();  // the writing thread
  bool close(int id);
  void close_lru();
  void fail(Entry& e, bool open, OpenProblem problem = OpenProblem::kOther, int error = 0);
  // Every line the file received in this run is lost (the file is gone or was changed).
  void lose_file(Entry& e, int error = 0);

  FileServices& files_;
  size_t max_open_;
  NewName naming_ = NewName::kUpperCase;
  size_t flush_bytes_;
  // A deque: the writing thread keeps pointers to entries while new ones are added.
  std::deque<Entry> entries_;
  std::unordered_map<std::string, int> ids_;
  std::vector<int> open_;  // ids of the open files
  uint64_t clock_ = 0;
  int64_t lost_lines_ = 0;
  int64_t pending_lines_ = 0;
  int64_t ready_lines_ = 0;  // of those, ready lines
  uint64_t handed_ = 0;      // writes handed over (or made, without the writing thread)
  std::optional<OutputFailure> failure_;

  // The writing thread. Under mutex_: the queue, the spare buffers, queued_buffers_ and busy_ (a
  // batch of jobs taken from the queue is being written). While jobs are out the thread alone
  // touches the files, disk_size, lines_written, write_failed, lost_lines_ and failure_ of the
  // entries it writes; the caller touches them after settle(). written_ counts the jobs done,
  // each as soon as its bytes are no longer needed; a caller that waits on done_ for a count or
  // for room counts itself in waiters_ first, and the thread wakes done_ after each job only then.
  std::deque<Job> queue_;
  std::vector<Job> taken_;     // the thread's: the jobs it took from the queue at once
  size_t queued_buffers_ = 0;  // jobs with gathered lines rather than ready ones, not yet written
  std::vector<Job> spare_;
  bool busy_ = false;
  bool stop_ = false;
  bool urgent_ = false;  // the caller waits for the writes: no waiting for more hand-overs
  bool prompt_ = false;  // ready lines were handed over: write them without waiting for more
  std::atomic<uint64_t> written_{0};  // hand-overs done
  std::atomic<int> waiters_{0};
  bool had_trouble_ = false;  // the caller's: a write failed on the thread before
  std::atomic<bool> trouble_{false};
  std::atomic<int64_t> write_ns_{0};
  int64_t waited_ns_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // the writing thread waits here for hand-overs
  std::condition_variable done_;  // the caller waits here for writes to be done
  std::thread thread_;
};

}  // namespace kx
