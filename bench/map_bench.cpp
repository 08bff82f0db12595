// Benchmark of the damage map: the whole program with and without --map, and a 2 GiB picture.
//
// Usage: map_bench [SIZE_MIB [DIR]]   (defaults: 1024 MiB in $TMPDIR or /tmp; a quick run: 64)
//   KX_BENCH_ROUNDS=N   paired rounds on each set of cores (default 9; on a busy machine take more)
//   KX_BENCH_OTHER=PATH a second kalderix binary (an earlier commit's, say), timed in the same
//                       rounds as this build's for a paired A/B
//   KX_BENCH_CORES=L    the sets of cores, as a list of counts (default 1,4)
//   KX_BENCH_KEEP=1     keep the files
// Makes RECS.DTF, the records file of program_bench (eight-field records with some damage, other
// shapes among them), and SPARSE.DTF, a 2 GiB sparse file with a record and a bad candidate every
// 64 MiB; reads RECS.DTF so that it is in the page cache. Then, on the first core and on the first
// four of this process's affinity (or KX_BENCH_CORES), each round runs `kalderix --batch --data
// RECS.DTF -pout/` without and with `--map`, back to back as whole processes (the order swapped
// every round), and takes the ratio of the two. The cost of --map is the median of those paired
// ratios, target at most +3 %: for CPU time (all threads, user and system), for its user part
// alone (the program's own code, which the map adds to; the system part is the reading and
// writing, which it does not) and for wall-clock time. The best run with it against the best
// without is shown too (on a busy machine the least disturbed), and beside them the medians of
// the times and the peak memory. Last, SPARSE.DTF is salvaged with --map: the picture's size
// (target <= 2 MiB) and the time to draw it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "extract/damage_map.h"
#include "extract/map_svg.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_damage.h"

namespace fs = std::filesystem;

