// Fuzz target: the design lock, the field catalogue and PROGRAM.ASC, for every file version.
#include <cstddef>
#include <cstdint>

#include "dbfile/layout.h"
#include "extract/design_lock.h"
#include "extract/field_catalogue.h"
#include "extract/programming.h"
#include "fuzz/fuzz_support.h"

// Runs the lock check, the field readers and the program text reader over the input as a database,
// and traps when a result or the written text breaks a rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{"SECRET\r"}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  kx::Run& run = f.run;
  const kx::DF_HEADER h = kx::DF_HEADER::decode(run.d_header);
  bool go_on = true;
  // Other versions keep go_on true and reach the formula step without a lock check.
  if (h.dfver == 5) {
    go_on = kx::check_var_lock(run) != -1;
    if (go_on) {
      kx::get_field_names(run);
      kx::get_field_ids(run);
      if (run.p_field.size() > kx::kMaxItems) __builtin_trap();
    }
  }
  if (go_on && h.formula_loc > 0) {
    const int16_t result = kx::read_programming(run);
    if (result != 0 && result != -1) __builtin_trap();
    if (f.run.write_buf[0] != 0) __builtin_trap();
    const auto text = f.files.file_bytes("C:\\OUT\\PROGRAM.ASC");
    if (text) {
      for (size_t i = 0; i < text->size(); ++i) {
        // A line feed at index 0 counts as bare, and testing i first keeps i - 1 from wrapping.
        if ((*text)[i] == '\n' && (i == 0 || (*text)[i - 1] != '\r')) __builtin_trap();
      }
    }
  }
  kx::release_memory(run);
  return 0;
}
