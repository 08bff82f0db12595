// Benchmark of --sqlite against --csv: the program's time and peak memory on one records file.
//
// Usage: sqlite_bench [SIZE_MIB [DIR]]   (defaults: 1024 MiB in $TMPDIR or /tmp)
// Makes RECS.DTF of SIZE MiB: eight-field records on the block grid, one in fifty with seven or
// nine fields. Runs the kalderix binary beside this one as a child, kRounds times for each of
//   kalderix --batch --data --csv DB            (NN.csv)
//   kalderix --batch --data --sqlite X.db DB    (NN.STR and the database)
// and reports for each the best wall-clock time (what the user waits for; the headline and the
// ratio, target <= 2), the best CPU time (user + system, all threads) and the peak resident
// memory of the child. A second file of a quarter of the size shows whether the memory stays
// flat as the file grows. Then the number of record shapes: SHAPES.DTF holds 1,998 records of
// 1 to 1,998 fields (one record of each shape, a table each in the database), ONE.DTF as many
// records of 999 fields (the same rows and values, one table); both with --sqlite, for the time
// per row and the peak memory (bounded at 64 MiB whatever the number of shapes), and with
// --data alone, so that the database's own share of the time shows beside what the 1,998 record
// files cost (a file per shape, the same with or without --sqlite); last WIDE.DTF, 250 shapes of
// large records, whose waiting rows are what the database's memory holds. The machine may
// be busy: each figure is the best of its rounds. The directory is removed at the end
// (KX_BENCH_KEEP=1 keeps it).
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
#include "tools/dtf_builder.h"

namespace fs = std::filesystem;

