// Fuzz target: the data block walk with record decoding and the output files, on a memory file.
#include <cstddef>
#include <cstdint>

#include "dbfile/layout.h"
#include "extract/scan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  kx::Run& run = f.run;
  // Header bytes the program never reads choose the variations: generation-tagged names, a
  // small output disk, few open files, small flushes, small read pieces.
  const uint8_t knobs = kx::byte_at(run.d_header, 179);
  run.gen_dump = knobs & 1;
  if (knobs & 2) f.files.set_total_limit(int64_t{kx::byte_at(run.d_header, 180)} * 97);
  {
    kx::Scan scan(run, (knobs & 16) ? 64 : 4096, (knobs & 4) ? 2 : 64, (knobs & 8) ? 100 : 65536);
    scan.prepare();
    while (scan.step(1 + kx::byte_at(run.d_header, 181))) {
    }
    scan.finish();
    const kx::RecordStats& s = scan.stats();
    if (s.written > s.candidates || s.candidates > s.blocks) __builtin_trap();
  }
  // Counted lines are lines on disk; every file holds only whole, well-formed lines.
  if (kx::fuzz::checked_record_lines(f.files) != run.num_data_recs) __builtin_trap();
  kx::release_memory(run);
  return 0;
}
