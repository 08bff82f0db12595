// The table outputs of a run around its data scan: column names, realignment, SQLite database.
//
// Both front ends use it the same way: note which text files the run wrote, before_scan() once
// the header is read and before the scan, after_scan() once the scan has ended. Without --csv,
// --sqlite and --realign it does nothing, so the classic run is untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/column_profile.h"
#include "extract/realign.h"
#include "extract/reporter.h"
#include "extract/run.h"
#include "extract/sqlite_sink.h"

namespace kx {

class TableOutputs {
 public:
  // `options_text`: the command line's options as the salvage table records them.
  TableOutputs(Run& run, std::string options_text);
  ~TableOutputs();
  TableOutputs(const TableOutputs&) = delete;
  TableOutputs& operator=(const TableOutputs&) = delete;

  // DESIGN.ASC or PROGRAM.ASC was written by this run (their texts go into the database).
  void design_written() { design_written_ = true; }
  void programming_written() { programming_written_ = true; }

  // Reads the field name list, surveys the records for --realign, creates the database. False
  // when the database cannot be created; `error` says why (the scan should not start). True with
  // cancelled() when a break stopped the survey: then nothing is set up and the run ends.
  bool before_scan(std::string* error);
  bool cancelled() const { return cancelled_; }
  // Completes the database with what the scan found, whether it `completed` or was stopped (the
  // salvage table tells which). False when it could not be written; `error` says why.
  bool after_scan(bool completed, std::string* error);

  // The realignment by off shape (empty without --realign).
  const RealignTally& tally() const { return tally_; }
  size_t dominant_fields() const { return realigner_ ? realigner_->columns() : 0; }
  // The database rows by stored field count, and the shape that became table `records`.
  const SqliteSink* database() const { return sqlite_.get(); }

 private:
  std::string read_back(const char* base, const char* ext);

  Run& run_;
  std::string options_text_;
  bool design_written_ = false;
  bool programming_written_ = false;
  bool cancelled_ = false;
  std::unique_ptr<ShapeCensus> census_;
  std::unique_ptr<Realigner> realigner_;
  RealignTally tally_;
  std::unique_ptr<SqliteSink> sqlite_;
};

// The output options as the salvage table records them ("--csv --realign -g").
std::string output_options_text(const OutputOptions& out, bool gen_dump);

// Lines for the summary: for each off shape, how many records were realigned and where the
// shift was, and how many were left alone.
std::vector<std::string> realign_summary(const RealignTally& tally, size_t dominant);

}  // namespace kx
