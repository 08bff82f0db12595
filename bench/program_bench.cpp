// Benchmark of the whole program against its yardstick, on one core and on four.
//
// Usage: program_bench [SIZE_MIB [DIR]]   (defaults: 1024 MiB in $TMPDIR or /tmp)
//   KX_BENCH_ROUNDS=N   rounds of every measurement (default 3; the best of them is shown)
//   KX_BENCH_OTHER=PATH a second kalderix binary (the one of an earlier commit, say), timed in
//                       the same rounds as this build's for a paired A/B
//   KX_BENCH_KEEP=1     keep the files
//   KX_BENCH_CORES=N    time on N cores only (default: on 1, then on 4)
// Makes EMPTY.DTF (a database header, then empty blocks) and RECS.DTF (eight-field records with
// some damage) of SIZE MiB, reads both so that they are in the page cache, and times as whole
// processes, each round paired on the same cores (the first one, then the first four of this
// process's affinity):
//   yardstick    `cat RECS.DTF > /dev/null`, then a process that writes the bytes of every
//                output file the program makes, in 1 MiB blocks from a buffer it made first
//   batch        `kalderix --batch --data RECS.DTF -pout/`
//   full screen  the program on a pseudo-terminal (menu D, file name, destination), from the
//                destination's Enter to the closing line of the scan; its CPU time is the whole
//                process's, as batch's is
//   empty        `cat EMPTY.DTF > /dev/null` against `kalderix --batch --data EMPTY.DTF`
// and prints the wall-clock times, their ratio to the yardstick (targets: on four cores batch
// <= 1.0, full screen <= 1.1, empty blocks <= 1.2 of cat) and the peak memory of the batch run
// (target <= 16 MiB). The best round is shown, and the spread of the rounds: each round's time
// over that round's yardstick, lowest to highest, so that a run that is only sometimes slow shows.
// The stage times of the scan itself are shown by scan_bench.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/full_screen_run.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kx::bench::ChildCost;
using kx::bench::run_child;

// The yardstick's writer: writes every NAME SIZE pair given after "--write DIR" as a file of
// SIZE bytes in DIR, in 1 MiB blocks from one buffer filled before the first write.
int write_outputs(int argc, char** argv) {
  std::vector<char> block(1 << 20, 'x');
  const fs::path dir = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    const int fd = ::open((dir / argv[i]).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    for (long long left = std::atoll(argv[i + 1]); left > 0;) {
      const size_t n = static_cast<size_t>(std::min<long long>(left, block.size()));
      const ssize_t w = ::write(fd, block.data(), n);
      if (w <= 0) return 1;
      left -= w;
    }
    ::close(fd);
  }
  return 0;
}

// An empty output folder, and no dirty pages of earlier rounds left for the system to write back
// while the next run is timed (that writing-back otherwise lands on whichever run comes next).
void fresh(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directory(dir, ec);
  ::sync();
}

// The full-screen program's scan: from the destination's Enter to the closing line.
ChildCost time_full_screen(const std::string& binary, const fs::path& dir, const cpu_set_t& cores) {
  fresh(dir / "out");
  int master = -1;
  const pid_t pid =
      kx::bench::start_full_screen(binary, dir, master, "RECS.DTF\r", "out\r", &cores);
  const auto start = Clock::now();
  std::string seen;
  ChildCost c;
  c.ok = kx::bench::drain(master, 600000, seen, "Extraction Complete!");
  c.wall = std::chrono::duration<double>(Clock::now() - start).count();
  kill(pid, SIGKILL);
  // Its CPU time from its start: the warning box and the menu cost next to nothing.
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  c.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  close(master);
  return c;
}

struct Best {
  double wall = 1e9, cpu = 1e9, rss_mib = 0;
  bool ok = true;
  // Each round's wall time over the yardstick of its round.
  double low = 1e9, high = 0;
  void take(const ChildCost& c, double yardstick = 0) {
    if (yardstick > 0) {
      low = std::min(low, c.wall / yardstick);
      high = std::max(high, c.wall / yardstick);
    }
    wall = std::min(wall, c.wall);
    cpu = std::min(cpu, c.cpu);
    rss_mib = std::max(rss_mib, c.rss_mib);
    ok = ok && c.ok;
  }
};

