// The output files of one run: gathering, bounded open set, flushing and cutting back on failure.
#include "extract/output_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include "platform/host_files.h"
#include "platform/worker_thread.h"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

int64_t nanoseconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The whole lines among the first `reached` bytes of `runs`, as many lines and bytes: each ends
// at its line feed, and a line made ahead holds no other.
std::pair<int64_t, int64_t> whole_lines(std::span<const std::span<const uint8_t>> runs,
                                        int64_t reached) {
  int64_t lines = 0, bytes = 0, seen = 0;
  for (const std::span<const uint8_t> run : runs) {
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(run.size()), reached - seen));
    for (size_t i = 0; i < n; ++i) {
      if (run[i] != '\n') continue;
      ++lines;
      bytes = seen + static_cast<int64_t>(i) + 1;
    }
    seen += static_cast<int64_t>(n);
    if (seen >= reached) break;
  }
  return {lines, bytes};
}

// The same from the ends of the lines.
std::pair<int64_t, int64_t> whole_lines(const std::vector<uint32_t>& line_ends, int64_t reached) {
  auto whole = std::upper_bound(line_ends.begin(), line_ends.end(), static_cast<uint32_t>(reached));
  const int64_t kept = whole - line_ends.begin();
  return {kept, kept > 0 ? line_ends[kept - 1] : 0};
}

}  // namespace

OutputFiles::OutputFiles(FileServices& files, size_t max_open, size_t flush_bytes, bool background)
    : files_(files),
      max_open_(max_open == kMaxOpenFromLimit ? output_file_budget(kDefaultMaxOpen)
                                              : std::max<size_t>(max_open, 1)),
      flush_bytes_(flush_bytes) {
  if (!background) return;
  try {
    // Room for every buffer that can be out at once (queued, and taken to be written), so that
    // the writing thread never allocates to give one back.
    spare_.reserve(2 * kQueuedWrites + 2);
    taken_.reserve(kQueuedWrites);
    thread_ = start_worker([this] { write_jobs(); });
  } catch (const std::system_error&) {
    // No thread: the lines are written on the caller's thread.
  }
}

void OutputFiles::LineBuffer::grow(size_t at_least) {
  const size_t capacity = std::max({at_least, 2 * capacity_, size_t{4096}});
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

OutputFiles::~OutputFiles() {
  close_all();
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void OutputFiles::write_jobs() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Woken for a few hand-overs at once (each wake of a sleeping thread costs more than a
    // write), or at once when the caller waits for the writes or is told to end.
    work_.wait(lock, [&] {
      return stop_ || (!queue_.empty() && (urgent_ || prompt_ || queue_.size() >= kWakeAt));
    });
    if (queue_.empty()) return;
    // Every job waiting is taken at once: one lock for the lot, and the caller finds the queue
    // empty to hand over more meanwhile.
    while (!queue_.empty()) {
      taken_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    prompt_ = false;
    busy_ = true;
    if (waiters_.load() > 0) done_.notify_all();  // a hand-over waiting for room has it
    lock.unlock();
    size_t buffers = 0;
    for (Job& job : taken_) {
      Entry& e = *job.entry;
      // After a failure nothing more goes to the file: what was handed over after it is lost.
      if (e.write_failed) {
        lost_lines_ +=
            job.ready.empty() ? static_cast<int64_t>(job.line_ends.size()) : job.ready_count;
      } else {
        bool ok = false;
        try {
          ok = write_job(e, job.buf, job.ready, job.ready_count, job.line_ends, e.write_failed);
        } catch (const std::bad_alloc&) {
          // No memory for the failure's message: the file is failed all the same.
          e.write_failed = true;
        }
        if (!ok) trouble_.store(true, std::memory_order_relaxed);
      }
      if (job.ready.empty()) ++buffers;
      // Done with the job's bytes: a caller waiting for this write may reuse them now.
      written_.fetch_add(1);
      if (waiters_.load() > 0) {
        const std::lock_guard<std::mutex> wake(mutex_);
        done_.notify_all();
      }
    }
    lock.lock();
    for (Job& job : taken_) {
      job.buf.clear();
      job.ready.clear();
      job.line_ends.clear();
      spare_.push_back(std::move(job));
    }
    taken_.clear();
    queued_buffers_ -= buffers;
    busy_ = false;
    done_.notify_all();
  }
}

bool OutputFiles::settle() {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!queue_.empty() || busy_) {
      const Clock::time_point start = Clock::now();
      urgent_ = true;
      work_.notify_all();
      done_.wait(lock, [&] { return queue_.empty() && !busy_; });
      urgent_ = false;
      waited_ns_ += nanoseconds_since(start);
    }
  }
  if (trouble_.exchange(false, std::memory_order_relaxed)) {
    had_trouble_ = true;
    for (Entry& e : entries_) e.failed = e.failed || e.write_failed;
  }
  return !had_trouble_;
}

