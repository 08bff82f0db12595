// Benchmark of the record scan against cat and a copy baseline, with screen share and peak memory.
//
// Usage: scan_bench [SIZE_MIB [DIR [PIECE_KIB]]]   (defaults: 1024 MiB in $TMPDIR or /tmp, the
//        scan's own read size)
//   A quick run on a small file: scan_bench 64
// Makes two files in a fresh directory under DIR (removed at the end; KX_BENCH_KEEP=1 keeps it):
// EMPTY.DTF, SIZE MiB of empty blocks, and RECS.DTF, SIZE MiB of eight-field records with some
// damage (records of 7 and 9 fields, negative lengths, broken headers). Both are read before
// timing so that they are in the page cache. Both scans run in this process on one thread and
// with their reading and writing on threads of their own (KX_BENCH_THREADS, default 4); the
// yardstick is cat of the database then the output bytes written in 1 MiB blocks from a buffer
// made first, in a child. CPU seconds (user + system, all threads), which a busy machine disturbs
// far less than wall time, give the ratio of the scan on one thread; wall time, what the threads
// gain, that of the scan on several. The stage times of each scan show which stage sets the
// pace: reading, decoding or writing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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
#include "driver/full_screen_reporter.h"
#include "extract/scan.h"
#include "extract/work_buffers.h"
#include "platform/headless_console.h"
#include "platform/host_files.h"
#include "platform/terminal_render.h"
#include "tools/dtf_builder.h"
#include "ui/status_screens.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kx::bench::cpu_seconds;
using kx::bench::write_address_records;
using kx::bench::write_empty_file;

size_t g_piece = kx::ReadAhead::kDefaultPiece;

// The records scan and the writes of its copy baseline are each timed this many times and the
// best taken, as cat is: a moment of writeback or another process lengthens one round, not all.
constexpr int kRounds = 3;

// CPU and wall time of a piece of work, in this process or in its children.
struct Cost {
  double cpu = 0, wall = 0;
};
class Meter {
 public:
  explicit Meter(int who) : who_(who), cpu_(cpu_seconds(who)), wall_(Clock::now()) {}
  Cost done() const {
    return {cpu_seconds(who_) - cpu_, std::chrono::duration<double>(Clock::now() - wall_).count()};
  }

 private:
  int who_;
  double cpu_;
  Clock::time_point wall_;
};
Cost best(Cost a, Cost b) {
  return a.cpu <= b.cpu ? a : b;
}

// `cat FILE > /dev/null`, the best of three.
Cost time_cat(const fs::path& p) {
  const std::string cmd = "cat '" + p.string() + "' > /dev/null";
  Cost b{1e9, 1e9};
  for (int i = 0; i < 3; ++i) {
    Meter m(RUSAGE_CHILDREN);
    if (std::system(cmd.c_str()) != 0) return {-1, -1};
    b = best(b, m.done());
  }
  return b;
}

struct ScanResult {
  Cost cost;
  kx::StageTimes stages;
  kx::RecordStats stats;
  std::vector<kx::OutputFileTotals> files;
  int presents = 0;
};

// A console that, like the terminal, takes a frame at most every 33 ms: fields that change on
// every record are drawn only when a frame is due (the terminal asks the same coarse clock, as
// seldom as its ticks tell the questions apart).
class FrameRateBackend : public kx::HeadlessBackend {
 public:
  bool frame_due() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    sampling_.read(static_cast<uint64_t>(now));
    if (now - last_ms_ < 33) return false;
    last_ms_ = now;
    return true;
  }
  unsigned frame_due_span() const override { return sampling_.span(); }

 private:
  int64_t last_ms_ = -1000;
  kx::ClockSampling sampling_;
};

// The scan in-process on the headless console with `threads` threads, output into `out_dir`.
ScanResult time_scan(const fs::path& db, const fs::path& out_dir, int threads = 1) {
  FrameRateBackend backend;
  backend.on_empty = [] { return 13; };
  kx::Console con(backend);
  kx::HostFiles files(out_dir.string());
  kx::Run run(con, files);
  // The full screen's reporter, as the program runs the scan: the per-record event and the
  // screen fields it draws when a frame is due are part of the cost.
  kx::FullScreenReporter reporter(run);
  run.reporter = &reporter;
  ScanResult r;
  run.in_file = files.open_read(db.string());
  if (!run.in_file || kx::allocate(run) == 0) return r;
  run.file_length = run.in_file->size();
  run.name_ptr = db.filename().string();
  run.out.threads = threads;
  Meter m(RUSAGE_SELF);
  {
    kx::Scan scan(run, g_piece);
    scan.prepare();
    while (scan.step(1 << 16)) {
    }
    scan.finish();
    r.stats = scan.stats();
    r.files = scan.outputs().totals();
    r.stages = scan.stage_times();
  }
  r.cost = m.done();
  r.presents = backend.presents();
  kx::release_memory(run);
  return r;
}

