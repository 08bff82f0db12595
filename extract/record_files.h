// The record files: every placed record as one line of the file of its shape.
//
// Output line: every field between double quotes, commas between, a line end after the last;
// control bytes become blanks and double quotes apostrophes, so a line stays one line (the
// classic NN.STR). With run.out.utf8 that line is then converted from code page 437 to UTF-8;
// with run.out.csv the record is the lossless RFC 4180 line of extract/line_format.h instead, in
// NN.csv, with a header row, the offsets column and, with realignment, the marker columns. The
// classic line and its UTF-8 form hold the record as stored wherever it was placed: only the CSV
// files take the placed shape.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "extract/output_files.h"
#include "extract/record_decoder.h"
#include "extract/record_sink.h"
#include "extract/run.h"

namespace kx {

// Cleans a field in place: bytes 0-31 become blanks, double quotes apostrophes.
void astrip(std::span<uint8_t> field);

// Base name of a record's output file: the field count, or with gen_dump "g", the generation
// taken unsigned, "f", the field count; cut to 8 characters.
std::string record_base_name(int16_t gen_dump, uint8_t generation, int num_fields);

// The line of the record file for a record as stored, without its line end: the classic line,
// or with `utf8` the classic fields in UTF-8. The record's line when the scan made it ahead
// (DecodedRecord::line) is this line.
//
// stored_line_room: the bytes `out` must have room for. stored_line writes the line at `out`
// and returns its length; `scratch` (kMaxFieldLength bytes) holds a cleaned field on the way to
// UTF-8 (unused for the classic line). No allocation.
size_t stored_line_room(const DecodedRecord& r, bool utf8);
size_t stored_line(const DecodedRecord& r, bool utf8, uint8_t* out, uint8_t* scratch);

class RecordFileSink final : public RecordSink {
 public:
  // Lines go to `files`; `stats.written` counts them. The run gives the options, the name list,
  // the buffers, the reporter (record_written) and num_data_recs.
  RecordFileSink(Run& run, OutputFiles& files, RecordStats& stats);

  // With realignment every CSV file ends its rows with the `_rest` and `_realigned` columns
  // (empty for a record as stored), so that the rows of a file keep one width whatever became
  // of them, and whichever shape the table's turns out to be.
  void set_marked(bool marked) { marked_ = marked; }

  // Appends the record's line to the file of its shape (and, with gen_dump, its generation),
  // counts it in num_data_recs and reports it. False when the file could not be opened or an
  // earlier write to it failed (nothing counted, nothing reported; run.output_filename names
  // the file).
  bool take(const PlacedRecord& record) override;
  // Runs of records as stored, their lines made ahead: every run but with --csv, whose lines
  // take the placed shape. No record_written for them: the run's listeners hear records_placed.
  bool takes_runs() const override { return !run_.out.csv; }
  bool take_run(StoredRun& run) override;
  // The line take() writes for `record`, appended to `out`; reads only the run's options.
  bool makes_lines() const override { return true; }
  // Only the CSV files have marker columns.
  bool uses_markers() const override { return run_.out.csv; }
  void make_line(const PlacedRecord& record, std::vector<uint8_t>& out) const override;

 private:
  std::span<const uint8_t> encoded_line(const PlacedRecord& r);
  size_t csv_line(const PlacedRecord& r, std::vector<uint8_t>& buf, size_t at) const;
  std::span<const uint8_t> with_offset_column(std::span<const uint8_t> line, int64_t chunk_pos);
  void set_header_row(int id, size_t fields);
  int output_id(uint8_t generation, size_t fields);
  // The file of the lines of records of `fields` fields and `generation`; -1 when it cannot be
  // had (output_filename then names it).
  int file_for(uint8_t generation, size_t fields);
  // `count` lines were taken by file `id`: counted; true when it is not the file of the lines
  // before.
  bool taken(int id, int64_t count);
  // `ready`: the line was made ahead and is followed by CR LF (OutputFiles::add_ready_line).
  bool write_line(const PlacedRecord& r, std::span<const uint8_t> line, bool ready = false);

  Run& run_;
  OutputFiles& files_;
  RecordStats& stats_;
  bool marked_ = false;
  std::unordered_map<uint32_t, int> ids_;  // (generation, field count) -> output file id, -1: bad
  uint32_t last_key_ = UINT32_MAX;
  int last_id_ = -1;
  int shown_id_ = -1;             // the file of the last line, whose name output_filename holds
  std::vector<uint8_t> encoded_;  // the --csv / --utf8 line (grown to the record's bound)
};

}  // namespace kx
