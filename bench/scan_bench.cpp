// Benchmark of the record scan against cat and a copy baseline, with screen share and peak memory.
//
// Usage: scan_bench [SIZE_MIB [DIR]]   (defaults: 1024 MiB in $TMPDIR or /tmp)
//   A quick run on a small file: scan_bench 64
// Makes two files in a fresh directory under DIR (removed at the end): EMPTY.DTF, SIZE MiB of
// empty blocks, and RECS.DTF, SIZE MiB of eight-field records with some damage (records of 7
// and 9 fields, negative lengths, broken headers). Both are read once before timing so that they
// are in the page cache. Prints the times, the ratios against their targets and the peak
// resident memory of the scans. KX_BENCH_KEEP=1 keeps the files (the directory is printed).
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

#include "driver/mem2.h"
#include "extract/scan.h"
#include "platform/headless_console.h"
#include "platform/host_files.h"
#include "tools/dtf_builder.h"
#include "ui/status2.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

size_t g_piece = kx::ReadAhead::kDefaultPiece;  // bytes read at a time (third argument, KiB)

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes `size` bytes of zeros (a real file, not a sparse one: cat must read every page).
bool make_empty(const fs::path& p, int64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> zeros(1 << 20, 0);
  for (int64_t left = size; left > 0; left -= static_cast<int64_t>(zeros.size()))
    out.write(zeros.data(), static_cast<std::streamsize>(std::min<int64_t>(left, zeros.size())));
  return static_cast<bool>(out);
}

// Eight-field address records from byte 3584, each on its own blocks; every 50th record has 7
// fields, every 70th 9, every 97th a negative length, every 300th a broken header.
bool make_records(const fs::path& p, int64_t size, int64_t& records) {
  std::ofstream out(p, std::ios::binary);
  std::vector<uint8_t> buf(3584, 0);
  int64_t written = 0;
  records = 0;
  const char* cities[] = {"Springfield", "Riverton", "Lakeside", "Hillview"};
  for (int64_t i = 0; written + static_cast<int64_t>(buf.size()) < size; ++i) {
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
    if (i % 97 == 0) c[14 + 4] = 0;  // third end position 0: a negative length
    if (i % 300 == 0) c[10] = 0x31;  // not a data record
    c.resize((c.size() + 63) / 64 * 64, 0);
    buf.insert(buf.end(), c.begin(), c.end());
    ++records;
    if (buf.size() >= (1u << 20)) {
      out.write(reinterpret_cast<const char*>(buf.data()),
                static_cast<std::streamsize>(buf.size()));
      written += static_cast<int64_t>(buf.size());
      buf.clear();
    }
  }
  buf.resize(static_cast<size_t>(size - written), 0);
  out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  return static_cast<bool>(out);
}

double time_cat(const fs::path& p) {
  const std::string cmd = "cat '" + p.string() + "' > /dev/null";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, seconds_since(t));
  }
  return best;
}

struct ScanResult {
  double seconds = 0;
  kx::RecordStats stats;
  std::vector<kx::OutputFileTotals> files;
  int64_t file_changes = 0;
  int presents = 0;
};

// The scan in-process on the headless console, output into `out_dir`.
ScanResult time_scan(const fs::path& db, const fs::path& out_dir) {
  kx::HeadlessBackend backend;
  backend.on_empty = [] { return 13; };
  kx::Console con(backend);
  kx::HostFiles files(out_dir.string());
  kx::Run run(con, files);
  ScanResult r;
  run.in_file = files.open_read(db.string());
  if (!run.in_file || kx::allocate(run) == 0) return r;
  run.file_length = run.in_file->size();
  run.name_ptr = db.filename().string();
  auto t = Clock::now();
  {
    kx::Scan scan(run, g_piece);
    scan.prepare();
    while (scan.step(1 << 16)) {
    }
    scan.finish();
    r.stats = scan.stats();
    r.files = scan.outputs().totals();
  }
  r.seconds = seconds_since(t);
  r.presents = backend.presents();
  kx::release_memory(run);
  return r;
}