// What the progress screen of the scan costs: each routine timed over many calls on a console
// of its own, times the number of calls the scan made: every record asks whether a frame is
// due, each present stands for one field drawn, and about 200 figure and 34 bar redraws.
double screen_seconds(const ScanResult& r) {
  FrameRateBackend backend;
  kx::Console con(backend);
  kx::status(con, "RECS.DTF");
  kx::draw_status_screen(con);
  const int n = 200000;
  Meter m1(RUSAGE_SELF);
  for (int i = 0; i < n; ++i) kx::print_rec_num(con, 1000000 + i);
  const double rec_num = m1.done().cpu / n;
  Meter m2(RUSAGE_SELF);
  for (int i = 0; i < n; ++i) kx::print_output_filename(con, i % 2 ? "8.STR" : "7.STR");
  const double name = m2.done().cpu / n;
  Meter m3(RUSAGE_SELF);
  for (int i = 0; i < n; ++i) {
    kx::display_percent(con, static_cast<float>(i % 100));
    kx::fill_status(con, i % 34);
  }
  const double progress = m3.done().cpu / n;
  Meter m4(RUSAGE_SELF);
  int due = 0;
  for (int i = 0; i < n; ++i) due += con.frame_due() ? 1 : 0;
  if (due < 0) std::abort();  // keeps the calls
  const double ask = m4.done().cpu / n;
  // Every record asks whether a frame is due; every field drawn made one present (or two, for
  // a name with its padding): the presents the scan made, at the dearer of the two routines.
  const double fields = std::max(rec_num, name) * static_cast<double>(r.presents);
  return ask * static_cast<double>(r.stats.written) + fields + progress * 234;
}

// The first of the rounds and the best of them.
struct Rounds {
  Cost first, best;
};

// cat of the database plus the bytes of every output file the scan made, written in 1 MiB blocks
// into the same directory, kRounds times: done in a child process (so that its buffer leaves
// this process's peak memory alone), which fills its buffer first and reports the CPU and wall
// time of the writes alone.
Rounds time_copy_baseline(const fs::path& db, const fs::path& dir) {
  const Cost cat = time_cat(db);
  int fds[2];
  if (pipe(fds) != 0) return {{-1, -1}, {-1, -1}};
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::pair<fs::path, uintmax_t>> outputs;
    for (const auto& e : fs::directory_iterator(dir / "scan"))
      outputs.emplace_back(dir / "copy" / e.path().filename(), fs::file_size(e.path()));
    const std::vector<char> block(1 << 20, 'x');
    Rounds w{{1e9, 1e9}, {1e9, 1e9}};
    for (int round = 0; round < kRounds; ++round) {
      Meter m(RUSAGE_SELF);
      for (const auto& [path, bytes] : outputs) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) _exit(1);
        setvbuf(out, nullptr, _IONBF, 0);
        for (uintmax_t left = bytes; left > 0;) {
          const size_t n = static_cast<size_t>(std::min<uintmax_t>(left, block.size()));
          if (std::fwrite(block.data(), 1, n, out) != n) _exit(1);
          left -= n;
        }
        std::fclose(out);
      }
      const Cost c = m.done();
      if (round == 0) w.first = c;
      w.best = best(w.best, c);
    }
    if (write(fds[1], &w, sizeof w) != static_cast<ssize_t>(sizeof w)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Rounds w{{-1, -1}, {-1, -1}};
  if (read(fds[0], &w, sizeof w) != static_cast<ssize_t>(sizeof w)) w = {{-1, -1}, {-1, -1}};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {{cat.cpu + w.first.cpu, cat.wall + w.first.wall},
          {cat.cpu + w.best.cpu, cat.wall + w.best.wall}};
}

