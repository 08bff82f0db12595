// Placement of each record: as stored, waiting, realigned or repaired; the event and the sinks.
#include "extract/placement.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "extract/byte_store.h"
#include "extract/column_names.h"
#include "extract/stored_run.h"
#include "platform/worker_thread.h"

namespace kx {
namespace {

using Unread = WaitingRecords::Unread;

// Helper threads kept for the whole end phase, so that a batch costs no thread's start: start()
// sets them to `work(t)` for every t from 1 below size(), and finish() runs t 0 on the caller's
// thread and returns when all are done; the caller is free between the two. With no thread to
// be had the caller runs the helpers' shares too.
class Crew {
 public:
  explicit Crew(int threads) {
    for (int t = 1; t < threads; ++t) {
      try {
        threads_.push_back(start_worker([this, t] { serve(static_cast<size_t>(t)); }));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    go_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  size_t size() const { return threads_.size() + 1; }
  // `work` must outlive finish().
  void start(const std::function<void(size_t)>& work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = &work;
      running_ = threads_.size();
      ++round_;
    }
    go_.notify_all();
  }
  void finish() {
    (*work_)(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
    work_ = nullptr;
  }

 private:
  void serve(size_t t) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      go_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      const std::function<void(size_t)>* work = work_;
      lock.unlock();
      (*work)(t);
      lock.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable go_, done_;
  const std::function<void(size_t)>* work_ = nullptr;
  size_t running_ = 0;
  uint64_t round_ = 0;
  bool stop_ = false;
};

// Records copied out of the scan or the drain, each with a tag (1: to be aligned), and, once
// prepared, the alignments and the lines made ahead. A record that waited as its place in the
// database has its room here, and its bytes are read into it when the batch is prepared.
struct CopiedRecords {
  static constexpr size_t kRecords = 2048;
  static constexpr size_t kBytes = 8 << 20;

  struct Held {
    int64_t offset, length;
    uint8_t generation;
    int64_t tag;
    size_t body_at, body_size, ends_at, fields;
    int64_t read_at;  // where its bytes are to be read from (-1: they are here)
  };
  std::vector<Held> held;
  ByteStore bytes;  // each body followed by the slack a record promises
  std::vector<uint32_t> ends;
  // Made by preparer()'s work, per record: its alignment, its marker when realigned, and where its
  // line lies among the lines of the thread that made it.
  std::vector<std::optional<Alignment>> aligned;
  std::vector<std::string> markers;
  std::vector<std::vector<uint8_t>> lines;  // per thread
  struct LineAt {
    size_t thread, from, length;
  };
  std::vector<LineAt> line_at;

  bool full() const { return held.size() >= kRecords || bytes.size() >= kBytes; }
  // Copies `r`, or with `unread` keeps room for the bytes it names.
  void add(const DecodedRecord& r, int64_t tag, const WaitingRecords::Unread* unread = nullptr) {
    const size_t size = unread != nullptr ? unread->size : r.body.size();
    const size_t at = bytes.extend(size + DecodedRecord::kSlack);
    held.push_back({r.offset, r.length, r.generation, tag, at, size, ends.size(), r.field_count(),
                    unread != nullptr ? unread->at : -1});
    if (unread == nullptr && size > 0) std::memcpy(bytes.data() + at, r.body.data(), size);
    std::memset(bytes.data() + at + size, 0, DecodedRecord::kSlack);
    ends.insert(ends.end(), r.ends.begin(), r.ends.end());
  }
  DecodedRecord record(size_t i) const {
    const Held& h = held[i];
    DecodedRecord r;
    r.offset = h.offset;
    r.length = h.length;
    r.generation = h.generation;
    r.body = {bytes.data() + h.body_at, h.body_size};
    r.ends = {ends.data() + h.ends_at, h.fields};
    return r;
  }
  // The line made ahead for record i (unset when no sink made it).
  std::optional<std::span<const uint8_t>> line(size_t i) const {
    if (i >= line_at.size() || lines.empty()) return std::nullopt;
    const LineAt& at = line_at[i];
    return std::span<const uint8_t>(lines[at.thread].data() + at.from, at.length);
  }
  // Records a thread that prepares takes at a time: a thread that the host holds up keeps the
  // others waiting for no more than these.
  static constexpr size_t kShare = 32;
  // The work of each thread of a crew of `threads` that prepares the batch, each taking the next
  // kShare records in turn (from `next`, set to 0 here): aligns the records tagged 1 and, given
  // the sink that makes lines, makes the line of each record as it is to be placed (into
  // `shape` when it aligned, else as stored). The records that waited as their places are read
  // from `from` first. The alignments of the batch before are let go here, each by the thread
  // that takes its place, off the thread that placed them.
  std::function<void(size_t)> preparer(const Realigner& realigner, size_t shape,
                                       const RecordSink* maker, size_t threads,
                                       const WaitingRecords* from, std::atomic<size_t>& next) {
    aligned.resize(held.size());
    markers.resize(held.size());
    line_at.assign(held.size(), {0, 0, 0});
    lines.resize(maker != nullptr ? threads : 0);
    next.store(0, std::memory_order_relaxed);
    const auto share = [this, &realigner, shape, maker, from](size_t i, size_t t, AlignWork& work) {
      const Held& h = held[i];
      if (h.read_at >= 0) from->read_again(h.read_at, bytes.data() + h.body_at, h.body_size);
      const DecodedRecord r = record(i);
      if (h.tag == 1) {
        aligned[i] = realigner.align(r, work);
      } else {
        aligned[i].reset();
      }
      const std::optional<Alignment>& a = aligned[i];
      markers[i] = a ? realigner.marker(*a) : std::string();
      if (maker == nullptr) return;
      std::vector<uint8_t>& out = lines[t];
      const size_t at = out.size();
      if (a) {
        maker->make_line({.stored = r,
                          .how = Placement::kRealigned,
                          .shape = shape,
                          .values = a->values,
                          .rest = a->rest,
                          .marker = markers[i]},
                         out);
      } else {
        maker->make_line({.stored = r, .how = Placement::kAsStored, .shape = r.field_count()}, out);
      }
      line_at[i] = {t, at, out.size() - at};
    };
    return [this, share, maker, &next](size_t t) {
      if (maker != nullptr) lines[t].clear();
      AlignWork work;
      for (;;) {
        const size_t first = next.fetch_add(kShare, std::memory_order_relaxed);
        if (first >= held.size()) break;
        for (size_t i = first; i < std::min(first + kShare, held.size()); ++i) share(i, t, work);
      }
    };
  }
  // Forgets the records; what was prepared stays until the batch is prepared again.
  void clear() {
    held.clear();
    bytes.clear();
    ends.clear();
  }
};

// A batch being prepared by the helpers of a crew while the caller fills the next one: begin()
// sets them to it, end() takes the caller's share and returns the batch once all are done.
class Preparing {
 public:
  void begin(CopiedRecords& batch, const Realigner& realigner, size_t shape,
             const RecordSink* maker, Crew& crew, const WaitingRecords* from) {
    batch_ = &batch;
    work_ = batch.preparer(realigner, shape, maker, crew.size(), from, next_);
    crew.start(work_);
  }
  // The batch prepared; null when none was begun.
  CopiedRecords* end(Crew& crew) {
    if (batch_ == nullptr) return nullptr;
    crew.finish();
    return std::exchange(batch_, nullptr);
  }

 private:
  CopiedRecords* batch_ = nullptr;
  std::atomic<size_t> next_{0};
  std::function<void(size_t)> work_;
};

// Batches on their way from the drain, which fills and prepares them, to the hand-over, in the
// order they were filled; a batch handed over goes back to be filled again. kBatches bound the
// memory: one batch handed over, one prepared and waiting, one being filled.
class Conveyor {
 public:
  static constexpr size_t kBatches = 3;

  Conveyor() {
    for (CopiedRecords& b : batches_) empty_.push_back(&b);
  }

  // An empty batch to fill; null once the hand-over has stopped.
  CopiedRecords* to_fill() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
    if (stopped_) return nullptr;
    CopiedRecords* b = empty_.back();
    empty_.pop_back();
    return b;
  }
  void filled(CopiedRecords* b) { put(full_, b); }
  // No batch is filled any more.
  void done_filling() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // The next batch filled, in order; null when every batch filled was handed over.
  CopiedRecords* to_hand_over() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    CopiedRecords* b = full_.front();
    full_.pop_front();
    return b;
  }
  void handed_over(CopiedRecords* b) { put(empty_, b); }
  // The hand-over ends: the drain stops at its next batch.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  template <class Batches>
  void put(Batches& to, CopiedRecords* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    to.push_back(b);
    changed_.notify_all();
  }

  std::array<CopiedRecords, kBatches> batches_;
  std::vector<CopiedRecords*> empty_;
  std::deque<CopiedRecords*> full_;
  bool done_ = false, stopped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

// The census's profiling on a thread of its own: the records to profile are copied, a batch at
// a time, and profiled in the order they were counted while the scan goes on. The crew of one
// helper is made with the first batch and kept to the end, each batch handed to it with one
// wake-up; with no thread to be had the caller profiles each batch itself.
class CensusFeed {
 public:
  explicit CensusFeed(ShapeCensus& census)
      : census_(census), work_([this](size_t t) {
          if (t + 1 == crew_->size()) profile();  // the helper, else the caller alone
        }) {}
  ~CensusFeed() { finish(); }
  CensusFeed(const CensusFeed&) = delete;
  CensusFeed& operator=(const CensusFeed&) = delete;

  // A record the census samples.
  void add(const DecodedRecord& record) {
    filling_.add(record, 0);
    if (filling_.full()) next();
  }
  // Every record added is in the census's profiles when this returns.
  void finish() {
    next();
    idle();
  }

 private:
  // The batch being profiled is done.
  void idle() {
    if (std::exchange(busy_, false)) crew_->finish();
  }
  void next() {
    if (filling_.held.empty()) return;
    idle();
    std::swap(filling_, profiling_);
    filling_.clear();
    if (!crew_) crew_.emplace(2);
    crew_->start(work_);
    busy_ = true;
  }
  void profile() {
    for (size_t i = 0; i < profiling_.held.size(); ++i) {
      census_.profile_record(profiling_.record(i));
    }
  }

  ShapeCensus& census_;
  CopiedRecords filling_, profiling_;
  const std::function<void(size_t)> work_;
  std::optional<Crew> crew_;
  bool busy_ = false;  // the crew was started on profiling_ and not yet finished
};

void Placer::realign(std::vector<std::string> field_names, FileServices& files, int threads,
                     size_t memory_bytes) {
  threads_ = std::max(threads, 1);
  census_ = ShapeCensus(field_names.size(), true);
  field_names_ = std::move(field_names);
  files_ = &files;
  memory_bytes_ = memory_bytes;
  waiting_ = new_waiting();
  early_.assign(ShapeCensus::kMaxFields + 1, 0);
  realigning_ = true;
  if (threads_ > 1) feed_ = std::make_unique<CensusFeed>(census_);
}

void Placer::reread_from(ReadAhead& source) {
  source_ = &source;
  if (waiting_) waiting_->reread_from(source);
}

std::unique_ptr<WaitingRecords> Placer::new_waiting() const {
  auto waiting = std::make_unique<WaitingRecords>(*files_, memory_bytes_);
  if (source_ != nullptr) waiting->reread_from(*source_);
  return waiting;
}

void Placer::learn_shapes(int64_t full_sample, int64_t sample_step, ProfiledRecords* also,
                          int threads) {
  if (!realigning_ && !census_.profiled()) {
    census_ = ShapeCensus(census_.named(), true, full_sample, sample_step);
  }
  census_.also_tell(also);
  if (threads > 1 && !feed_) feed_ = std::make_unique<CensusFeed>(census_);
}

void Placer::stop_telling() {
  if (feed_) feed_->finish();
  census_.also_tell(nullptr);
}

bool Placer::hand_over(PlacedRecord placed) {
  line_ = {};
  placed.line = &line_;
  bool taken = true;
  for (RecordSink* sink : sinks_) {
    if (!sink->take(placed)) {
      taken = false;
      break;
    }
  }
  reporter_->record_placed({placed.stored.offset, placed.stored.length,
                            static_cast<int>(placed.stored.field_count()),
                            static_cast<int>(placed.shape), placed.how, placed.stored.generation,
                            line_.file, line_.file_id});
  return taken;
}

bool Placer::places_runs() const {
  // One sink: with several, one could take a run that the next one refused.
  return !realigning_ && sinks_.size() == 1 && sinks_[0]->takes_runs();
}

bool Placer::place_run(StoredRun& run) {
  line_ = {};
  run.line = &line_;
  const bool taken = sinks_[0]->take_run(run);
  // The sink failed on the first record: the others never came.
  if (!taken) run.records = run.records.first(1);
  census_.count_records(run.fields, static_cast<int64_t>(run.records.size()));
  if (reporter_->record_events() == RecordEvents::kRuns) {
    reporter_->records_placed(
        {run.records, static_cast<int>(run.fields), line_.file, line_.file_id});
  }
  return taken;
}

bool Placer::wait(const DecodedRecord& record) {
  if (waiting_->add(record)) return true;
  ++unwaited_;
  return as_stored(record);
}

bool Placer::settle() {
  settled_ = true;
  const size_t shape = census_.table_shape();
  const std::unique_ptr<WaitingRecords> before = std::move(waiting_);
  waiting_ = new_waiting();
  return before->drain([&](const DecodedRecord& r) {
    const size_t n = r.field_count();
    if (off_shape(n, shape)) return wait(r);
    if (n == shape && n <= ShapeCensus::kMaxFields) ++early_[n];
    return as_stored(r);
  });
}

bool Placer::place(const DecodedRecord& record) {
  if (feed_) {
    const int64_t seen = census_.count_record(record);
    if (seen >= 0 && census_.samples(seen) && census_.serves(record.field_count())) {
      feed_->add(record);
    }
  } else {
    census_.take(record);
  }
  if (!realigning_) return as_stored(record);
  if (!settled_) {
    const size_t named = census_.named();
    const bool settles =
        (named > 0 && census_.count(named) > 0) || census_.records() >= kSettleRecords;
    if (!settles) return wait(record);
    if (!settle()) return false;
  }
  const size_t n = record.field_count();
  const size_t shape = census_.table_shape();
  if (off_shape(n, shape)) return wait(record);
  if (n == shape) ++early_[n];
  return as_stored(record);
}

bool Placer::to_align(const DecodedRecord& record, size_t shape, const Realigner* realigner) {
  const size_t n = record.field_count();
  return realigner != nullptr && off_shape(n, shape) && !tally_.by_fields[n].own_table;
}

bool Placer::place_waiting(const DecodedRecord& record, size_t shape, const Realigner* realigner,
                           const std::optional<Alignment>& a, const std::string* marker,
                           std::optional<std::span<const uint8_t>> made_line) {
  const size_t n = record.field_count();
  if (realigner == nullptr || !off_shape(n, shape)) return as_stored(record, made_line);
  if (!to_align(record, shape, realigner)) {
    ++tally_.by_fields[n].left;
    return as_stored(record, made_line);
  }
  tally_.count(n, *realigner, a);
  if (!a) return as_stored(record, made_line);
  if (marker == nullptr) {
    marker_ = realigner->marker(*a);
    marker = &marker_;
  }
  return hand_over({.stored = record,
                    .how = Placement::kRealigned,
                    .shape = shape,
                    .values = a->values,
                    .rest = a->rest,
                    .marker = *marker,
                    .made_line = made_line});
}

Placer::Placer(Reporter& reporter) : reporter_(&reporter) {}
Placer::~Placer() = default;

bool Placer::place_all_waiting(size_t shape, const Realigner* realigner) {
  if (realigner == nullptr || threads_ <= 1) return place_waiting_here(shape, realigner);
  // The sink that makes lines gets them made on the aligning threads too.
  const RecordSink* maker = line_maker();
  // Which field counts are aligned, decided here once: the drain's thread reads no tally.
  std::array<bool, ShapeCensus::kMaxFields + 1> align_fields{};
  for (size_t n = 0; n < align_fields.size(); ++n) {
    align_fields[n] =
        off_shape(n, shape) && !(tally_.by_fields.count(n) && tally_.by_fields.at(n).own_table);
  }
  // The drain fills a batch and prepares it on the threads of the crew, on a thread of its own,
  // while the batches prepared before it are handed over here, in the order they came: the
  // sinks and the writing thread are never kept waiting for a drain or an alignment. The walk's
  // thread and the writing thread keep a core each.
  Crew crew(std::max(threads_ - 2, 1));
  Conveyor conveyor;
  bool drained = true;
  auto drain = [&] {
    // The records that waited as their places are read on the crew's threads. While the crew
    // prepares a batch, the next one is filled.
    const WaitingRecords* from = waiting_.get();
    Preparing preparing;
    const auto prepare = [&](CopiedRecords& batch) {
      if (CopiedRecords* done = preparing.end(crew)) conveyor.filled(done);
      preparing.begin(batch, *realigner, shape, maker, crew, from);
    };
    CopiedRecords* filling = conveyor.to_fill();
    drained = filling != nullptr &&
              waiting_->drain_unread([&](const DecodedRecord& record, const Unread* unread) {
                const size_t n = record.field_count();
                filling->add(record, n < align_fields.size() && align_fields[n] ? 1 : 0, unread);
                if (!filling->full()) return true;
                prepare(*filling);
                filling = conveyor.to_fill();
                return filling != nullptr;
              });
    if (filling != nullptr && !filling->held.empty()) prepare(*filling);
    if (CopiedRecords* done = preparing.end(crew)) conveyor.filled(done);
    conveyor.done_filling();
  };
  std::thread draining;
  try {
    draining = start_worker(drain);
  } catch (const std::system_error&) {
    return place_waiting_here(shape, realigner);
  }
  bool placed = true;
  while (CopiedRecords* b = conveyor.to_hand_over()) {
    for (size_t i = 0; placed && i < b->held.size(); ++i) {
      placed =
          place_waiting(b->record(i), shape, realigner, b->aligned[i], &b->markers[i], b->line(i));
    }
    b->clear();
    conveyor.handed_over(b);
    if (!placed) conveyor.stop();
  }
  draining.join();
  return drained && placed;
}

bool Placer::place_waiting_here(size_t shape, const Realigner* realigner) {
  AlignWork work;
  return waiting_->drain([&](const DecodedRecord& record) {
    std::optional<Alignment> a;
    if (to_align(record, shape, realigner)) a = realigner->align(record, work);
    return place_waiting(record, shape, realigner, a);
  });
}

bool Placer::finish() {
  if (feed_) feed_->finish();
  if (!realigning_) return true;
  realigning_ = false;  // whatever happens below, no record waits any more
  const size_t shape = census_.table_shape();
  std::optional<Realigner> realigner;
  if (const ShapeProfile* profile = shape != 0 ? census_.profile(shape) : nullptr) {
    realigner.emplace(*profile, column_names(field_names_, shape));
    tally_.table_fields = shape;
    // The off shapes, what the scan learned of them before any is placed.
    for (size_t n = shape > 2 ? shape - 2 : 1; n <= shape + 2; ++n) {
      if (!off_shape(n, shape) || census_.count(n) == 0) continue;
      RealignTally::Shape& s = tally_.by_fields[n];
      s.own_table = 2 * census_.count(n) >= census_.count(shape);
      // Placed at once while the table's shape was theirs: left as they are.
      s.early = n <= ShapeCensus::kMaxFields ? early_[n] : 0;
      s.left += s.early;
    }
  }
  return place_all_waiting(shape, realigner ? &*realigner : nullptr);
}

bool Placer::place_repaired(const DecodedRecord& record, std::string_view what,
                            std::optional<std::span<const uint8_t>> made_line) {
  return hand_over({.stored = record,
                    .how = Placement::kRepaired,
                    .shape = record.field_count(),
                    .values = {},
                    .rest = {},
                    .marker = what,
                    .made_line = made_line});
}

bool Placer::markers_used() const {
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [](const RecordSink* sink) { return sink->uses_markers(); });
}

const RecordSink* Placer::line_maker() const {
  for (const RecordSink* sink : sinks_) {
    if (sink->makes_lines()) return sink;
  }
  return nullptr;
}

void Placer::skipped(const CandidateSkipped& e) {
  for (RecordSink* sink : sinks_) sink->skipped(e);
}

}  // namespace kx
