// Fuzz target: the form design search and DESIGN.ASC.
#include <cstddef>
#include <cstdint>

#include "extract/form_design.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  const int16_t result = kx::get_design(f.run);
  if (result != 0 && result != -1) __builtin_trap();
  // The text buffer is empty again on every path.
  if (f.run.write_buf[0] != 0) __builtin_trap();
  const auto text = f.files.file_bytes("C:\\OUT\\DESIGN.ASC");
  if (result == 0 && !text) __builtin_trap();
  if (text) {
    for (size_t i = 0; i < text->size(); ++i) {
      if ((*text)[i] == '\n' && (i == 0 || (*text)[i - 1] != '\r')) __builtin_trap();
      if ((*text)[i] == 0x01) __builtin_trap();
    }
  }
  kx::release_memory(f.run);
  return 0;
}
