// What the steps over the database file tell the outside: events, each with its byte offsets.
//
// extract/ never draws and never prints. Every step reports through a Reporter that the front end
// gives the run (Run::reporter): the full screen turns the events into its screens, boxes and
// sounds, batch into its progress line, summary and JSON, the damage map into its regions.
// Several listeners hear one run through a ReporterFanOut.
//
// Cost. scan_progress comes when the figure or the bar would change and at least every
// kProgressBlocks blocks (never per record); record_placed comes once per record placed,
// record_written once per line written and candidate_skipped once per candidate given up, so
// those three are on the hot path. Their event is a small struct passed by reference: no
// allocation, no string built (the file name is a view of the name the output files keep).
// Listeners that draw throttle themselves (the full screen draws per-record fields only when a
// frame is due) and catch up in sync(). A listener says which record events it hears
// (record_events): where none of a run's listeners hears every record, the scan places runs of
// records as stored at once and tells them with one records_placed per run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// The steps of one run, in the order they run.
enum class Step : uint8_t {
  kOpen,         // open the database file, reserve the buffers, read the header
  kAccess,       // the access rights check (asks through the prompter)
  kDesign,       // the form design into DESIGN.ASC
  kLock,         // the design lock (asks through the prompter)
  kCatalogue,    // the field catalogue: names and ids
  kProgramming,  // the programming into PROGRAM.ASC
  kScan,         // the data records into the record files
};
inline constexpr int kStepCount = 7;

// How a step ended.
enum class StepOutcome : uint8_t {
  kDone,            // it did what it does (its output written, access granted, catalogue loaded)
  kNothingWritten,  // it ran to its end but found nothing to write (the classic screens call
                    // this complete too)
  kNotFound,        // the structure it reads is missing or damaged: nothing extracted
  kOutputFailed,    // its output could not be created or written (output_failed came first)
  kRefused,         // the answers to the prompter were refused (access, design lock)
  kCancelled,       // a break or a signal stopped it
  kFailed,          // it could not start (the database not opened, no memory, no header)
};

// The structures of the file a step found, for a map of the file.
enum class Structure : uint8_t {
  kFileHeader,        // the file header at byte 0
  kChunkIndex,        // a block of the chunk index
  kFormDesign,        // the form design chunk
  kFieldNames,        // the field name list
  kFieldDescriptors,  // the field descriptors (ids)
  kProgramming,       // the programming chunk
  kAccessRights,      // the access rights list
  kFormDescriptor,    // the form descriptor (lock flags and password)
};

// Why a candidate (a block whose chunk header says data record) gave no line.
enum class SkipReason : int {
  kImplausibleHeader = 0,  // ctype 1, but another field is outside the plausibility limits
  kNoFields,               // the record has no fields
  kNegativeLength,         // a field ends before it starts
  kAllEmpty,               // every field is empty
  kTooLarge,               // a field or the line does not fit its buffer
};
inline constexpr int kSkipReasonCount = 5;

// How a record was placed (extract/placement.h).
enum class Placement : uint8_t {
  kAsStored,   // in the table of its own field count, fields as stored
  kRealigned,  // moved back into the table's shape (what was guessed is in its marker)
  kRepaired,   // a broken record that a repair made whole
};

struct StructureFound {
  Structure kind;
  int64_t offset;  // first byte in the database file
  int64_t length;  // bytes it covers as the step read it (header included)
};

// The walk's position; the figure and the bar as the progress screen shows them.
struct ScanProgress {
  int64_t pos;          // the block being examined
  int64_t length;       // the file's length
  float percent;        // the progress value of the block (block_percent)
  int bar_cells;        // full cells of the progress bar (percent / 3)
  bool figure_changed;  // the shown figure moves to another value with this event
  bool bar_changed;     // the bar grows with this event
};

// One line written to a record file.
struct RecordWritten {
  int64_t offset;         // the record chunk's first byte in the database file
  int64_t count;          // records written so far in this run, this one included
  std::string_view file;  // the output file (DOS path as the run built it); valid during the call
  int file_id;            // the same file as a small number, stable for the run
  int16_t field_count;
  uint8_t generation;
  bool file_changed;  // the previous record went to another file (or there was none)
  // Bytes of the chunk as its field table gives them (0: not known).
  int64_t length = 0;
};

// A record placed, once per record, once the sinks took it: the map, the provenance and the
// counts hear the shape it was stored with, the table it went to and the file its line went to.
struct RecordPlaced {
  int64_t offset;     // the record chunk's first byte in the database file
  int64_t length;     // bytes of the chunk as its field table gives them
  int stored_fields;  // its field count as stored
  int shape;          // the field count of the table it went to
  Placement how;
  uint8_t generation;
  // The record file its line went to (DOS path as the run built it; valid during the call) and
  // that file's id, stable for the run; empty and -1 when no line was written.
  std::string_view file = {};
  int file_id = -1;
};

// A candidate given up.
struct CandidateSkipped {
  int64_t offset;  // the block's first byte in the database file
  SkipReason reason;
  // For the lost and found, when the sinks hear it after the walk (extract/repair_pass.h): the
  // bytes of its own span, empty when they were not kept, and that span's length (0: not known).
  std::span<const uint8_t> bytes = {};
  int64_t length = 0;
};

// A skipped candidate that the repair took back after the walk (before it is placed).
struct CandidateRepaired {
  int64_t offset;     // the candidate's first byte in the database file
  int64_t length;     // the repaired record's bytes: header, table and fields
  SkipReason reason;  // why the walk had skipped it
};

