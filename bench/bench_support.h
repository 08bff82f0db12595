// What the benchmarks share: CPU time, the program beside them, child processes on a set of
// cores, the benchmark databases.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/dtf_builder.h"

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

// Writes `size` bytes of zeros (a real file, not a sparse one: cat must read every page).
inline bool write_empty_file(const std::filesystem::path& p, int64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> zeros(1 << 20, 0);
  for (int64_t left = size; left > 0; left -= static_cast<int64_t>(zeros.size()))
    out.write(zeros.data(), static_cast<std::streamsize>(std::min<int64_t>(left, zeros.size())));
  return static_cast<bool>(out);
}

// A database of `size` bytes that holds nothing but its header: the builder's empty database,
// then zeros (real ones, as write_empty_file writes them). The program refuses a file with no
// header at all, so the whole-program runs take this one.
inline bool write_empty_database(const std::filesystem::path& p, int64_t size) {
  const kx::testdb::Bytes head = kx::testdb::DtfBuilder().bytes();
  if (!write_empty_file(p, size)) return false;
  std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(head.data()),
            static_cast<std::streamsize>(std::min<int64_t>(size, head.size())));
  return static_cast<bool>(out);
}

// Eight-field address records from byte 3584, each on its own blocks; every 50th record has 7
// fields, every 70th 9, every 97th (every `negative_every`th) a negative length, every 300th a
// broken header. A 1 GiB file holds about 8.3 million records and gives about 780 MiB of NN.STR.
inline bool write_address_records(const std::filesystem::path& p, int64_t size, int64_t& records,
                                  int64_t negative_every = 97) {
  const char* cities[] = {"Springfield", "Riverton", "Lakeside", "Hillview"};
  return write_block_file(
      p, size,
      [&](int64_t i) {
        std::vector<std::string> f = {std::to_string(100000 + i),
                                      "1994-03-1" + std::to_string(i % 10),
                                      "Lastname" + std::to_string(i % 977),
                                      "First",
                                      std::to_string(i % 400) + " Main Street",
                                      cities[i % 4],
                                      "ST",
                                      std::to_string(10000 + i % 89999)};
        if (i % 50 == 0) f.pop_back();
        if (i % 70 == 0) f.push_back("extra");
        kx::testdb::Bytes c = kx::testdb::record_chunk(static_cast<int32_t>(15 + i % 1999000), f);
        if (i % negative_every == 0) c[14 + 4] = 0;  // third end position 0: a negative length
        if (i % 300 == 0) c[10] = 0x31;              // not a data record
        return c;
      },
      records);
}

// A fresh directory named `prefix` plus six random characters under `base` (argument, else
// $TMPDIR, else /tmp); empty when it could not be made (the reason is printed).
inline std::filesystem::path make_work_dir(const char* base, const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path under = base != nullptr ? base : (tmp != nullptr ? tmp : "/tmp");
  std::string tmpl = (under / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return {};
  }
  return tmpl;
}

// Removes the directory a benchmark worked in, or with KX_BENCH_KEEP=1 says where it is kept.
inline void leave_work_dir(const std::filesystem::path& dir) {
  if (std::getenv("KX_BENCH_KEEP") != nullptr) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// The first `n` cores of this process's own affinity (all of them when it has fewer).
inline cpu_set_t first_cores(int n) {
  cpu_set_t mine, out;
  CPU_ZERO(&mine);
  CPU_ZERO(&out);
  sched_getaffinity(0, sizeof mine, &mine);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c) {
    if (CPU_ISSET(c, &mine)) {
      CPU_SET(c, &out);
      ++taken;
    }
  }
  return out;
}

// What a child process cost: wall-clock seconds from its start to its end, CPU seconds of all
// its threads (`user` their user part), its peak resident memory (what /usr/bin/time -v calls the
// maximum resident set size), and whether it ended with status 0.
struct ChildCost {
  double wall = 0, cpu = 0, rss_mib = 0;
  double user = 0;  // the user part of cpu: what the program's own code cost
  bool ok = false;
};

// Runs `args` (args[0] a path) as a whole process on the cores `cores`, as taskset does, with
// its standard output and error into `out_path` (/dev/null by default), in `dir` when given.
inline ChildCost run_child(const std::vector<std::string>& args, const cpu_set_t& cores,
                           const std::string& out_path = "/dev/null", const std::string& dir = "") {
  std::fflush(nullptr);  // nothing of this process's buffers is printed twice
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    sched_setaffinity(0, sizeof cores, &cores);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(126);
    if (std::freopen(out_path.c_str(), "a", stderr) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  ChildCost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  c.user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
  c.rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return c;
}

}  // namespace kx::bench
