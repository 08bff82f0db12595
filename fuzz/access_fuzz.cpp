// Fuzz target: the access rights list search, the log-in box and the comparison.
#include <cstddef>
#include <cstdint>

#include "extract/access_rights.h"
#include "fuzz/fuzz_support.h"
#include "ui/question_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The log-in of the seeds' first entry, then Enter for anything asked after it.
  kx::test::RunRig f{kx::test::EnterAfter{"ann\rpw\r"}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  const int granted = kx::read_access_rights(f.run);
  if (granted != 0 && granted != 1) __builtin_trap();
  if (granted == 0) kx::invalid_user(f.con);
  kx::release_memory(f.run);
  return 0;
}
