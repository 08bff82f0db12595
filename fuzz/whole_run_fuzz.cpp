// Fuzz target: the whole program in mode 4 on a memory file, every prompt answered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/full_screen.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::HeadlessBackend backend;
  const std::string keys = "\rann\rpw\rsecret\r";
  size_t next = 0;
  int asked = 0;
  backend.on_empty = [&]() -> int {
    // A run that asks without end would hang: that is a finding too.
    if (++asked > 500) __builtin_trap();
    return next < keys.size() ? static_cast<uint8_t>(keys[next++]) : '\r';
  };
  kx::Console con(backend);
  kx::MemoryFiles files;
  files.add_dir("C:\\OUT");
  files.add_file(kx::fuzz::kDatabase, std::vector<uint8_t>(data, data + size));
  const int status = kx::kalderix(con, files, {kx::fuzz::kDatabase, "-pC:\\OUT"});
  if (status != 0) __builtin_trap();
  for (const std::string& name : files.list("C:\\OUT")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".STR") {
      kx::fuzz::check_record_file(
          files.file_bytes("C:\\OUT\\" + name).value_or(std::vector<uint8_t>{}));
    }
  }
  if (!files.exists(kx::fuzz::kDatabase)) __builtin_trap();
  return 0;
}
