// Benchmark of the damage map: the scan with and without it, its memory, and a 2 GiB picture.
//
// Usage: map_bench [SIZE_MIB [DIR]]   (defaults: 1024 MiB in $TMPDIR or /tmp; a quick run: 64)
// Makes RECS.DTF, SIZE MiB of eight-field records with some damage, and SPARSE.DTF, a 2 GiB
// sparse file with a record and a bad candidate every 64 MiB. Each scan runs in a child process
// of its own, so that its peak memory is its own. Three kinds of scan alternate, five of each
// (KX_BENCH_ROUNDS sets how many: on a busy machine take more),
// and the best CPU time of each counts: with no listener at all; with the provenance that every
// batch run keeps (the run without --map); with the provenance and the map (--map). Then
// SPARSE.DTF is scanned with the map and the picture drawn: its size and the time to draw it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "extract/damage_listener.h"
#include "extract/map_svg.h"
#include "extract/scan.h"
#include "extract/work_buffers.h"
#include "platform/headless_console.h"
#include "platform/host_files.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_damage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kx::bench::cpu_seconds;
using kx::bench::write_block_file;

// Eight-field records from byte 3584 on their own blocks; every 50th has 7 fields, every 97th a
// negative length, every 300th a broken header.
bool make_records(const fs::path& p, int64_t size) {
  int64_t records = 0;
  return write_block_file(
      p, size,
      [](int64_t i) {
        std::vector<std::string> f = {std::to_string(100000 + i),
                                      "1994-03-1" + std::to_string(i % 10),
                                      "Lastname" + std::to_string(i % 977),
                                      "First",
                                      std::to_string(i % 400) + " Main Street",
                                      "Riverton",
                                      "ST",
                                      std::to_string(10000 + i % 89999)};
        if (i % 50 == 0) f.pop_back();
        kx::testdb::Bytes c = kx::testdb::record_chunk(static_cast<int32_t>(15 + i % 1999000), f);
        if (i % 97 == 0) c[14 + 4] = 0;
        if (i % 300 == 0) c[0] = 3;  // crn 3: an implausible header
        return c;
      },
      records);
}

// A sparse file of `size` bytes: holes, with a record and a bad candidate every 64 MiB.
bool make_sparse(const fs::path& p, int64_t size) {
  {
    std::ofstream out(p, std::ios::binary);
    if (!out) return false;
  }
  std::error_code ec;
  fs::resize_file(p, static_cast<uintmax_t>(size), ec);
  if (ec) return false;
  std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
  for (int64_t at = int64_t{64} << 20; at + 4096 < size; at += int64_t{64} << 20) {
    const kx::testdb::Bytes rec = kx::testdb::record_chunk(100, {"A", "B", "C"});
    const kx::testdb::Bytes bad = kx::testdb::bad_candidate(kx::SkipReason::kNegativeLength);
    io.seekp(at);
    io.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
    io.seekp(at + 64);
    io.write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
  }
  return static_cast<bool>(io);
}

struct Result {
  double cpu = -1, wall = -1, rss_mib = -1;
  int64_t written = 0;
  double draw_cpu = -1;
  int64_t svg_bytes = -1;
};

enum class Listen { kNone, kProvenance, kMap };

