// Waiting for a child process to sit in a read of its standard input, once nothing more is
// printed to tell (batch answers are read without a prompt when standard input is a pipe).
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>
#include <time.h>

#include <fstream>
#include <string>

namespace kx::test {

// The state letter of process `pid` (R, S, Z ...), or 0 when it is gone.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Waits (up to about 20 s) until `pid` has taken every byte written into the pipe whose write
// end is `pipe_in` and sleeps: the only place a batch run sleeps is the read of an answer.
// False when that did not happen.
inline bool wait_until_reading(pid_t pid, int pipe_in) {
  for (int i = 0; i < 20000; ++i) {
    int pending = 0;
    if (ioctl(pipe_in, FIONREAD, &pending) == 0 && pending == 0 && process_state(pid) == 'S') {
      return true;
    }
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return false;
}

}  // namespace kx::test