int OutputFiles::file_id(std::string_view dos_path) {
  auto [it, inserted] = ids_.try_emplace(std::string(dos_path), static_cast<int>(entries_.size()));
  if (inserted) {
    entries_.emplace_back();
    entries_.back().id = it->second;
    entries_.back().path = it->first;
  }
  return it->second;
}

void OutputFiles::fail(Entry& e, bool open, OpenProblem problem, int error) {
  e.failed = true;
  if (!failure_) failure_ = OutputFailure{e.path, open, problem, error};
}

void OutputFiles::lose_file(Entry& e, int error) {
  lost_lines_ += e.lines_written;
  e.lines_written = 0;
  fail(e, false, OpenProblem::kOther, error);
}

void OutputFiles::close_lru() {
  auto lru = std::min_element(open_.begin(), open_.end(), [&](int a, int b) {
    return entries_[a].last_use < entries_[b].last_use;
  });
  close(*lru);
}

bool OutputFiles::open(Entry& e) {
  // The file services are used by one thread at a time, and a reopened file's size is asked
  // only once its writes are done (a failure there is add_line's to report).
  settle();
  if (open_.size() >= max_open_) close_lru();
  for (;;) {
    // The first use empties the file; later uses go on after its last whole line.
    e.file = e.used ? files_.append(e.path, naming_) : files_.create(e.path, naming_);
    if (e.file) break;
    const OpenProblem problem = files_.last_open_problem();
    // Out of open files (other files of the process count too): one of ours makes room.
    if (problem == OpenProblem::kTooManyOpen && !open_.empty()) {
      close_lru();
      continue;
    }
    if (e.used) {
      lose_file(e, files_.last_open_error());
      if (failure_ && failure_->path == e.path) failure_->open = true;
    } else {
      fail(e, true, problem, files_.last_open_error());
    }
    return false;
  }
  if (e.used) {
    // Reopened: the file must still hold exactly the lines written to it.
    if (const int64_t size = e.file->size(); size != e.disk_size) {
      e.file->close();
      e.file.reset();
      // Found empty, it was removed (with its directory, perhaps) and made afresh by the open.
      lose_file(e, size == 0 ? ENOENT : 0);
      return false;
    }
  } else {
    e.disk_size = 0;
    e.used = true;
    if (!e.first_line.empty()) {
      e.first_line.push_back('\r');
      e.first_line.push_back('\n');
      if (!e.file->write(e.first_line.data(), e.first_line.size())) {
        const int error = e.file->error();
        e.file->truncate(0);
        e.file->close();
        e.file.reset();
        fail(e, false, OpenProblem::kOther, error);
        return false;
      }
      e.disk_size = static_cast<int64_t>(e.first_line.size());
      e.first_line.clear();
    }
  }
  open_.push_back(e.id);
  return true;
}

