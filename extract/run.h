// The run-wide state and working buffers of one run, passed by reference to every step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/prompter.h"
#include "extract/record_repair.h"
#include "extract/reporter.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file_services.h"

namespace kx {

// Longest texts the run's path buffers hold (80, 80, 3 and 66 bytes with their terminators):
// the limits of DOS path texts.
inline constexpr size_t kNamePtrMax = kDosPathMax;
inline constexpr size_t kOutputFilenameMax = kDosPathMax;
inline constexpr size_t kDriveMax = kDosDriveField - 1;
inline constexpr size_t kDirMax = kDosDirField - 1;

// Sizes of the working buffers.
inline constexpr size_t kWriteBufSize = 64000;
inline constexpr size_t kFieldSize = 32000;
inline constexpr size_t kFormdescSize = 148;

// One entry of the field catalogue.
struct P_FIELD {
  char field_name[60] = {};  // zero-padded; a 60-byte name has no terminator
  uint16_t field_id = 0;
  bool id_set = false;  // an unset id matches no field reference
};

// How record lines are written. The defaults are the classic program's.
struct OutputOptions {
  bool utf8 = false;     // convert code page 437 text to UTF-8 in every output file
  bool csv = false;      // lossless RFC 4180 records into NN.csv instead of NN.STR
  bool header = true;    // with csv: each file starts with a row of column names
  bool realign = false;  // with csv or sqlite: shifted records go back into the dominant shape
  std::string sqlite;    // a host path: every record into this SQLite database as well
  // With csv: each record's offset in the database as the first column.
  bool offsets = false;
  // The threads the record scan may use: 1 reads, decodes and writes in turn; from 2 on pieces
  // of the database are decoded on threads of their own from the first candidate on
  // (extract/piece_decoders.h), runs of empty blocks before it are looked for ahead
  // (extract/empty_runs.h), and the record files are written on another.
  int threads = 1;
  // Skipped candidates whose data survives are repaired where one reading is clearly best
  // (extract/record_repair.h) and written after the others, marked in a `_repaired` column.
  bool repair = false;
  // With sqlite: the bytes of the skipped candidates kept in its `skipped` table, in all.
  int64_t skipped_bytes = int64_t{64} << 20;
};

// What the last design or programming step did with its output file, for the runs that report
// it in words (batch). Reset by get_design and read_programming, set at each of their ends.
struct StepNote {
  bool written = false;        // the output file was written in full
  bool output_failed = false;  // the output file could not be opened or written
  std::string why;             // when not written: the reason, one line
  // When written and the run keeps the texts (for the database): the file's bytes as written.
  std::string text;
};

// Extraction modes (`flag`).
enum Mode : int16_t { kLeave = 0, kData = 1, kDesign = 2, kProgram = 3, kAll = 4, kFailed = -1 };

struct Run {
  Run(Console& console, FileServices& file_services) : con(console), files(file_services) {}
  // The reporter below points into the run itself.
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Console& con;
  FileServices& files;

  // Run-wide state.
  int16_t flag = 0;
  int16_t gen_dump = 0;
  // Paths of any length the host takes (batch); false: the DOS limits of the path texts.
  bool long_paths = false;
  std::unique_ptr<InputFile> in_file;
  std::string name_ptr;         // database path as shown, upper case (at most kNamePtrMax)
  std::string output_filename;  // destination, then each output file's full path
  std::string drive;            // "C:" or empty
  std::string dir;              // ending in a backslash, or empty
  int64_t file_length = 0;
  int32_t num_data_recs = 0;

  // Working buffers (reserved by allocate, released by release_memory); empty when not reserved.
  std::vector<uint8_t> c_header;   // 14
  std::vector<uint8_t> d_header;   // 186
  std::vector<uint8_t> write_buf;  // 64,000
  std::vector<uint8_t> field;      // 32,000
  std::vector<uint8_t> formdesc;   // 148
  std::vector<P_FIELD> p_field;    // entries 1..n at indices 0..n-1
  bool p_field_loaded = false;     // the catalogue is loaded (possibly with 0 entries)

  OutputOptions out;
  StepNote step_note;

  // Who hears the steps' events and who answers their questions; set by the front end. The
  // reporter is never null (by default one that ignores everything); the prompter may be null
  // where the steps are given another way of asking.
  Reporter silent_reporter;
  Reporter* reporter = &silent_reporter;
  Prompter* prompter = nullptr;
  // The field name list (code page 437 names; empty when the file has none), for column names.
  std::vector<std::string> field_names;
  // With --repair: what the repair of skipped candidates did.
  RepairTally repairs;
};

// The longest output path the run may build.
inline size_t output_path_max(const Run& run) {
  return run.long_paths ? std::string::npos : kOutputFilenameMax;
}

}  // namespace kx
