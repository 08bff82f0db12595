// Fuzz target: the survey of record shapes, the column profile and the realignment of every
// record off the dominant shape, over any file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "extract/column_names.h"
#include "extract/column_profile.h"
#include "extract/realign.h"
#include "extract/shape_survey.h"
#include "fuzz/fuzz_support.h"

namespace {

// Aligns every record the survey hands it and checks what an alignment promises.
class AlignAll {
 public:
  explicit AlignAll(const kx::Realigner& r) : r_(r) {}
  void operator()(const kx::DecodedRecord& record) const {
    const std::optional<kx::Alignment> a = r_.align(record);
    if (!a) return;
    const size_t m = record.field_count();
    if (!r_.off_shape(m)) __builtin_trap();
    if (a->values.size() != r_.columns() || a->notes.size() != r_.columns()) __builtin_trap();
    for (size_t f : a->dropped) {
      if (f >= m) __builtin_trap();
    }
    if (a->first_change > a->last_change || a->last_change >= r_.columns()) __builtin_trap();
    if (r_.marker(*a).empty()) __builtin_trap();
  }

 private:
  const kx::Realigner& r_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  kx::Run& run = f.run;
  const std::vector<std::string> names =
      kx::read_field_name_list(*run.in_file, run.d_header).value_or(std::vector<std::string>());
  kx::ShapeCensus census(names.size());
  kx::survey_records(*run.in_file, run.file_length,
                     [&](const kx::DecodedRecord& r) { census.take(r); });
  const size_t dominant = census.dominant();
  if (const kx::ShapeProfile* profile = census.profile(dominant)) {
    const kx::Realigner realigner(*profile, kx::column_names(names, dominant));
    kx::survey_records(*run.in_file, run.file_length, AlignAll(realigner));
  }
  kx::release_memory(run);
  return 0;
}