double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr,
                 "usage: scan_bench [SIZE_MIB [DIR [PIECE_KIB]]]   (a quick run: scan_bench 64)\n");
    return 2;
  }
  if (argc > 3) g_piece = static_cast<size_t>(std::atoll(argv[3])) << 10;
  const fs::path dir = kx::bench::make_work_dir(argc > 2 ? argv[2] : nullptr, "kxbench");
  if (dir.empty()) return 1;
  fs::create_directory(dir / "scan");
  fs::create_directory(dir / "empty_out");
  fs::create_directory(dir / "copy");
  const int64_t size = mib << 20;
  int64_t records = 0;
  std::printf("making %lld MiB files in %s ...\n", static_cast<long long>(mib), dir.c_str());
  if (!write_empty_file(dir / "EMPTY.DTF", size) ||
      !write_address_records(dir / "RECS.DTF", size, records)) {
    std::fprintf(stderr, "could not write the test files\n");
    fs::remove_all(dir);
    return 1;
  }

  const char* threads_env = std::getenv("KX_BENCH_THREADS");
  const int threads =
      threads_env != nullptr && std::atoi(threads_env) > 1 ? std::atoi(threads_env) : 4;
  const Cost cat_empty = time_cat(dir / "EMPTY.DTF");
  ScanResult empty = time_scan(dir / "EMPTY.DTF", dir / "empty_out");
  empty.cost = best(empty.cost, time_scan(dir / "EMPTY.DTF", dir / "empty_out").cost);
  ScanResult empty_many = time_scan(dir / "EMPTY.DTF", dir / "empty_out", threads);
  for (int round = 1; round < kRounds; ++round) {
    const ScanResult again = time_scan(dir / "EMPTY.DTF", dir / "empty_out", threads);
    if (again.cost.wall < empty_many.cost.wall) empty_many = again;
  }
  const double rss_empty = peak_rss_mib();

  time_cat(dir / "RECS.DTF");
  ScanResult full = time_scan(dir / "RECS.DTF", dir / "scan");
  const Cost first_scan = full.cost;
  for (int round = 1; round < kRounds; ++round)
    full.cost = best(full.cost, time_scan(dir / "RECS.DTF", dir / "scan").cost);
  const double rss_full = peak_rss_mib();
  ScanResult many = time_scan(dir / "RECS.DTF", dir / "scan", threads);
  for (int round = 1; round < kRounds; ++round) {
    const ScanResult again = time_scan(dir / "RECS.DTF", dir / "scan", threads);
    if (again.cost.wall < many.cost.wall) many = again;
  }
  const double rss_many = peak_rss_mib();
  const Rounds baseline = time_copy_baseline(dir / "RECS.DTF", dir);
  const Cost copy = baseline.best;
  const double screen = screen_seconds(full);
  int64_t out_bytes = 0;
  for (const auto& e : fs::directory_iterator(dir / "scan"))
    out_bytes += static_cast<int64_t>(fs::file_size(e.path()));

  std::printf(
      "empty blocks:  cat %.3f s, scan %.3f s CPU: ratio %.2f (target <= 1.2)"
      "   [wall %.3f / %.3f s]\n",
      cat_empty.cpu, empty.cost.cpu, empty.cost.cpu / cat_empty.cpu, cat_empty.wall,
      empty.cost.wall);
  std::printf(
      "  %d threads:   cat %.3f s, scan %.3f s wall: ratio %.2f (target <= 1.2), best of %d"
      "   [CPU %.3f s]\n",
      threads, cat_empty.wall, empty_many.cost.wall, empty_many.cost.wall / cat_empty.wall, kRounds,
      empty_many.cost.cpu);
  std::printf(
      "records:       %lld made, %lld written in %zu files (%lld bytes); skipped "
      "%lld implausible blocks, %lld negative lengths\n",
      static_cast<long long>(records), static_cast<long long>(full.stats.written),
      full.files.size(), static_cast<long long>(out_bytes),
      static_cast<long long>(full.stats.implausible),
      static_cast<long long>(full.stats.negative_length));
  std::printf(
      "full scan:     yardstick %.3f s, scan on one thread %.3f s CPU: ratio %.2f, best of %d"
      "   [wall %.3f / %.3f s]\n",
      copy.cpu, full.cost.cpu, full.cost.cpu / copy.cpu, kRounds, copy.wall, full.cost.wall);
  // The first round of each alone, as a single run measures them: on a virtual machine the
  // first write into memory the guest has not used yet costs several times a later one.
  std::printf(
      "  first round: yardstick %.3f s, scan %.3f s CPU: ratio %.2f   [wall %.3f / %.3f s]\n",
      baseline.first.cpu, first_scan.cpu, first_scan.cpu / baseline.first.cpu, baseline.first.wall,
      first_scan.wall);
  std::printf(
      "%d threads:     yardstick %.3f s, scan %.3f s wall: ratio %.2f (target <= 1.0), best of %d"
      "   [CPU %.3f s]\n",
      threads, copy.wall, many.cost.wall, many.cost.wall / copy.wall, kRounds, many.cost.cpu);
  const auto print_stages = [](const char* name, const kx::StageTimes& t) {
    std::printf(
        "  stages, %s: read %.3f s, decode %.3f s, write %.3f s; the walk %.3f s, of which "
        "waiting for the writing %.3f s\n",
        name, t.read, t.decode, t.write, t.walk, t.waited_for_write);
    if (t.empty_threads > 0) {
      std::printf("    empty runs looked for ahead on %d threads in %.3f s (the time of one)\n",
                  t.empty_threads, t.empty_ahead);
    }
    if (t.decoding_threads > 0) {
      std::printf(
          "    decoded on %d threads (reading included; the time of one), taken in on the walk's "
          "thread in %.3f s\n",
          t.decoding_threads, t.pieces);
    }
  };
  print_stages("empty blocks, one thread", empty.stages);
  print_stages("empty blocks, several", empty_many.stages);
  print_stages("one thread", full.stages);
  print_stages("several", many.stages);
  std::printf(
      "screen work:   about %.3f s CPU, %.1f %% of the scan (target < 10 %%); "
      "%d presents\n",
      screen, 100.0 * screen / full.cost.cpu, full.presents);
  std::printf(
      "peak RSS:      %.1f MiB after the empty scans, %.1f MiB after the full scan, %.1f MiB "
      "after the scans on several threads (target < 16)\n",
      rss_empty, rss_full, rss_many);
  kx::bench::leave_work_dir(dir);
  return 0;
}
