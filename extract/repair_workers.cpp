// The skipped candidates' spans read, and their repairs tried on the scan's spare threads.
#include "extract/repair_workers.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "dbfile/layout.h"
#include "extract/column_names.h"
#include "platform/worker_thread.h"

namespace kx {

namespace {

// Where the span of a candidate ends, `most` bytes on at most: at the first block after its own
// whose byte 10 (which `says_record(at)` reads, for every such block in turn) says data record;
// `most` when none does before it.
template <class SaysRecord>
size_t span_end(size_t most, SaysRecord&& says_record) {
  for (size_t at = kBlockSize; at + 10 < most; at += kBlockSize) {
    if (says_record(at)) return at;
  }
  return most;
}

size_t span_most(const FilePiece& file, int64_t pos, size_t most) {
  const int64_t left = std::max<int64_t>(0, file.length() - pos);
  return static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(most)));
}

}  // namespace

size_t read_own_span(const FilePiece& file, int64_t pos, size_t most, std::vector<uint8_t>& out) {
  most = span_most(file, pos, most);
  const size_t base = out.size();
  // Read in growing pieces: most spans end within a block or two.
  size_t have = 0, piece = 4 * kBlockSize;
  const auto read_to = [&](size_t want) {
    while (have < want) {
      const size_t n = std::min(most - have, piece);
      out.resize(base + have + n + DecodedRecord::kSlack);
      file.read(pos + static_cast<int64_t>(have), out.data() + base + have, n);
      have += n;
      piece *= 2;
    }
  };
  const size_t span = span_end(most, [&](size_t at) {
    read_to(at + 11);
    return out[base + at + 10] == kDataRecord;
  });
  read_to(span);
  out.resize(base + span + DecodedRecord::kSlack);
  return span;
}

std::optional<std::span<const uint8_t>> own_span_in_piece(const FilePiece& file, int64_t pos,
                                                          size_t most) {
  most = span_most(file, pos, most);
  const int64_t from = pos - file.base();
  if (from < 0 || static_cast<uint64_t>(from) > file.valid()) return std::nullopt;
  const size_t held = file.valid() - static_cast<size_t>(from);
  const uint8_t* bytes = file.data() + from;
  bool short_of = false;
  const size_t span = span_end(most, [&](size_t at) {
    if (at + 10 >= held) short_of = true;
    return short_of || bytes[at + 10] == kDataRecord;
  });
  if (short_of || span > held) return std::nullopt;
  return std::span<const uint8_t>(bytes, span);
}

void RepairWorkers::Batch::add(const RepairQueue::Entry& e, std::span<const uint8_t> span) {
  const size_t at = bytes.size();
  bytes.insert(bytes.end(), span.begin(), span.end());
  bytes.insert(bytes.end(), DecodedRecord::kSlack, 0);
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

DecodedRecord RepairWorkers::Batch::record(const Job& j) const {
  DecodedRecord record;
  record.offset = j.entry.offset;
  const std::span<const uint8_t> s = span(j);
  record.generation = byte_at(s, 11);
  record.body = s.subspan(j.body_from, j.body_size);
  record.ends = {lanes[j.lane].ends.data() + j.ends_at, j.fields};
  record.length = static_cast<int64_t>(j.length);
  return record;
}

RepairWorkers::RepairWorkers(const RepairCensus* shapes, int threads, RepairMaking making)
    : shapes_(shapes), making_(making) {
  const int wanted = shapes != nullptr ? std::min(threads, kMaxThreads) : 0;
  own_.resize(static_cast<size_t>(std::max(wanted, 0)) + 1);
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
  b.lanes.resize(own_.size());
  for (Lane& lane : b.lanes) {
    lane.ends.clear();
    lane.marks.clear();
    lane.lines.clear();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    batch_ = &b;
    ++round_;
  }
  // One thread is woken here, and each thread woken wakes the next while jobs are left: the
  // wake-ups cost the threads' time, not the caller's.
  go_.notify_one();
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
    j.repaired = false;
    if (shapes_ == nullptr) continue;
    // The repair's vectors are made and freed on this thread.
    const std::optional<Repair> r = repair_record(b.span(j), *shapes_, own_[lane].scratch);
    if (r) made(b, j, *r, lane);
  }
}

void RepairWorkers::made(Batch& b, Job& j, const Repair& r, size_t lane) {
  Own& own = own_[lane];
  Lane& out = b.lanes[lane];
  j.repaired = true;
  j.lane = lane;
  j.kinds = 0;
  for (int k = 0; k < kRepairKindCount; ++k) {
    if (r.has(static_cast<RepairKind>(k))) j.kinds |= static_cast<uint8_t>(1 << k);
  }
  const DecodedRecord record = repaired_record(j.entry.offset, b.span(j), r, own.ends);
  j.fields = record.field_count();
  j.length = static_cast<size_t>(record.length);
  j.body_from = static_cast<size_t>(record.body.data() - b.span(j).data());
  j.body_size = record.body.size();
  j.ends_at = out.ends.size();
  out.ends.insert(out.ends.end(), own.ends.begin(), own.ends.end());
  j.mark_at = out.marks.size();
  if (making_.marks) mark(out.marks, r, j.fields, own);
  j.mark_size = out.marks.size() - j.mark_at;
  j.line = making_.maker != nullptr;
  if (!j.line) return;
  j.line_at = out.lines.size();
  making_.maker->make_line({.stored = record,
                            .how = Placement::kRepaired,
                            .shape = j.fields,
                            .marker = std::string_view(out.marks).substr(j.mark_at, j.mark_size)},
                           out.lines);
  j.line_size = out.lines.size() - j.line_at;
}

void RepairWorkers::mark(std::string& marks, const Repair& r, size_t fields, Own& own) const {
  auto names = std::find_if(own.names.begin(), own.names.end(),
                            [&](const auto& n) { return n.first == fields; });
  if (names == own.names.end()) {
    // Once for each shape in each lane.
    const std::vector<std::string> list =
        making_.field_names != nullptr ? *making_.field_names : std::vector<std::string>();
    names = own.names.emplace(own.names.end(), fields, column_names(list, fields));
  }
  marks += repair_mark(r, names->second);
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
    if (b->next.load(std::memory_order_relaxed) < b->jobs.size()) go_.notify_one();
    work(*b, lane);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

}  // namespace kx
