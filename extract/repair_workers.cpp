// The skipped candidates' spans read, and their repairs tried on the scan's spare threads.
#include "extract/repair_workers.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "dbfile/layout.h"
#include "platform/worker_thread.h"

namespace kx {

size_t read_own_span(const FilePiece& file, int64_t pos, size_t most, std::vector<uint8_t>& out) {
  const int64_t left = std::max<int64_t>(0, file.length() - pos);
  most = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(most)));
  const size_t base = out.size();
  // Read in growing pieces: most spans end within a block or two. The span ends where the next
  // block says data record.
  size_t have = 0, piece = 4 * kBlockSize, span = most;
  for (size_t at = kBlockSize; have < most; at += kBlockSize) {
    if (at + 10 >= have) {
      const size_t n = std::min(most - have, piece);
      out.resize(base + have + n + DecodedRecord::kSlack);
      file.read(pos + static_cast<int64_t>(have), out.data() + base + have, n);
      have += n;
      piece *= 2;
    }
    if (at >= most) break;
    if (at + 10 < have && out[base + at + 10] == kDataRecord) {
      span = at;
      break;
    }
  }
  out.resize(base + span + DecodedRecord::kSlack);
  return span;
}

void RepairWorkers::Batch::add(const RepairQueue::Entry& e, std::span<const uint8_t> span) {
  const size_t at = bytes.size();
  bytes.resize(at + span.size() + DecodedRecord::kSlack);
  if (!span.empty()) std::memcpy(bytes.data() + at, span.data(), span.size());
  std::memset(bytes.data() + at + span.size(), 0, DecodedRecord::kSlack);
  Job& j = jobs.emplace_back();
  j.entry = e;
  j.at = at;
  j.size = span.size();
}

DecodedRecord repaired_record(int64_t offset, std::span<const uint8_t> span, const Repair& r,
                              std::vector<uint32_t>& ends) {
  const size_t fields = r.field_count();
  ends.resize(fields);
  for (size_t i = 0; i < fields; ++i) ends[i] = r.ends[i] - r.offset;
  DecodedRecord record;
  record.offset = offset;
  record.generation = byte_at(span, 11);
  record.body = span.subspan(kEndsFrom + r.offset, r.ends.back() - r.offset);
  record.ends = ends;
  record.length = static_cast<int64_t>(r.length());
  return record;
}

RepairWorkers::RepairWorkers(const RepairCensus* shapes, int threads, RepairMaking making)
    : shapes_(shapes), making_(std::move(making)) {
  const int wanted = shapes != nullptr ? std::min(threads, kMaxThreads) : 0;
  scratch_.resize(static_cast<size_t>(std::max(wanted, 0)) + 1);
  ends_.resize(scratch_.size());
  for (int t = 0; t < wanted; ++t) {
    try {
      threads_.push_back(start_worker([this, t] { run(static_cast<size_t>(t) + 1); }));
    } catch (const std::system_error&) {
      break;  // the threads to be had do the work, or the caller alone
    }
  }
}

RepairWorkers::~RepairWorkers() {
  wait();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  go_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void RepairWorkers::start(Batch& b) {
  b.next = 0;
  b.lines.resize(scratch_.size());
  for (std::vector<uint8_t>& lane : b.lines) lane.clear();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    batch_ = &b;
    ++round_;
  }
  go_.notify_all();
}

void RepairWorkers::wait() {
  Batch* b = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    b = batch_;
  }
  if (b == nullptr) return;
  work(*b, 0);  // the caller's lane
  // Every job is taken: a thread that has not come to the batch yet keeps out of it, and those
  // on it are waited for.
  std::unique_lock<std::mutex> lock(mutex_);
  batch_ = nullptr;
  done_.wait(lock, [this] { return busy_ == 0; });
}

void RepairWorkers::work(Batch& b, size_t lane) {
  for (size_t i; (i = b.next.fetch_add(1)) < b.jobs.size();) {
    Job& j = b.jobs[i];
    j.repair.reset();
    j.mark.reset();
    j.line_lane = SIZE_MAX;
    if (shapes_ == nullptr) continue;
    j.repair = repair_record(b.span(j), *shapes_, scratch_[lane]);
    if (!j.repair) continue;
    const size_t fields = j.repair->field_count();
    const auto names = std::find_if(making_.names.begin(), making_.names.end(),
                                    [fields](const auto& n) { return n.first == fields; });
    if (names == making_.names.end()) continue;  // the scan's thread marks it
    j.mark = repair_mark(*j.repair, names->second);
    if (making_.maker == nullptr) continue;
    const DecodedRecord record = repaired_record(j.entry.offset, b.span(j), *j.repair, ends_[lane]);
    std::vector<uint8_t>& out = b.lines[lane];
    j.line_lane = lane;
    j.line_at = out.size();
    making_.maker->make_line(
        {.stored = record, .how = Placement::kRepaired, .shape = fields, .marker = *j.mark}, out);
    j.line_size = out.size() - j.line_at;
  }
}

void RepairWorkers::run(size_t lane) {
  uint64_t seen = 0;
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      go_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      b = batch_;
      if (b == nullptr) continue;  // done by the others before this thread came to it
      ++busy_;
    }
    work(*b, lane);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

}  // namespace kx
