// Fuzz target: the data block walk with record decoding and the output files, on a memory file.
#include <cstddef>
#include <cstdint>

#include "dbfile/layout.h"
#include "extract/get_dt2.h"
#include "extract/output_files.h"
#include "extract/read_ahead.h"
#include "fuzz/fuzz_support.h"

namespace {

bool plausible(const kx::CHEAD& h) {
  return h.ctype == kx::kDataRecord && h.crn >= 15 && h.crn < 2000000 && h.bdsz < 64000 &&
         h.allsz < 64000 && h.offset < 4000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::fuzz::FuzzRun f(data, size);
  if (!f.ok) return 0;
  kx::Run& run = f.run;
  // Two header bytes the program never reads choose the variations: generation-tagged names,
  // a small output disk, few open files and small flushes.
  const uint8_t knobs = kx::byte_at(run.d_header, 179);
  run.gen_dump = knobs & 1;
  if (knobs & 2) f.files.set_total_limit(int64_t{kx::byte_at(run.d_header, 180)} * 97);
  kx::OutputFiles out_files(f.files, (knobs & 4) ? 2 : 64, (knobs & 8) ? 100 : 64 * 1024);
  kx::RecordStats stats;
  kx::RecordOutput out(out_files, stats);
  kx::ReadAhead src(*run.in_file, run.file_length, (knobs & 16) ? 64 : 4096);

  for (int64_t pos = 3584;; pos += 64) {
    src.read(pos, run.c_header.data(), kx::kCheadSize);
    if (plausible(kx::CHEAD::decode(run.c_header))) {
      if (kx::read_record(run, src, pos, out) == -1) break;
    } else {
      std::fill(run.c_header.begin(), run.c_header.end(), 0);
    }
    if (pos + 64 >= run.file_length) break;
  }
  out_files.close_all();
  // Counted lines are lines on disk; every file holds only whole, well-formed lines.
  int64_t on_disk = 0;
  for (const std::string& name : f.files.list("C:\\OUT")) {
    const auto bytes = f.files.file_bytes("C:\\OUT\\" + name);
    if (!bytes) __builtin_trap();
    kx::fuzz::check_record_file(*bytes);
    for (uint8_t b : *bytes) on_disk += b == '\n';
  }
  if (on_disk != run.num_data_recs - out_files.lost_lines()) __builtin_trap();
  kx::release_memory(run);
  return 0;
}
