// Placement: the one step that decides where each decoded record goes, once per record.
//
// A record goes to the table of its own field count as stored, or, with realignment, into the
// table's shape when the realigner finds a clear fit (extract/realign.h), or, from a repair, as
// repaired. The placed record goes to every sink, in the order they were added, and then to the
// record_placed event (the map, provenance and counts hear the shape it was stored with, the
// table it went to and the file its line went to, as the record files' sink told it): all of
// them get the same PlacedRecord, and none of them decides a shape.
//
// Every record is counted in the census (extract/column_profile.h), which decides the table's
// shape for the whole run. With realignment the census profiles the records too, and the file
// is read once: a record that may need realigning (one or two fields off the table's shape as
// the records so far decide it, or any record before the shape has settled) waits
// (extract/waiting_records.h) and is placed at finish(), when the shape and its profile are
// known. There an off shape with at least half as many records as the table's is a table of its
// own and left as it is; the others are realigned where the realigner finds a clear fit.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/column_profile.h"
#include "extract/decoded_record.h"
#include "extract/realign.h"
#include "extract/record_sink.h"
#include "extract/reporter.h"
#include "extract/waiting_records.h"
#include "platform/file_services.h"

namespace kx {

class CensusFeed;

class Placer {
 public:
  // Records before the table's shape counts as settled (when the name list's count has no
  // record yet): they all wait.
  static constexpr int64_t kSettleRecords = 1024;

  explicit Placer(Reporter& reporter);
  ~Placer();
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // A sink that takes every placed record; not owned, it must outlive the placer.
  void add_sink(RecordSink& sink) { sinks_.push_back(&sink); }
  // The field count of the field name list, for the table's shape (0: none). Before the first
  // record.
  void set_named_fields(size_t named) { census_ = ShapeCensus(named, false); }
  // Realigns records off the table's shape: `column_names` names the columns of a shape from the
  // name list (extract/column_names.h), waiting records go to scratch files of `files` past
  // `memory_bytes`. Before the first record.
  // With `threads` above 1 the census profiles the records on a thread of its own while the
  // scan goes on, and the waiting records are aligned at the end a batch at a time on threads of
  // their own while the batch before is handed over, in the order they came.
  void realign(std::vector<std::string> field_names, FileServices& files, int threads = 1,
               size_t memory_bytes = WaitingRecords::kDefaultMemory);
  // The records placed come from `source` (WaitingRecords::reread_from): a long one waits
  // without its bytes, read again from there when it is placed.
  void reread_from(ReadAhead& source);

  // Profiles the shapes of the records placed, a shape's first `full_sample`, then one in
  // `sample_step`, for the repair of skipped records (extract/repair_profile.h); with
  // realignment the census profiles them as that needs. Each record profiled is told to `also`
  // (not owned; until stop_telling()). With `threads` above 1 the census profiles on a thread of
  // its own. Before the first record.
  void learn_shapes(int64_t full_sample, int64_t sample_step, ProfiledRecords* also, int threads);
  // Every record profiled so far is told, and no more will be.
  void stop_telling();

  // Places a decoded record and hands it on, or keeps it waiting. False when a sink failed (the
  // scan then ends as on a failed output; the sink has reported the failure).
  bool place(const DecodedRecord& record);
  // True when every record is placed as stored at once, counted (and some profiled) and nothing
  // more, and the one sink takes runs: the caller may then place runs of records
  // (extract/stored_run.h) instead, of at most profiled_after() records each, and the record the
  // census profiles with place().
  bool places_runs() const;
  // How many records of `fields` fields may be placed next before one the census profiles (0:
  // the next one); INT64_MAX when it profiles none.
  int64_t profiled_after(size_t fields) const { return census_.unsampled_ahead(fields); }
  // Places every record of the run as place() places each in turn, the listeners told with one
  // records_placed (when they hear runs). False when a sink failed: then, as place() for the
  // run's first record, that record alone is counted and told (with no file), and the others
  // are not placed.
  bool place_run(StoredRun& run);
  // A record that a repair made whole from a candidate the decoder gave up: placed as repaired
  // in the table of its field count; `what` says what was repaired. `made_line`: its line made
  // ahead by line_maker().
  bool place_repaired(const DecodedRecord& record, std::string_view what,
                      std::optional<std::span<const uint8_t>> made_line = std::nullopt);
  // The sink that makes the lines of the records it takes (RecordSink::makes_lines), the first
  // of them; null when none does.
  const RecordSink* line_maker() const;
  // Some sink writes the markers of the records it takes (RecordSink::uses_markers).
  bool markers_used() const;
  // A candidate that gave no record: to every sink (the scan reports it to the run's reporter).
  void skipped(const CandidateSkipped& e);
  // The scan has ended (complete or stopped): every record is profiled, and the waiting records
  // are placed. False when a sink failed. Call once.
  bool finish();