namespace {

using kx::bench::ChildCost;
using kx::bench::cpu_seconds;
using kx::bench::run_child;

constexpr int64_t kSparseStep = int64_t{64} << 20;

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
  for (int64_t at = kSparseStep; at + 4096 < size; at += kSparseStep) {
    const kx::testdb::Bytes rec = kx::testdb::record_chunk(100, {"A", "B", "C"});
    const kx::testdb::Bytes bad = kx::testdb::bad_candidate(kx::SkipReason::kNegativeLength);
    io.seekp(at);
    io.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
    io.seekp(at + 64);
    io.write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
  }
  return static_cast<bool>(io);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The runs of one binary on one set of cores, round by round.
struct Pairs {
  std::vector<double> wall[2], cpu[2];  // [0] without --map, [1] with it
  std::vector<double> wall_ratio, cpu_ratio, user_ratio;
  double rss_mib[2] = {0, 0};
  bool ok = true;
};

void fresh(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directory(dir, ec);
}

int rounds() {
  const char* r = std::getenv("KX_BENCH_ROUNDS");
  return r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 9;
}

// The sets of cores: the first one and the first four, or KX_BENCH_CORES (a list such as "1,8").
std::vector<int> core_sets() {
  std::vector<int> out;
  if (const char* list = std::getenv("KX_BENCH_CORES")) {
    for (const char* at = list; *at != 0;) {
      char* end = nullptr;
      const long n = std::strtol(at, &end, 10);
      if (end == at) break;
      if (n > 0) out.push_back(static_cast<int>(n));
      at = *end == ',' ? end + 1 : end;
    }
  }
  if (out.empty()) out = {1, 4};
  return out;
}

// The picture of a map fed what SPARSE.DTF holds, drawn in this process: CPU seconds and bytes.
void draw_sparse(int64_t size, double& cpu, size_t& bytes) {
  kx::DamageMap map(size, 3584);
  int64_t records = 0;
  for (int64_t at = kSparseStep; at + 4096 < size; at += kSparseStep, ++records) {
    map.record(at, 64, 3);
    map.skipped(at + 64, kx::SkipReason::kNegativeLength);
  }
  map.set_table_shape(3);
  const double c0 = cpu_seconds();
  const std::string svg = kx::map_svg(map, {"SPARSE.DTF", records, map.skipped_total()});
  cpu = cpu_seconds() - c0;
  bytes = svg.size();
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
  std::vector<std::string> binaries = {KX_BINARY};
  if (const char* other = std::getenv("KX_BENCH_OTHER")) binaries.emplace_back(other);
  const int64_t sparse_size = int64_t{2} << 30;
  int64_t records = 0;
  std::printf("making a %lld MiB records file and a 2 GiB sparse file in %s ...\n",
              static_cast<long long>(mib), dir.c_str());
  if (!kx::bench::write_address_records(dir / "RECS.DTF", mib << 20, records) ||
      !make_sparse(dir / "SPARSE.DTF", sparse_size)) {
    std::fprintf(stderr, "could not write the test files\n");
    fs::remove_all(dir);
    return 1;
  }
  const cpu_set_t all = kx::bench::first_cores(CPU_SETSIZE);
  run_child({"/bin/cat", (dir / "RECS.DTF").string()}, all);
  const auto args = [&](const std::string& bin, const char* db, bool map) {
    std::vector<std::string> a = {bin, "--batch", "--data", db, "-pout/"};
    if (map) {
      a.emplace_back("--map");
      a.emplace_back("out/MAP.SVG");
    }
    return a;
  };
  std::printf("records: %lld made; %d paired rounds, medians shown\n",
              static_cast<long long>(records), rounds());

  for (const int n : core_sets()) {
    const cpu_set_t cores = kx::bench::first_cores(n);
    std::vector<Pairs> pairs(binaries.size());
    for (int r = 0; r < rounds(); ++r) {
      for (size_t b = 0; b < binaries.size(); ++b) {
        ChildCost cost[2];
        for (int k = 0; k < 2; ++k) {
          const int with = (k + r) % 2;  // swapped every round
          fresh(dir / "out");
          cost[with] =
              run_child(args(binaries[b], "RECS.DTF", with == 1), cores, "/dev/null", dir.string());
        }
        Pairs& p = pairs[b];
        for (int with = 0; with < 2; ++with) {
          p.wall[with].push_back(cost[with].wall);
          p.cpu[with].push_back(cost[with].cpu);
          p.rss_mib[with] = std::max(p.rss_mib[with], cost[with].rss_mib);
          p.ok = p.ok && cost[with].ok;
        }
        p.wall_ratio.push_back(cost[1].wall / cost[0].wall);
        p.cpu_ratio.push_back(cost[1].cpu / cost[0].cpu);
        p.user_ratio.push_back(cost[1].user / cost[0].user);
      }
    }
    std::printf("\n%d core%s:\n", n, n > 1 ? "s" : "");
    for (size_t b = 0; b < binaries.size(); ++b) {
      const Pairs& p = pairs[b];
      std::printf("  %s%s\n", binaries[b].c_str(), p.ok ? "" : "  [a run failed]");
      std::printf("    without --map  %.3f s wall, %.3f s CPU, peak memory %.1f MiB\n",
                  median(p.wall[0]), median(p.cpu[0]), p.rss_mib[0]);
      std::printf("    with --map     %.3f s wall, %.3f s CPU, peak memory %.1f MiB\n",
                  median(p.wall[1]), median(p.cpu[1]), p.rss_mib[1]);
      std::printf(
          "    --map costs    %+.1f %% CPU, %+.1f %% wall (median of the paired rounds; "
          "target <= +3 %%), %+.1f %% user CPU; best against best %+.1f %% CPU, %+.1f %% wall\n",
          100.0 * (median(p.cpu_ratio) - 1), 100.0 * (median(p.wall_ratio) - 1),
          100.0 * (median(p.user_ratio) - 1), 100.0 * (least(p.cpu[1]) / least(p.cpu[0]) - 1),
          100.0 * (least(p.wall[1]) / least(p.wall[0]) - 1));
    }
  }

  fresh(dir / "out");
  const ChildCost sparse =
      run_child(args(KX_BINARY, "SPARSE.DTF", true), all, "/dev/null", dir.string());
  std::error_code ec;
  const auto svg_bytes = fs::file_size(dir / "out" / "MAP.SVG", ec);
  double draw_cpu = 0;
  size_t drawn_bytes = 0;
  draw_sparse(sparse_size, draw_cpu, drawn_bytes);
  std::printf(
      "\n2 GiB sparse:  salvaged with --map in %.3f s wall, %.3f s CPU, peak memory %.1f MiB%s; "
      "picture %lld bytes (target <= 2 MiB), drawn in %.3f s CPU (%zu bytes in this process)\n",
      sparse.wall, sparse.cpu, sparse.rss_mib, sparse.ok ? "" : " [failed]",
      ec ? -1LL : static_cast<long long>(svg_bytes), draw_cpu, drawn_bytes);
  kx::bench::leave_work_dir(dir);
  return 0;
}