bool OutputFiles::write_job(Entry& e, const LineBuffer& buf,
                            const std::vector<std::span<const uint8_t>>& ready, int64_t ready_count,
                            const std::vector<uint32_t>& line_ends, bool& failed_mark) {
  if (!ready.empty()) return write_lines(e, ready, ready_count, nullptr, failed_mark);
  const std::span<const uint8_t> all(buf.data(), buf.size());
  return write_lines(e, {&all, 1}, static_cast<int64_t>(line_ends.size()), &line_ends, failed_mark);
}

bool OutputFiles::write_lines(Entry& e, std::span<const std::span<const uint8_t>> runs,
                              int64_t lines, const std::vector<uint32_t>* line_ends,
                              bool& failed_mark) {
  const Clock::time_point start = Clock::now();
  size_t total = 0;
  bool ok = true;
  for (const std::span<const uint8_t> run : runs) {
    ok = e.file->write(run.data(), run.size());
    if (!ok) break;
    total += run.size();
  }
  if (ok) {
    e.disk_size += static_cast<int64_t>(total);
    e.lines_written += lines;
  } else {
    const int error = e.file->error();
    // Keep the whole lines that did reach the file, cut off the part of a line after them.
    int64_t all = 0;
    for (const std::span<const uint8_t> run : runs) all += static_cast<int64_t>(run.size());
    const int64_t reached = std::clamp<int64_t>(e.file->size() - e.disk_size, 0, all);
    const auto [kept, kept_bytes] =
        line_ends != nullptr ? whole_lines(*line_ends, reached) : whole_lines(runs, reached);
    if (!e.file->truncate(e.disk_size + kept_bytes))
      e.file->truncate(e.disk_size);
    else
      e.disk_size += kept_bytes;
    e.lines_written += kept;
    lost_lines_ += lines - kept;
    failed_mark = true;
    if (!failure_) failure_ = OutputFailure{e.path, false, OpenProblem::kOther, error};
  }
  write_ns_.fetch_add(nanoseconds_since(start), std::memory_order_relaxed);
  return ok;
}

bool OutputFiles::flush(Entry& e) {
  if ((e.buf.empty() && e.ready.empty()) || !e.file) return !e.failed;
  const bool ready = !e.ready.empty();
  const int64_t lines = ready ? e.ready_count : static_cast<int64_t>(e.line_ends.size());
  pending_lines_ -= lines;
  if (ready) ready_lines_ -= lines;
  ++handed_;
  if (!thread_.joinable()) {
    const bool ok = write_job(e, e.buf, e.ready, e.ready_count, e.line_ends, e.failed);
    e.buf.clear();
    e.ready.clear();
    e.ready_count = 0;
    e.line_ends.clear();
    return ok;
  }
  // Handed over whole; the entry gathers on in a spare buffer.
  std::unique_lock<std::mutex> lock(mutex_);
  const auto room = [&] {
    return queue_.size() < kQueuedWrites && (ready || queued_buffers_ < kQueuedBuffers);
  };
  if (!room()) {
    const Clock::time_point start = Clock::now();
    urgent_ = true;
    ++waiters_;
    work_.notify_all();
    done_.wait(lock, room);
    --waiters_;
    urgent_ = false;
    waited_ns_ += nanoseconds_since(start);
  }
  Job spare;
  if (!spare_.empty()) {
    spare = std::move(spare_.back());
    spare_.pop_back();
  }
  Job& job = queue_.emplace_back();
  job.entry = &e;
  if (ready) {
    job.buf = std::move(spare.buf);
    job.ready = std::exchange(e.ready, std::move(spare.ready));
    job.ready_count = std::exchange(e.ready_count, 0);
  } else {
    job.buf = std::exchange(e.buf, std::move(spare.buf));
    job.ready = std::move(spare.ready);
  }
  job.line_ends = std::exchange(e.line_ends, std::move(spare.line_ends));
  if (!ready) ++queued_buffers_;
  const bool wake = queue_.size() == kWakeAt;
  lock.unlock();
  if (wake) work_.notify_all();
  return !e.failed;
}

