// The batch summary: what a run wrote and what it skipped, as text for stderr or one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/output_files.h"
#include "extract/provenance.h"
#include "extract/record_decoder.h"
#include "extract/record_repair.h"
#include "extract/reporter.h"

namespace kx {

// The words used for a reason in the text ("implausible header") and as a JSON key
// ("implausible_header").
std::string_view skip_reason_text(SkipReason reason);
std::string_view skip_reason_key(SkipReason reason);

// The outcome of the design or programming step.
struct StepResult {
  bool requested = false;
  bool written = false;
  std::string file;  // full output path when written ("" otherwise)
  std::string why;   // when requested and not written: the reason, one line
};

// What the realignment did with the records of one off shape.
struct RealignCount {
  int64_t fields = 0;
  int64_t realigned = 0;
  int64_t left = 0;        // left as they are, for any reason
  bool own_table = false;  // left: at least half as many records as the table's shape
  int64_t early = 0;       // of those left: written before the table's shape was known
};

struct OutputCount {
  std::string file;  // as the output step named it (bytes as on the host; JSON shows UTF-8)
  int64_t records = 0;
  int64_t first_offset = -1;  // where its first and last record lie in the database, -1: unknown
  int64_t last_offset = -1;
};

// Filled by the batch driver from the results of the steps; rendered at the end.
struct Summary {
  std::string database;  // the database file as given
  StepResult design;
  StepResult programming;
  bool data_requested = false;
  int64_t blocks_examined = 0;
  std::vector<OutputCount> files;  // in the order first written
  std::array<int64_t, kSkipReasonCount> skipped{};
  int64_t lost_lines = 0;  // lines taken for a file that a failed write did not let reach it
  bool cancelled = false;
  std::string cancelled_by = "Ctrl-C";  // or the signal that told the run to end
  std::string failure;  // when the run stopped on an error (an output file not written ...)
  // Every output that could not be written, as "path: reason" (the path as the user wrote its
  // directory): said as errors before the summary.
  std::vector<std::string> output_errors;
  bool source_failed = false;  // nothing was read (the database file could not be, the
                               // destination was refused): the failure says it all
  // What the table outputs did: the database and its rows, the realignment by off shape; one
  // line each.
  std::vector<std::string> table_lines;
  // The table's shape as the run decided it (0: no record), and with --realign what became of
  // each off shape.
  int64_t table_fields = 0;
  bool realign_requested = false;
  std::vector<RealignCount> realignment;
  bool source_changed = false;  // the database changed (size or modification time) while read
  // With --repair: the records repaired, by kind (the JSON gives them as numbers).
  bool repair = false;
  RepairTally repairs;
  int exit_status = 0;
  bool dry_run = false;  // --dry-run: what was found, with no file written (the map aside)

  // Where the losses lie (add_provenance): the damaged regions kept, by offset, and the largest
  // few, largest first; the offsets of the first skipped candidates.
  std::vector<DamagedRegion> regions;
  std::vector<DamagedRegion> largest_regions;
  int64_t region_count = 0;
  std::vector<SkippedAt> skipped_at;
  int64_t skipped_not_listed = 0;
  StepResult map;     // the damage map picture (--map)
  StepResult sqlite;  // the SQLite database (--sqlite)

  // Counts one record written to `file` (a linear search: runs have few files, and the last one
  // is tried first, which is the common case).
  void add_record(std::string_view file);
  void add_skip(SkipReason reason, int64_t n = 1) { skipped[static_cast<int>(reason)] += n; }
  int64_t records() const;
  int64_t skipped_total() const;
  // The output files, largest record count first; equal counts keep their written order.
  std::vector<OutputCount> files_by_count() const;
};

// Takes the data scan's results: blocks examined, the skips by reason, the lines that a failed
// write lost, and every output file with the lines that reached it (OutputFiles::totals()).
// Sets data_requested. "implausible header" is left to the caller: RecordStats::implausible
// counts every block that is not a record header (empty blocks and the later blocks of long
// records included), which is no loss; only headers that say data record (ctype 1) and fail the
// limits are.
void add_scan_results(Summary& s, const RecordStats& stats,
                      const std::vector<OutputFileTotals>& totals, int64_t lost_lines);

// Regions the text summary names.
inline constexpr size_t kRegionsNamed = 3;

// Takes the provenance of the data scan: the regions, the skipped offsets, and the first and last
// record offsets of the files already in `s` (matched by the name the output step gave them).
void add_provenance(Summary& s, const Provenance& p);

// One output's line of the text summary, ending in a line feed: "NAME: written (FILE)", "NAME:
// not written (WHY)" or "NAME: not requested".
// With `dry_run`, a written output says "would be written (FILE)".
void step_text(std::string& out, std::string_view name, const StepResult& step,
               bool dry_run = false);

// Lines for standard error: the database, each output file with its count (largest first),
// the total, the candidate blocks skipped (always, zero included) and by reason, the design
// and programming steps, and the word that the run was cancelled when it was. LF line ends.
std::string summary_text(const Summary& s);

// The same as one JSON object on one line, with a final LF. The output is plain ASCII: every
// text goes through json_string.
std::string summary_json(const Summary& s);

// A JSON string literal (with its quotes) for bytes that may not be UTF-8: a well-formed UTF-8
// character is taken as that character, any other byte of 128-255 as its code page 437
// character; '"' and '\\' are escaped with a backslash, control bytes and every non-ASCII
// character as \uXXXX (a surrogate pair above U+FFFF), so the literal is plain ASCII.
std::string json_string(std::string_view bytes);

}  // namespace kx
