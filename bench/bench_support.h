// What the benchmarks share: CPU time of this process or its children, the program beside them.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kx::bench {

// User plus system CPU seconds so far of `who` (RUSAGE_SELF or RUSAGE_CHILDREN).
inline double cpu_seconds(int who = RUSAGE_SELF) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The path of the program `name` in the directory of this benchmark's own executable.
inline std::string binary_beside(const char* argv0, const char* name) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0);
  return (self.parent_path() / name).string();
}

}  // namespace kx::bench
