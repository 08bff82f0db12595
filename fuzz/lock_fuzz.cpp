// Fuzz target: the design lock check through the form descriptor, with a typed password.
#include <cstddef>
#include <cstdint>

#include "extract/design_lock.h"
#include "extract/field_catalogue.h"
#include "extract/programming.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Typing goes on past the ten characters the line takes.
  kx::test::RunRig f{kx::test::EnterAfter{"secretsecretsecret\r"}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  const int16_t result = kx::check_var_lock(f.run);
  if (result != 0 && result != -1) __builtin_trap();
  kx::release_memory(f.run);
  return 0;
}
