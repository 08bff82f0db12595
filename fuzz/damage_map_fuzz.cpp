// Fuzz target: the damage map of a whole data scan, with the structures the steps would report
// at offsets and lengths taken from the input, then its picture.
#include <cstddef>
#include <cstdint>

#include "dbfile/layout.h"
#include "extract/damage_listener.h"
#include "extract/map_svg.h"
#include "extract/scan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  kx::Run& run = f.run;
  kx::DamageListener damage(run, true);
  damage.step_ended(kx::Step::kOpen, kx::StepOutcome::kDone);
  // Header bytes the program never reads place structures anywhere, some past the end.
  for (size_t k = 0; k < 4; ++k) {
    const auto kind = static_cast<kx::Structure>(kx::byte_at(run.d_header, 182 + k) % 8);
    const int64_t at = int64_t{kx::i32le(run.d_header, 110 + 8 * k)};
    const int64_t len = int64_t{kx::u16le(run.d_header, 114 + 8 * k)};
    damage.structure_found({kind, at, len});
  }
  run.reporter = &damage;
  {
    kx::Scan scan(run, 4096, 64, 65536);
    scan.prepare();
    while (scan.step(64)) {
    }
    scan.finish();
  }
  const kx::DamageMap* map = damage.map();
  if (map == nullptr) __builtin_trap();
  int64_t blocks = 0;
  for (int64_t v : map->totals()) {
    if (v < 0) __builtin_trap();
    blocks += v;
  }
  if (blocks != map->blocks()) __builtin_trap();
  const std::string svg = kx::map_svg(*map, {"FUZZ.DTF", map->records(), map->skipped_total()});
  if (svg.size() > (size_t{2} << 20)) __builtin_trap();
  kx::release_memory(run);
  return 0;
}
