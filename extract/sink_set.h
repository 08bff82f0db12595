// The sinks of one run beside the record files, built from the options in one place: the field
// name list for the column names, the realignment, the SQLite database.
//
// Both front ends use it the same way through the run's steps: open() once the header is read
// and before the scan, attach() to the scan's placer, the design and programming texts as their
// steps make them, close() once the scan has ended. Without --csv, --sqlite and --realign it adds
// nothing, so the classic run is untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/placement.h"
#include "extract/realign.h"
#include "extract/record_sink.h"
#include "extract/run.h"
#include "extract/sqlite_sink.h"

namespace kx {

class SinkSet {
 public:
  // `options_text`: the command line's options as the salvage table records them.
  SinkSet(Run& run, std::string options_text);
  SinkSet(const SinkSet&) = delete;
  SinkSet& operator=(const SinkSet&) = delete;

  // Reads the field name list and creates the database. False when the database cannot be
  // created; `error` says why (the record files are written all the same).
  bool open(std::string* error);
  // A sink of the caller's beside those of the options (not owned; it must outlive the scan).
  void add(RecordSink& sink) { extra_.push_back(&sink); }
  // Gives the scan's placer every sink, the name list's count and the realignment.
  void attach(Placer& placer);

  // DESIGN.ASC or PROGRAM.ASC as this run wrote it (for the database).
  void design_written(std::string text) { design_ = std::move(text); }
  void programming_written(std::string text) { programming_ = std::move(text); }

  // Completes the database with what the scan found (`placer`: its shapes and realignment),
  // whether it `completed` or was stopped (the salvage table tells which). False when it could
  // not be written; `error` says why.
  bool close(const Placer& placer, bool completed, std::string* error);

  // The database, when one is made.
  const SqliteSink* database() const { return sqlite_.get(); }

 private:
  Run& run_;
  std::string options_text_;
  std::unique_ptr<SqliteSink> sqlite_;
  std::vector<RecordSink*> extra_;
  std::string design_, programming_;
};

// The output options as the salvage table records them ("--csv --realign -g").
std::string output_options_text(const OutputOptions& out, bool gen_dump);

// Lines for the summary: for each off shape, how many records were realigned and where the
// shift was, and how many were left alone and why.
std::vector<std::string> realign_summary(const RealignTally& tally);

}  // namespace kx
