// Fuzz target: the one-pass realignment over any file (the census, the records that wait, the
// column profiles and the alignment of every record off the table's shape), and what a placed
// record promises: a realigned row fills the table's columns and keeps every stored byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/record_sink.h"
#include "extract/scan.h"
#include "extract/sink_set.h"
#include "fuzz/fuzz_support.h"

namespace {

class CheckPlaced final : public kx::RecordSink {
 public:
  bool take(const kx::PlacedRecord& p) override {
    if (p.how != kx::Placement::kRealigned) {
      if (p.shape != p.stored.field_count() || !p.marker.empty()) __builtin_trap();
      return true;
    }
    const size_t m = p.stored.field_count();
    if (p.values.size() != p.shape || p.marker.empty() || m == p.shape) __builtin_trap();
    if (m + 2 < p.shape || m > p.shape + 2) __builtin_trap();
    // Every byte of the stored fields is in a value or in the rest.
    std::array<int64_t, 256> count{};
    for (size_t f = 0; f < m; ++f) {
      for (uint8_t b : p.stored.field(f)) ++count[b];
    }
    for (const std::string& v : p.values) {
      for (char c : v) --count[static_cast<uint8_t>(c)];
    }
    for (char c : p.rest) --count[static_cast<uint8_t>(c)];
    for (int64_t c : count) {
      if (c > 0) __builtin_trap();
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  kx::Run& run = f.run;
  run.out.csv = true;
  run.out.realign = true;
  kx::SinkSet sinks(run, "");
  std::string error;
  if (!sinks.open(&error)) __builtin_trap();
  CheckPlaced check;
  sinks.add(check);
  {
    kx::Scan scan(run, sinks);
    scan.prepare();
    while (scan.step(kx::Reporter::kProgressBlocks)) {
    }
    scan.finish();
  }
  kx::release_memory(run);
  return 0;
}
