// While a password or user id is in memory the process must leave no core file with it in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// Zeros `n` bytes in a way the compiler cannot drop, for texts that must not outlive their use.
void secure_clear(void* p, size_t n);

// From construction to destruction the process is not dumpable (no core file, no ptrace by
// ordinary users) and its core size limit is zero, as programs that hold keys do; both are put
// back as they were at the end. Hold one for as long as typed or stored secrets live.
class SecretHold {
 public:
  SecretHold();
  ~SecretHold();
  SecretHold(const SecretHold&) = delete;
  SecretHold& operator=(const SecretHold&) = delete;

 private:
  int was_dumpable_ = -1;                 // -1: unknown, left alone
  uint64_t core_cur_ = 0, core_max_ = 0;  // the core size limit before
  bool have_core_ = false;
};

}  // namespace kx
