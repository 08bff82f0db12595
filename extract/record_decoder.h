// Record decoding and output: a data record chunk turned into one quoted line in its NN.STR file.
//
// Data record chunk (an item list, all integers little-endian):
//   0   CHEAD, 14 bytes: crn i32, bdsz u16, allsz u16, stamp u16, ctype i8 (1), generation i8,
//       offset u16 (where field 1 starts, counted from chunk byte 11)
//   14  n = (offset - 3) / 2 end positions, i16 each, counted from chunk byte 11
//   14 + 2n  the fields back to back; field k runs from end k-1 (field 1: offset) to end k
// Output line: every field between double quotes, commas between, a line end after the last;
// control bytes become blanks and double quotes apostrophes, so a line stays one line. With
// run.out.utf8 that line is then converted from code page 437 to UTF-8; with run.out.csv the
// record is the lossless RFC 4180 line of extract/line_format.h instead, in NN.csv. The length
// limits below are those of the classic line in every case: an encoded line may be up to three
// times as long and is built in its own buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "extract/output_files.h"
#include "extract/read_ahead.h"
#include "extract/run.h"

namespace kx {

// Longest field the `field` buffer takes and longest line (line feed included) `write_buf` takes;
// a record with a longer one is abandoned whole.
inline constexpr int32_t kMaxFieldLength = 32000;
inline constexpr int32_t kMaxLineLength = 63999;

// What became of the blocks and candidates of one scan.
struct RecordStats {
  int64_t blocks = 0;           // blocks examined
  int64_t implausible = 0;      // headers outside the plausibility limits (empty blocks included)
  int64_t bad_headers = 0;      // of those, blocks whose type byte says data record: lost records
  int64_t candidates = 0;       // headers handed to read_record
  int64_t no_fields = 0;        // offset 3 or 4 (no fields), or below 3 (a count above 2000)
  int64_t negative_length = 0;  // a field ends before it starts
  int64_t too_large = 0;        // a field above 32,000 bytes or a line above 63,999
  int64_t all_empty = 0;        // every field empty: nothing to write
  int64_t written = 0;          // lines handed to their output file
};

// The record output of one scan: the files, the name last shown, the cached names.
struct RecordOutput {
  RecordOutput(OutputFiles& out_files, RecordStats& record_stats)
      : files(out_files), stats(record_stats) {}

  OutputFiles& files;
  RecordStats& stats;
  std::array<uint8_t, 4000> offset_ptr{};  // the field table of one record (offset < 4000)
  std::unordered_map<uint32_t, int> ids;   // (generation, field count) -> output file id, -1: bad
  uint32_t last_key = UINT32_MAX;
  int last_id = -1;
  int shown_id = -1;  // the file of the last record written, whose name output_filename holds
  std::vector<uint8_t> encoded;       // the --csv / --utf8 line (grown to the record's bound)
  int64_t record_pos = 0;             // where the record being decoded starts in the database file
  std::vector<uint8_t> record_body;   // a record for the sinks that the read-ahead did not hold
  std::vector<uint32_t> record_ends;  // its field ends
  int64_t record_length = 0;          // its bytes: header, field table and fields
};

// The lengths of the `n` fields of a record from its field table (`n` 16-bit end positions, the
// first field starting at `offset`, the header's) into `lengths`, and the classic line's length
// (three bytes of quotes and separator a field) into `line_length`. The reason the record is no
// record, when it is not: a negative length, or a field above kMaxFieldLength or the line above
// kMaxLineLength, whichever comes first in field order; then every field empty. The scan and the
// survey take records by this one rule.
std::optional<SkipReason> field_lengths(const uint8_t* table, unsigned n, uint16_t offset,
                                        int32_t* lengths, int32_t& line_length);

// Cleans a field in place: bytes 0-31 become blanks, double quotes apostrophes.
void astrip(std::span<uint8_t> field);

// Base name of a record's output file: the field count, or with gen_dump "g", the generation
// taken unsigned, "f", the field count; cut to 8 characters.
std::string record_base_name(int16_t gen_dump, uint8_t generation, int num_fields);

// Decodes the record chunk at `chunk_pos`, whose accepted header is in run.c_header, into
// run.write_buf and hands the line to write_record. -1 when the output file could not be opened
// or written; 0 in every other case (written, skipped or abandoned; `out.stats` says which, and
// a skipped record is reported with its reason).
int32_t read_record(Run& run, ReadAhead& src, int64_t chunk_pos, RecordOutput& out);

// Appends the line of `record_length` bytes in run.write_buf (line feed included) to the file of
// `num_of_fields` fields (and, with gen_dump, the generation in run.c_header), counts it in
// num_data_recs and reports it (Reporter::record_written). 0 when taken; -1 when the file
// could not be opened or an earlier write to it failed (nothing counted, nothing reported).
int16_t write_record(Run& run, RecordOutput& out, int16_t num_of_fields, uint16_t record_length);

// The same for a line (without its line end) held anywhere, such as the --csv or --utf8 line.
int16_t write_line(Run& run, RecordOutput& out, int16_t num_of_fields,
                   std::span<const uint8_t> line);

}  // namespace kx