namespace {

using kx::bench::binary_beside;
using kx::bench::write_block_file;

struct Cost {
  double cpu = 0, wall = 0, rss_mib = 0;
  bool ok = false;
};

// Runs `args` as a child on every core of this process, its output into `err_path`.
Cost run(const std::vector<std::string>& args, const std::string& err_path) {
  const kx::bench::ChildCost c =
      kx::bench::run_child(args, kx::bench::first_cores(CPU_SETSIZE), err_path);
  return {c.cpu, c.wall, c.rss_mib, c.ok};
}

constexpr int kRounds = 3;

// The best wall and the best CPU time of kRounds runs (each the least of its own), and the
// highest peak memory.
Cost best_of_rounds(const std::vector<std::string>& args, const std::string& err_path,
                    const fs::path& clean) {
  Cost best;
  for (int i = 0; i < kRounds; ++i) {
    fs::remove_all(clean);
    fs::create_directory(clean);
    const Cost c = run(args, err_path);
    if (!c.ok) return c;
    if (i == 0) {
      best = c;
      continue;
    }
    best.wall = std::min(best.wall, c.wall);
    best.cpu = std::min(best.cpu, c.cpu);
    best.rss_mib = std::max(best.rss_mib, c.rss_mib);
  }
  return best;
}

// A file of `size` bytes: 3584 header bytes, then record chunks on the block grid.
bool make_records(const fs::path& path, int64_t size, int64_t& records) {
  return write_block_file(
      path, size,
      [](int64_t i) {
        char buf[8][32];
        std::snprintf(buf[0], sizeof buf[0], "%lld", static_cast<long long>(i + 1));
        std::snprintf(buf[1], sizeof buf[1], "19%02d.%02d.%02d", static_cast<int>(i % 100),
                      static_cast<int>(1 + i % 12), static_cast<int>(1 + i % 28));
        std::snprintf(buf[2], sizeof buf[2], "M\x81LLER%lld", static_cast<long long>(i % 977));
        std::snprintf(buf[3], sizeof buf[3], "ANNA");
        std::snprintf(buf[4], sizeof buf[4], "%lld HAUPTSTRASSE", static_cast<long long>(i % 300));
        std::snprintf(buf[5], sizeof buf[5], "K\x94LN");
        std::snprintf(buf[6], sizeof buf[6], "NW");
        std::snprintf(buf[7], sizeof buf[7], "%05lld", static_cast<long long>(i % 99999));
        std::vector<std::string> fields(buf, buf + 8);
        if (i % 50 == 17) fields.pop_back();
        if (i % 50 == 33) fields.push_back("X");
        return kx::testdb::record_chunk(static_cast<int32_t>(100 + i % 1000000), fields);
      },
      records);
}

// 1,998 records of one-byte fields: with `shapes`, record i has i + 1 fields; without, every
// record has 999.
constexpr int64_t kShapes = 1998;
bool make_shapes(const fs::path& path, bool shapes) {
  auto chunk = [&](int64_t i) {
    const size_t n = shapes ? static_cast<size_t>(i + 1) : 999;
    return kx::testdb::record_chunk(static_cast<int32_t>(100 + i),
                                    std::vector<std::string>(n, "v"));
  };
  int64_t size = 3584;
  for (int64_t i = 0; i < kShapes; ++i)
    size += (static_cast<int64_t>(chunk(i).size()) + 63) / 64 * 64;
  int64_t chunks = 0;
  return write_block_file(path, size, chunk, chunks) && chunks == kShapes;
}

// 250 shapes (1 to 250 fields) of 16 records each, fields of up to 400 bytes (records of up to
// 30,000): every table has a batch of large rows waiting at once.
bool make_wide_shapes(const fs::path& path) {
  auto chunk = [](int64_t i) {
    const size_t n = 1 + static_cast<size_t>(i % 250);
    return kx::testdb::record_chunk(
        static_cast<int32_t>(100 + i),
        std::vector<std::string>(n, std::string(std::min<size_t>(400, 30000 / n), 'w')));
  };
  int64_t size = 3584;
  for (int64_t i = 0; i < 250 * 16; ++i)
    size += (static_cast<int64_t>(chunk(i).size()) + 63) / 64 * 64;
  int64_t chunks = 0;
  return write_block_file(path, size, chunk, chunks);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  if (mib < 4) {
    std::fprintf(stderr, "usage: sqlite_bench [SIZE_MIB [DIR]]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
  std::string tmpl = (base / "kxsqlbenchXXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const std::string kalderix = binary_beside(argv[0], "kalderix");
  std::printf("making %lld MiB and %lld MiB record files in %s ...\n", static_cast<long long>(mib),
              static_cast<long long>(mib / 4), dir.c_str());
  int64_t records = 0, small_records = 0;
  if (!make_records(dir / "RECS.DTF", mib << 20, records) ||
      !make_records(dir / "SMALL.DTF", (mib / 4) << 20, small_records)) {
    std::fprintf(stderr, "could not write the test files\n");
    return 1;
  }
  // Read once so that both runs find the file in the page cache.
  std::system(("cat '" + (dir / "RECS.DTF").string() + "' > /dev/null").c_str());

  const fs::path csv_dir = dir / "csv", db_dir = dir / "db";
  auto csv_args = [&](const fs::path& db) {
    return std::vector<std::string>{
        kalderix, "--batch", "--data", "--csv", "-p" + csv_dir.string() + "/", db.string()};
  };
  auto db_args = [&](const fs::path& db) {
    return std::vector<std::string>{kalderix,
                                    "--batch",
                                    "--data",
                                    "--sqlite",
                                    (db_dir / "x.db").string(),
                                    "-p" + db_dir.string() + "/",
                                    db.string()};
  };
  const std::string err = (dir / "stderr.txt").string();
  const Cost csv = best_of_rounds(csv_args(dir / "RECS.DTF"), err, csv_dir);
  const Cost db = best_of_rounds(db_args(dir / "RECS.DTF"), err, db_dir);
  const Cost small_csv = best_of_rounds(csv_args(dir / "SMALL.DTF"), err, csv_dir);
  const Cost small_db = best_of_rounds(db_args(dir / "SMALL.DTF"), err, db_dir);
  if (!csv.ok || !db.ok || !small_csv.ok || !small_db.ok) {
    std::fprintf(stderr, "a kalderix run failed; see %s\n", err.c_str());
    return 1;
  }
  std::printf("records:   %lld in %lld MiB (%lld in %lld MiB)\n", static_cast<long long>(records),
              static_cast<long long>(mib), static_cast<long long>(small_records),
              static_cast<long long>(mib / 4));
  const long long small_mib = static_cast<long long>(mib / 4);
  std::printf(
      "--csv:     wall %.2f s, CPU %.2f s, peak %.1f MiB (%lld MiB: wall %.2f s, CPU %.2f s, "
      "peak %.1f MiB)\n",
      csv.wall, csv.cpu, csv.rss_mib, small_mib, small_csv.wall, small_csv.cpu, small_csv.rss_mib);
  std::printf(
      "--sqlite:  wall %.2f s, CPU %.2f s, peak %.1f MiB (%lld MiB: wall %.2f s, CPU %.2f s, "
      "peak %.1f MiB)\n",
      db.wall, db.cpu, db.rss_mib, small_mib, small_db.wall, small_db.cpu, small_db.rss_mib);
  std::printf(
      "ratio:     --sqlite / --csv = %.2f wall (target <= 2.0), %.2f CPU (%lld MiB: %.2f wall, "
      "%.2f CPU)\n",
      db.wall / csv.wall, db.cpu / csv.cpu, small_mib, small_db.wall / small_csv.wall,
      small_db.cpu / small_csv.cpu);

  if (!make_shapes(dir / "SHAPES.DTF", true) || !make_shapes(dir / "ONE.DTF", false)) {
    std::fprintf(stderr, "could not write the shape files\n");
    return 1;
  }
  const Cost shapes = best_of_rounds(db_args(dir / "SHAPES.DTF"), err, db_dir);
  const Cost one = best_of_rounds(db_args(dir / "ONE.DTF"), err, db_dir);
  auto data_args = [&](const fs::path& db) {
    return std::vector<std::string>{kalderix, "--batch", "--data", "-p" + db_dir.string() + "/",
                                    db.string()};
  };
  const Cost shapes_files = best_of_rounds(data_args(dir / "SHAPES.DTF"), err, db_dir);
  const Cost one_files = best_of_rounds(data_args(dir / "ONE.DTF"), err, db_dir);
  if (!make_wide_shapes(dir / "WIDE.DTF")) {
    std::fprintf(stderr, "could not write the wide shape file\n");
    return 1;
  }
  const Cost wide = best_of_rounds(db_args(dir / "WIDE.DTF"), err, db_dir);
  const Cost wide_files = best_of_rounds(data_args(dir / "WIDE.DTF"), err, db_dir);
  if (!shapes.ok || !one.ok || !shapes_files.ok || !one_files.ok || !wide.ok || !wide_files.ok) {
    std::fprintf(stderr, "a kalderix run on the shape files failed; see %s\n", err.c_str());
    return 1;
  }
  const double rows = static_cast<double>(kShapes);
  std::printf(
      "shapes:    %lld records of 1 to %lld fields: wall %.2f s (%.1f us a row), CPU %.2f s, "
      "peak %.1f MiB (target <= 64)\n",
      static_cast<long long>(kShapes), static_cast<long long>(kShapes), shapes.wall,
      shapes.wall / rows * 1e6, shapes.cpu, shapes.rss_mib);
  std::printf(
      "one shape: %lld records of 999 fields: wall %.2f s (%.1f us a row), CPU %.2f s, peak "
      "%.1f MiB\n",
      static_cast<long long>(kShapes), one.wall, one.wall / rows * 1e6, one.cpu, one.rss_mib);
  std::printf(
      "--data:    without --sqlite: shapes wall %.2f s, CPU %.2f s, peak %.1f MiB; one shape "
      "wall %.2f s, CPU %.2f s, peak %.1f MiB\n",
      shapes_files.wall, shapes_files.cpu, shapes_files.rss_mib, one_files.wall, one_files.cpu,
      one_files.rss_mib);
  // The database works on a thread of its own beside the record files: its share is the CPU
  // time it adds.
  const double shapes_db = std::max(shapes.cpu - shapes_files.cpu, 0.0);
  const double one_db = std::max(one.cpu - one_files.cpu, 1e-3);
  std::printf(
      "ratio:     shapes / one shape = %.2f wall a row; the CPU --sqlite adds: %.2f s against "
      "%.2f s = %.2f (target <= 2.0)\n",
      shapes.wall / one.wall, shapes_db, one_db, shapes_db / one_db);
  std::printf(
      "wide:      4,000 records of 250 shapes, up to 30,000 bytes each: --sqlite wall %.2f s, "
      "peak %.1f MiB (target <= 64); --data alone wall %.2f s, peak %.1f MiB\n",
      wide.wall, wide.rss_mib, wide_files.wall, wide_files.rss_mib);
  if (std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