// One scan of `db` into `out_dir` with the listener asked for; with `svg` the picture is drawn.
Result scan_once(const fs::path& db, const fs::path& out_dir, Listen listen, const fs::path& svg) {
  kx::HeadlessBackend backend;
  backend.on_empty = [] { return 13; };
  kx::Console con(backend);
  kx::HostFiles files(out_dir.string());
  kx::Run run(con, files);
  Result r;
  run.in_file = files.open_read(db.string());
  if (!run.in_file || kx::allocate(run) == 0) return r;
  run.file_length = run.in_file->size();
  run.name_ptr = db.filename().string();
  kx::DamageListener damage(run, listen == Listen::kMap);
  damage.database_opened();
  if (listen != Listen::kNone) run.reporter = &damage;
  const double cpu0 = cpu_seconds();
  const auto wall0 = Clock::now();
  {
    kx::Scan scan(run);
    scan.prepare();
    while (scan.step(1 << 16)) {
    }
    scan.finish();
    r.written = scan.stats().written;
  }
  r.cpu = cpu_seconds() - cpu0;
  r.wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  kx::release_memory(run);
  if (!svg.empty() && damage.map() != nullptr) {
    const double d0 = cpu_seconds();
    const std::string picture = kx::map_svg(
        *damage.map(),
        {db.filename().string(), damage.map()->records(), damage.map()->skipped_total()});
    r.draw_cpu = cpu_seconds() - d0;
    std::ofstream(svg, std::ios::binary) << picture;
    r.svg_bytes = static_cast<int64_t>(picture.size());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  r.rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return r;
}

// scan_once in a child process: its peak memory is the scan's alone.
Result in_child(const fs::path& db, const fs::path& out_dir, Listen listen, const fs::path& svg) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Result r = scan_once(db, out_dir, listen, svg);
    const bool ok = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  Result r;
  if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: map_bench [SIZE_MIB [DIR]]   (a quick run: map_bench 64)\n");
    return 2;
  }
  const fs::path dir = kx::bench::make_work_dir(argc > 2 ? argv[2] : nullptr, "kxmapbench");
  if (dir.empty()) return 1;
  fs::create_directory(dir / "out");
  std::printf("making a %lld MiB records file and a 2 GiB sparse file in %s ...\n",
              static_cast<long long>(mib), dir.c_str());
  if (!make_records(dir / "RECS.DTF", mib << 20) ||
      !make_sparse(dir / "SPARSE.DTF", int64_t{2} << 30)) {
    std::fprintf(stderr, "could not write the test files\n");
    fs::remove_all(dir);
    return 1;
  }
  std::system(("cat '" + (dir / "RECS.DTF").string() + "' > /dev/null").c_str());

  Result plain, kept, mapped;
  auto keep_best = [](Result& best, const Result& r) {
    if (best.cpu < 0 || (r.cpu >= 0 && r.cpu < best.cpu)) best = r;
  };
  const char* rounds_env = std::getenv("KX_BENCH_ROUNDS");
  const int rounds = rounds_env != nullptr ? std::max(1, std::atoi(rounds_env)) : 5;
  for (int i = 0; i < rounds; ++i) {
    keep_best(plain, in_child(dir / "RECS.DTF", dir / "out", Listen::kNone, {}));
    keep_best(kept, in_child(dir / "RECS.DTF", dir / "out", Listen::kProvenance, {}));
    keep_best(mapped, in_child(dir / "RECS.DTF", dir / "out", Listen::kMap, {}));
  }
  std::printf(
      "records scan:  %lld lines; %.3f s CPU with no listener, %.3f s with the provenance "
      "(%+.1f %%), %.3f s with the map too\n",
      static_cast<long long>(mapped.written), plain.cpu, kept.cpu,
      100.0 * (kept.cpu - plain.cpu) / plain.cpu, mapped.cpu);
  std::printf(
      "--map:         %+.1f %% against the run without it (target <= +5 %%)   "
      "[wall %.3f / %.3f / %.3f s]\n",
      100.0 * (mapped.cpu - kept.cpu) / kept.cpu, plain.wall, kept.wall, mapped.wall);
  std::printf(
      "peak RSS:      %.1f MiB with no listener, %.1f with the provenance, %.1f with the map\n",
      plain.rss_mib, kept.rss_mib, mapped.rss_mib);
  const Result sparse = in_child(dir / "SPARSE.DTF", dir / "out", Listen::kMap, dir / "SPARSE.SVG");
  std::printf(
      "2 GiB sparse:  scan with the map %.3f s CPU [wall %.3f s], picture drawn in %.3f s CPU, "
      "%lld bytes (target <= 2 MiB), peak RSS %.1f MiB\n",
      sparse.cpu, sparse.wall, sparse.draw_cpu, static_cast<long long>(sparse.svg_bytes),
      sparse.rss_mib);
  kx::bench::leave_work_dir(dir);
  return 0;
}