// How far the repair of the skipped candidates has come, after the walk (with --repair): every
// step of it, and with `redraw` at its start and after a break question covered the screen.
struct RepairProgress {
  int64_t done;   // candidates taken so far
  int64_t total;  // candidates kept for it
  bool redraw;
};

// An output that could not be opened or written.
struct OutputFailed {
  Step step;              // the step whose output it is
  std::string_view path;  // the output file (DOS path as the run built it)
  int error;              // the system's errno, 0 when it gave none
  bool open;              // true: the open failed; false: a write or the close did
  int64_t count;          // records written so far, after the lines this failure lost
};

// A run of records placed as stored (extract/stored_run.h).
struct RecordsPlaced;

// How a listener hears the records placed (Reporter::record_events).
enum class RecordEvents : uint8_t {
  kEach,  // record_placed and record_written for every record
  kRuns,  // those, or, where the scan places a run of records as stored at once, records_placed
          // once for the run and neither of the two for its records
  kNone,  // none of the three: it overrides none of them
};

// Every method has an empty default: a listener overrides what it needs.
class Reporter {
 public:
  // Blocks walked at most between two scan_progress events.
  static constexpr int64_t kProgressBlocks = 4096;

  // Which record events the listener hears; fixed for its life.
  virtual RecordEvents record_events() const { return RecordEvents::kEach; }

  virtual ~Reporter() = default;

  virtual void step_started(Step) {}
  virtual void step_ended(Step, StepOutcome) {}
  virtual void structure_found(const StructureFound&) {}
  virtual void scan_progress(const ScanProgress&) {}
  virtual void record_placed(const RecordPlaced&) {}
  // The scan has placed its last record: the table's shape of the run (0: no record), once.
  virtual void table_shape_decided(int) {}
  virtual void record_written(const RecordWritten&) {}
  // With RecordEvents::kRuns: the records of a run placed as stored, their lines written (their
  // record_written and record_placed in one), the last one's count in num_data_recs.
  virtual void records_placed(const RecordsPlaced&) {}
  virtual void candidate_skipped(const CandidateSkipped&) {}
  virtual void candidate_repaired(const CandidateRepaired&) {}
  virtual void repair_progress(const RepairProgress&) {}
  virtual void output_failed(const OutputFailed&) {}
  // A step could not reserve the memory it needs (it then ends with kFailed or goes without).
  virtual void no_memory(Step) {}
  // The run is about to wait (a key, a question), flush its files or end: whatever a listener
  // held back to save time must be shown now.
  virtual void sync() {}
};

// Hands every event to each listener in turn, in the order they were added; the record events
// only to the listeners that hear them. The listeners are not owned and must outlive the fan-out;
// a fan-out added to another has every listener of its own by then.
class ReporterFanOut final : public Reporter {
 public:
  ReporterFanOut() = default;
  explicit ReporterFanOut(std::vector<Reporter*> listeners) {
    for (Reporter* r : listeners) add(*r);
  }
  void add(Reporter& listener) {
    to_.push_back(&listener);
    const RecordEvents hears = listener.record_events();
    if (hears != RecordEvents::kNone) records_.push_back(&listener);
    if (hears == RecordEvents::kRuns) runs_.push_back(&listener);
  }

  // kEach when a listener hears every record; else kRuns when one hears runs; else kNone.
  RecordEvents record_events() const override {
    if (records_.size() > runs_.size()) return RecordEvents::kEach;
    return runs_.empty() ? RecordEvents::kNone : RecordEvents::kRuns;
  }

  void step_started(Step s) override {
    for (Reporter* r : to_) r->step_started(s);
  }
  void step_ended(Step s, StepOutcome o) override {
    for (Reporter* r : to_) r->step_ended(s, o);
  }
  void structure_found(const StructureFound& e) override {
    for (Reporter* r : to_) r->structure_found(e);
  }
  void scan_progress(const ScanProgress& e) override {
    for (Reporter* r : to_) r->scan_progress(e);
  }
  void record_placed(const RecordPlaced& e) override {
    for (Reporter* r : records_) r->record_placed(e);
  }
  void table_shape_decided(int fields) override {
    for (Reporter* r : to_) r->table_shape_decided(fields);
  }
  void record_written(const RecordWritten& e) override {
    for (Reporter* r : records_) r->record_written(e);
  }
  void records_placed(const RecordsPlaced& e) override {
    for (Reporter* r : runs_) r->records_placed(e);
  }
  void candidate_skipped(const CandidateSkipped& e) override {
    for (Reporter* r : to_) r->candidate_skipped(e);
  }
  void candidate_repaired(const CandidateRepaired& e) override {
    for (Reporter* r : to_) r->candidate_repaired(e);
  }
  void repair_progress(const RepairProgress& e) override {
    for (Reporter* r : to_) r->repair_progress(e);
  }
  void output_failed(const OutputFailed& e) override {
    for (Reporter* r : to_) r->output_failed(e);
  }
  void no_memory(Step s) override {
    for (Reporter* r : to_) r->no_memory(s);
  }
  void sync() override {
    for (Reporter* r : to_) r->sync();
  }

 private:
  std::vector<Reporter*> to_;
  std::vector<Reporter*> records_;  // those that hear record events, each or in runs
  std::vector<Reporter*> runs_;     // of those, the ones that hear runs
};

}  // namespace kx