// What the progress screen costs per call, measured on a console of its own.
double screen_seconds(const ScanResult& r) {
  kx::HeadlessBackend backend;
  kx::Console con(backend);
  kx::status(con, "RECS.DTF");
  kx::draw_status_screen(con);
  const int n = 200000;
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) kx::print_rec_num(con, 1000000 + i);
  const double rec_num = seconds_since(t) / n;
  t = Clock::now();
  for (int i = 0; i < n / 10; ++i) kx::print_output_filename(con, i % 2 ? "8.STR" : "7.STR");
  const double name = seconds_since(t) / (n / 10);
  t = Clock::now();
  for (int i = 0; i < n / 10; ++i) {
    kx::display_percent(con, static_cast<float>(i % 100));
    kx::fill_status(con, i % 34);
  }
  const double progress = seconds_since(t) / (n / 10);
  // Every record shows its count; a file change shows the name; about 100 figure changes and 34
  // bar changes. Name changes are bounded by the records of 7 and 9 fields (two per such record).
  const double changes = 2.0 * static_cast<double>(r.stats.written) * (1.0 / 50 + 1.0 / 70);
  return rec_num * static_cast<double>(r.stats.written) + name * changes + progress * 134;
}

// cat of the database plus, in a child process, one write per output file the scan made, of
// its size.
double time_copy_baseline(const fs::path& db, const fs::path& dir) {
  const double cat = time_cat(db);
  auto t = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : fs::directory_iterator(dir / "scan")) {
      const auto size = fs::file_size(e.path());
      std::vector<char> bytes(size, 'x');
      std::FILE* out = std::fopen((dir / "copy" / e.path().filename()).c_str(), "wb");
      if (!out) _exit(1);
      setvbuf(out, nullptr, _IONBF, 0);
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return cat + seconds_since(t);
}

double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  if (argc > 3) g_piece = static_cast<size_t>(std::atoll(argv[3])) << 10;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: scan_bench [SIZE_MIB [DIR]]   (a quick run: scan_bench 64)\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
  std::string tmpl = (base / "kxbenchXXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  fs::create_directory(dir / "scan");
  fs::create_directory(dir / "empty_out");
  fs::create_directory(dir / "copy");
  const int64_t size = mib << 20;
  int64_t records = 0;
  std::printf("making %lld MiB files in %s ...\n", static_cast<long long>(mib), dir.c_str());
  if (!make_empty(dir / "EMPTY.DTF", size) || !make_records(dir / "RECS.DTF", size, records)) {
    std::fprintf(stderr, "could not write the test files\n");
    fs::remove_all(dir);
    return 1;
  }

  const double cat_empty = time_cat(dir / "EMPTY.DTF");
  ScanResult empty = time_scan(dir / "EMPTY.DTF", dir / "empty_out");
  empty = std::min(empty, time_scan(dir / "EMPTY.DTF", dir / "empty_out"),
                   [](const ScanResult& a, const ScanResult& b) { return a.seconds < b.seconds; });
  const double rss_empty = peak_rss_mib();

  time_cat(dir / "RECS.DTF");
  ScanResult full = time_scan(dir / "RECS.DTF", dir / "scan");
  const double rss_full = peak_rss_mib();
  const double copy = time_copy_baseline(dir / "RECS.DTF", dir);
  const double screen = screen_seconds(full);
  int64_t out_bytes = 0;
  for (const auto& e : fs::directory_iterator(dir / "scan"))
    out_bytes += static_cast<int64_t>(fs::file_size(e.path()));

  std::printf("empty blocks:  cat %.3f s, scan %.3f s, ratio %.2f (target <= 1.5)\n", cat_empty,
              empty.seconds, empty.seconds / cat_empty);
  std::printf(
      "records:       %lld made, %lld written in %zu files (%lld bytes), skipped: "
      "%lld implausible blocks, %lld negative length\n",
      static_cast<long long>(records), static_cast<long long>(full.stats.written),
      full.files.size(), static_cast<long long>(out_bytes),
      static_cast<long long>(full.stats.implausible),
      static_cast<long long>(full.stats.negative_length));
  std::printf("full scan:     copy baseline %.3f s, scan %.3f s, ratio %.2f (target <= 2.0)\n",
              copy, full.seconds, full.seconds / copy);
  std::printf("screen work:   about %.3f s, %.1f %% of the scan (target < 10 %%); %d presents\n",
              screen, 100.0 * screen / full.seconds, full.presents);
  std::printf(
      "peak RSS:      %.1f MiB after the empty scans, %.1f MiB after the full scan "
      "(target < 16)\n",
      rss_empty, rss_full);
  if (std::getenv("KX_BENCH_KEEP") != nullptr) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
