// What the benchmarks share: CPU time of this process or its children, the program beside them.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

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

// Writes a database file of `size` bytes at `path`: zeros up to the first data block (byte 3584),
// then the chunks `next(i)` gives for i = 0, 1, ..., each padded with zeros to whole 64-byte
// blocks, as long as the next one fits whole; then zeros to the end. `chunks` gets the number
// written. False when the file could not be written.
template <class Next>
bool write_block_file(const std::filesystem::path& path, int64_t size, Next next, int64_t& chunks) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(size, 0, 3584)), 0);
  int64_t pos = static_cast<int64_t>(buf.size());
  chunks = 0;
  auto write_buf = [&] {
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    buf.clear();
  };
  for (;;) {
    auto chunk = next(chunks);
    const int64_t padded = (static_cast<int64_t>(chunk.size()) + 63) / 64 * 64;
    if (pos + padded > size) break;
    buf.insert(buf.end(), chunk.begin(), chunk.end());
    buf.resize(buf.size() + static_cast<size_t>(padded) - chunk.size(), 0);
    pos += padded;
    ++chunks;
    if (buf.size() >= (1u << 20)) write_buf();
  }
  buf.resize(buf.size() + static_cast<size_t>(size - pos), 0);
  write_buf();
  return static_cast<bool>(out);
}

}  // namespace kx::bench