int rounds() {
  const char* r = std::getenv("KX_BENCH_ROUNDS");
  return r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--write") == 0) return write_outputs(argc, argv);
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr,
                 "usage: program_bench [SIZE_MIB [DIR]]   (a quick run: program_bench 64)\n");
    return 2;
  }
  const fs::path dir = kx::bench::make_work_dir(argc > 2 ? argv[2] : nullptr, "kxprogbench");
  if (dir.empty()) return 1;
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> binaries = {KX_BINARY};
  if (const char* other = std::getenv("KX_BENCH_OTHER")) binaries.emplace_back(other);
  int64_t records = 0;
  std::printf("making %lld MiB files in %s ...\n", static_cast<long long>(mib), dir.c_str());
  if (!kx::bench::write_empty_database(dir / "EMPTY.DTF", mib << 20) ||
      !kx::bench::write_address_records(dir / "RECS.DTF", mib << 20, records)) {
    std::fprintf(stderr, "could not write the test files\n");
    fs::remove_all(dir);
    return 1;
  }
  const cpu_set_t all = kx::bench::first_cores(CPU_SETSIZE);
  const std::vector<std::string> cat_recs = {"/bin/cat", (dir / "RECS.DTF").string()};
  const std::vector<std::string> cat_empty = {"/bin/cat", (dir / "EMPTY.DTF").string()};
  run_child(cat_recs, all);
  run_child(cat_empty, all);
  // One run for the output files the yardstick writes.
  fresh(dir / "out");
  const auto batch_args = [&](const std::string& bin, const char* db) {
    return std::vector<std::string>{bin, "--batch", "--data", db, "-pout/"};
  };
  if (!run_child(batch_args(KX_BINARY, "RECS.DTF"), all, "/dev/null", dir.string()).ok) {
    std::fprintf(stderr, "the batch run failed\n");
    return 1;
  }
  std::vector<std::string> writer = {self, "--write", (dir / "copy").string()};
  int64_t out_bytes = 0;
  for (const auto& e : fs::directory_iterator(dir / "out")) {
    writer.push_back(e.path().filename().string());
    writer.push_back(std::to_string(fs::file_size(e.path())));
    out_bytes += static_cast<int64_t>(fs::file_size(e.path()));
  }
  std::printf("records: %lld made; %lld bytes in %zu output files; %d rounds, best shown\n",
              static_cast<long long>(records), static_cast<long long>(out_bytes),
              (writer.size() - 3) / 2, rounds());

  std::vector<int> core_counts = {1, 4};
  if (const char* c = std::getenv("KX_BENCH_CORES"); c != nullptr && std::atoi(c) > 0) {
    core_counts = {std::atoi(c)};
  }
  for (const int n : core_counts) {
    const cpu_set_t cores = kx::bench::first_cores(n);
    Best yard, empty_cat;
    std::vector<Best> batch(binaries.size()), screen(binaries.size()), empty(binaries.size());
    for (int r = 0; r < rounds(); ++r) {
      fresh(dir / "copy");
      const ChildCost cat = run_child(cat_recs, cores);
      ChildCost write = run_child(writer, cores);
      write.wall += cat.wall;
      yard.take(write);
      empty_cat.take(run_child(cat_empty, cores));
      for (size_t b = 0; b < binaries.size(); ++b) {
        fresh(dir / "out");
        batch[b].take(
            run_child(batch_args(binaries[b], "RECS.DTF"), cores, "/dev/null", dir.string()),
            write.wall);
        screen[b].take(time_full_screen(binaries[b], dir, cores), write.wall);
        fresh(dir / "out");
        empty[b].take(
            run_child(batch_args(binaries[b], "EMPTY.DTF"), cores, "/dev/null", dir.string()));
      }
    }
    std::printf("\n%d core%s: yardstick %.3f s (cat then the writes)%s\n", n, n > 1 ? "s" : "",
                yard.wall, yard.ok ? "" : "  [a yardstick run failed]");
    for (size_t b = 0; b < binaries.size(); ++b) {
      std::printf("  %s\n", binaries[b].c_str());
      std::printf(
          "    batch        %.3f s: %.2fx the yardstick, %.3f s CPU, peak memory %.1f MiB%s\n",
          batch[b].wall, batch[b].wall / yard.wall, batch[b].cpu, batch[b].rss_mib,
          batch[b].ok ? "" : "  [a run failed]");
      std::printf("                 rounds %.2f-%.2fx their yardstick\n", batch[b].low,
                  batch[b].high);
      std::printf(
          "    full screen  %.3f s: %.2fx the yardstick, %.3f s CPU (%+.1f %% of batch)%s\n",
          screen[b].wall, screen[b].wall / yard.wall, screen[b].cpu,
          100.0 * (screen[b].cpu / batch[b].cpu - 1),
          screen[b].ok ? "" : "  [no closing line seen]");
      std::printf("                 rounds %.2f-%.2fx their yardstick\n", screen[b].low,
                  screen[b].high);
      std::printf("    empty blocks %.3f s against cat %.3f s: %.2fx%s\n", empty[b].wall,
                  empty_cat.wall, empty[b].wall / empty_cat.wall, empty[b].ok ? "" : "  [failed]");
    }
  }
  kx::bench::leave_work_dir(dir);
  return 0;
}