bool OutputFiles::add_ready_lines(int id, std::span<const uint8_t> lines, int64_t count) {
  Entry& e = entries_[id];
  if (e.failed) return false;
  if (trouble_.load(std::memory_order_relaxed) && !settle()) return false;
  e.last_use = ++clock_;
  if (!e.file && !open(e)) return false;
  if (!e.buf.empty() && !flush(e)) return false;  // the gathered lines before them go first
  // Room first: when memory runs out the lines are not taken, rather than written uncounted.
  if (e.ready.size() == e.ready.capacity()) {
    e.ready.reserve(std::max<size_t>(8, 2 * e.ready.capacity()));
  }
  if (!e.ready.empty() && e.ready.back().data() + e.ready.back().size() == lines.data()) {
    e.ready.back() = {e.ready.back().data(), e.ready.back().size() + lines.size()};
  } else {
    e.ready.push_back(lines);
  }
  e.ready_count += count;
  pending_lines_ += count;
  ready_lines_ += count;
  return true;
}

void OutputFiles::hand_over_ready() {
  if (ready_lines_ == 0) return;
  for (int id : open_) {
    if (!entries_[id].ready.empty()) flush(entries_[id]);
  }
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return;
    prompt_ = true;
  }
  work_.notify_all();
}

void OutputFiles::wait_written(uint64_t mark) {
  if (!thread_.joinable()) return;
  if (written_.load() >= mark) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const Clock::time_point start = Clock::now();
  urgent_ = true;
  // Counted before the count of writes is looked at again: the writing thread, which counts a
  // write before it looks for waiters, then either is seen to have done it or wakes this wait.
  ++waiters_;
  work_.notify_all();
  done_.wait(lock, [&] { return written_.load() >= mark; });
  --waiters_;
  urgent_ = false;
  waited_ns_ += nanoseconds_since(start);
}

bool OutputFiles::is_written(uint64_t mark) const {
  return !thread_.joinable() || written_.load() >= mark;
}

bool OutputFiles::close(int id) {
  Entry& e = entries_[id];
  bool ok = flush(e);
  ok = settle() && ok;
  if (e.file) {
    if (!e.file->close()) {
      // The file is not under its name (removed, or its directory gone): nothing of it is kept.
      lose_file(e, e.file->error());
      ok = false;
    }
    e.file.reset();
  }
  // A closed file keeps no buffer: memory stays bounded by the open set.
  e.buf.release();
  std::vector<uint32_t>().swap(e.line_ends);
  open_.erase(std::find(open_.begin(), open_.end(), id));
  return ok;
}

void OutputFiles::set_first_line(int id, std::span<const uint8_t> line) {
  entries_[id].first_line.assign(line.begin(), line.end());
}

bool OutputFiles::flush_all() {
  bool ok = true;
  for (int id : open_) ok = flush(entries_[id]) && ok;
  return settle() && ok;
}

bool OutputFiles::close_all() {
  bool ok = true;
  while (!open_.empty()) ok = close(open_.back()) && ok;
  // A file closed earlier to make room must still be there as it was left.
  for (Entry& e : entries_) {
    if (!e.used || e.failed) continue;
    const int64_t size = files_.file_size(e.path);
    if (size != e.disk_size && size != FileServices::kSizeUnknown) {
      lose_file(e, size < 0 ? ENOENT : 0);
      ok = false;
    }
  }
  return ok;
}

double OutputFiles::write_seconds() const {
  return static_cast<double>(write_ns_.load(std::memory_order_relaxed)) * 1e-9;
}

std::vector<OutputFileTotals> OutputFiles::totals() const {
  std::vector<OutputFileTotals> out;
  for (const Entry& e : entries_) {
    if (e.used) out.push_back({e.path, e.lines_written});
  }
  return out;
}

}  // namespace kx
