// Fuzz target: the repair of skipped candidates, alone over the input as a chunk and in a scan.
//
// Alone: a census learned from fixed customer rows reads the input as a candidate's span; a
// repair must lie inside the span with its ends in order. In a scan: the input as a database,
// salvaged without and with --repair; every file of the first run must be the start of the same
// file of the second (a repair never changes or drops a record the scan writes), and the lines
// counted are the lines on disk.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "extract/record_repair.h"
#include "extract/scan.h"
#include "fuzz/fuzz_support.h"
#include "tests/decoded_records.h"
#include "tools/dtf_rows.h"

namespace {

kx::RepairCensus& customers() {
  static kx::RepairCensus census = [] {
    kx::RepairCensus c(11);
    kx::testdb::RowMaker rows(3);
    for (int i = 0; i < 200; ++i) {
      kx::test::OwnedRecord r(rows.customer(1000 + i));
      c.take(r.record);
    }
    return c;
  }();
  return census;
}

void check_repair(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> chunk(data, size);
  const std::optional<kx::Repair> r = kx::repair_record(chunk, customers());
  if (!r) return;
  if (r->ends.empty() || r->length() > size || r->length() > kx::kRepairSpanMax) __builtin_trap();
  uint16_t from = r->offset;
  for (uint16_t e : r->ends) {
    if (e < from) __builtin_trap();
    from = e;
  }
  if (repair_mark(*r, {}).empty()) __builtin_trap();
}

// The record files of a scan of the rig's database, by name.
std::map<std::string, std::vector<uint8_t>> salvage(const std::vector<uint8_t>& db, bool repair) {
  std::map<std::string, std::vector<uint8_t>> out;
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(db)) return out;
  kx::Run& run = f.run;
  run.out.repair = repair;
  {
    kx::Scan scan(run, 4096);
    scan.prepare();
    while (scan.step(64)) {
    }
    scan.finish();
  }
  if (kx::fuzz::checked_record_lines(f.files, &out) != run.num_data_recs) __builtin_trap();
  if (run.repairs.repaired > 0 && !repair) __builtin_trap();
  kx::release_memory(run);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_repair(data, size);
  const std::vector<uint8_t> db(data, data + size);
  const auto plain = salvage(db, false);
  const auto repaired = salvage(db, true);
  for (const auto& [name, bytes] : plain) {
    const auto it = repaired.find(name);
    if (it == repaired.end() || it->second.size() < bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), it->second.begin())) {
      __builtin_trap();
    }
  }
  return 0;
}