  // Records may wait: realign() was called and finish() was not.
  bool realigning() const { return realigning_; }
  // The table's shape as the records so far decide it (0: no record).
  size_t table_shape() const { return census_.table_shape(); }
  const ShapeCensus& census() const { return census_; }
  // The same for those who finish its profiles (ShapeCensus::profile).
  ShapeCensus& census() { return census_; }
  // What the realignment did (empty without it).
  const RealignTally& tally() const { return tally_; }
  // Records that could not wait and were placed as stored at once, and waiting records the
  // scratch file did not give back.
  int64_t unwaited() const { return unwaited_; }
  int64_t waiting_lost() const { return waiting_ ? waiting_->lost() : 0; }

 private:
  // To every sink until one fails, then to the event (whether or not a sink failed).
  bool hand_over(PlacedRecord placed);
  bool as_stored(const DecodedRecord& record,
                 std::optional<std::span<const uint8_t>> made_line = std::nullopt) {
    return hand_over({.stored = record,
                      .how = Placement::kAsStored,
                      .shape = record.field_count(),
                      .made_line = made_line});
  }
  // The record waits, or is placed at once when it cannot.
  bool wait(const DecodedRecord& record);
  std::unique_ptr<WaitingRecords> new_waiting() const;
  // The records that waited for the shape to settle: those that cannot be realigned into it go
  // now, the others wait on.
  bool settle();
  // A waiting record at the end: whether `realigner` is to align it into `shape` (an off shape
  // that is not a table of its own); then placed as stored, or realigned as `a` says, with
  // `marker` (null: made here) and the line made ahead for it, if any.
  bool to_align(const DecodedRecord& record, size_t shape, const Realigner* realigner);
  bool place_waiting(const DecodedRecord& record, size_t shape, const Realigner* realigner,
                     const std::optional<Alignment>& a, const std::string* marker = nullptr,
                     std::optional<std::span<const uint8_t>> made_line = std::nullopt);
  // The waiting records, aligned on `threads_` threads a batch at a time, their lines made there
  // too by the sink that makes lines.
  bool place_all_waiting(size_t shape, const Realigner* realigner);
  // The same on this thread alone.
  bool place_waiting_here(size_t shape, const Realigner* realigner);
  bool off_shape(size_t fields, size_t shape) const {
    return fields != shape && fields + 2 >= shape && fields <= shape + 2 && fields > 0;
  }

  Reporter* reporter_;
  std::vector<RecordSink*> sinks_;
  ShapeCensus census_{0, false};
  std::unique_ptr<CensusFeed> feed_;  // the census's profiling thread, with threads_ above 1
  bool realigning_ = false;
  bool settled_ = false;
  std::vector<std::string> field_names_;
  std::unique_ptr<WaitingRecords> waiting_;
  FileServices* files_ = nullptr;
  size_t memory_bytes_ = 0;
  int threads_ = 1;
  ReadAhead* source_ = nullptr;
  std::vector<int64_t> early_;  // per field count: placed at once as the table's shape then
  RealignTally tally_;
  int64_t unwaited_ = 0;
  std::string marker_;  // the marker of the record being placed
  LinePlace line_;      // where the line of the record being placed went
};

}  // namespace kx
