// Benchmark of the realignment: builder databases with known shifts, salvaged by the program with
// --sqlite --realign, and the database read back against what the builder planted.
//
// Usage: realign_bench [RECORDS [SEED [TABLE [MIB]]]]
//   (defaults: 20000 rows, seed 1, customers, 256 MiB for the speed)
// Each database holds rows of one table, one in ten shifted by one of the four kinds of damage
// (table offset up or down by 2, two bytes inserted in front of the table, the first end
// position removed; the split point of an insertion anywhere in field 1), and one in fifty a
// row of another table one to two fields off, which belongs in no column. TABLE is
//   customers  11 fields that the name list names, the other rows parts of 9, 10, 12 or 13
//   parts      10 fields of part rows, the other rows customers (11 fields)
//   words      8 fields of names and cities in any order: columns nothing tells apart, where
//              the right answer is to leave shifted rows alone
// The program runs as a child (the kalderix binary beside this one). Figures:
//   realigned right   shifted records put into `records` with every intact field in its column
//                     (target >= 95 %)
//   placed wrongly    records in `records` marked realigned whose intact fields are not all in
//                     their columns, or that were never shifted (target <= 1 % of the realigned)
//   foreign left      rows of the other table that stayed in a table of their own shape
// and the cost of realigning, on two files of MIB MiB: the same database repeated (its data
// blocks again and again: one record in eight to be aligned) and the scan bench's dense
// eight-field records with some damage. Each is salvaged with --batch --data --csv and with
// --csv --realign as well, the two runs alternated for three rounds each: the wall time and the
// CPU time of each, the best of its rounds, and the ratio (target <= 1.2).
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dbfile/layout.h"
#include "platform/cp437.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace fs = std::filesystem;
using kx::testdb::Shift;

namespace {

using kx::bench::binary_beside;
using kx::bench::cpu_seconds;

struct Planted {
  Shift kind = Shift::kNone;
  bool foreign = false;
  std::vector<std::string> fields;
  std::vector<int> intact;  // per decoded field: its column, or -1
};

struct Tally {
  int shifted = 0, right = 0, wrong = 0, missed = 0;
};

struct Timing {
  double wall = 1e300, cpu = 1e300;  // seconds, the best of the rounds
};

// Runs `cmd` once and keeps its wall and CPU time when they beat the best so far. False when it
// failed.
bool time_run(const std::string& cmd, Timing& best) {
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  best.wall = std::min(best.wall, std::chrono::duration<double>(t1 - t0).count());
  best.cpu = std::min(best.cpu, cpu_seconds(RUSAGE_CHILDREN) - cpu0);
  return rc == 0;
}

// The database `bytes` with its data blocks repeated until the file holds `mib` MiB; every copy
// starts on the block grid.
bool write_repeated(const fs::path& path, const kx::testdb::Bytes& bytes, int64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  const int64_t from = 3584;
  const int64_t tail = (static_cast<int64_t>(bytes.size()) - from) / 64 * 64;
  if (tail <= 0) return false;
  out.write(data, from);
  for (int64_t written = from; written < mib * (1 << 20); written += tail)
    out.write(data + from, tail);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1;
  const std::string table = argc > 3 ? argv[3] : "customers";
  const int64_t mib = argc > 4 ? std::atoll(argv[4]) : 256;
  if (count <= 0 || mib <= 0 || (table != "customers" && table != "parts" && table != "words")) {
    std::fprintf(stderr, "usage: realign_bench [RECORDS [SEED [customers|parts|words [MIB]]]]\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "kxrealignXXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;

  kx::testdb::DtfBuilder builder(5);
  if (table == "customers") {
    builder.link(kx::df::master_field_list, 5,
                 kx::testdb::field_name_chunk(kx::testdb::RowMaker::customer_columns()));
  }
  kx::testdb::ShiftPlanter planter(builder);
  kx::testdb::RowMaker rows(seed);
  std::mt19937 rng(seed * 7919u + 1);
  const Shift kinds[] = {Shift::kOffsetUp, Shift::kOffsetDown, Shift::kInserted, Shift::kRemoved};
  const int foreign_fields[] = {9, 10, 12, 13};
  std::map<int64_t, Planted> planted;
  for (int i = 0; i < count; ++i) {
    Planted p;
    const int roll = static_cast<int>(rng() % 100);
    int split = -1;
    if (roll < 2) {
      p.foreign = true;
      if (table == "customers") p.fields = rows.part(foreign_fields[rng() % 4]);
      if (table == "parts") p.fields = rows.customer(1000 + i);
      if (table == "words") p.fields = rows.part(rng() % 2 ? 7 : 9);
    } else {
      if (table == "customers") p.fields = rows.customer(1000 + i);
      if (table == "parts") p.fields = rows.part(10);
      if (table == "words") p.fields = rows.words(8);
      if (roll < 12) {
        p.kind = kinds[rng() % 4];
        split = static_cast<int>(rng() % (p.fields[0].size() + 1));
      }
    }
    const kx::testdb::PlantedRecord r = planter.plant(100 + i, p.fields, p.kind, 0, split);
    if (p.kind != Shift::kNone && !r.record.decodes) continue;  // the decoder drops it anyway
    p.intact = r.record.intact_column;
    planted[r.offset] = std::move(p);
  }
  const fs::path db = dir / "CUST.DTF";
  const fs::path out = dir / "out.db";
  if (!builder.write(db.string())) {
    std::fprintf(stderr, "could not write %s\n", db.c_str());
    return 1;
  }
  fs::create_directory(dir / "out");
  const std::string cmd = "'" + binary_beside(argv[0], "kalderix") +
                          "' --batch --data --realign --sqlite '" + out.string() + "' -p" +
                          (dir / "out").string() + "/ '" + db.string() + "' 2>" +
                          (dir / "summary.txt").string();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "kalderix failed: %s\n", cmd.c_str());
    return 1;
  }

  sqlite3* con = nullptr;
  if (sqlite3_open_v2(out.c_str(), &con, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", out.c_str());
    return 1;
  }
  std::map<Shift, Tally> by_kind;
  int realigned_rows = 0, placed_wrongly = 0;
  // True values that the record as stored held whole and its realigned row holds nowhere (in
  // no column, not in _rest).
  int values_kept = 0, values_lost = 0;
  auto text_of = [](const std::string& stored) {
    std::string t;
    for (unsigned char c : stored)
      t += c < 128 ? std::string(1, static_cast<char>(c)) : kx::kCp437[c];
    return t;
  };
  std::map<int64_t, bool> seen;  // offset -> realigned
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(con, "SELECT * FROM records", -1, &s, nullptr);
  const int columns = sqlite3_column_count(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const int64_t offset = sqlite3_column_int64(s, columns - 4);
    const std::string mark = reinterpret_cast<const char*>(sqlite3_column_text(s, columns - 1));
    seen[offset] = !mark.empty();
    if (mark.empty()) continue;
    ++realigned_rows;
    auto it = planted.find(offset);
    if (it == planted.end() || it->second.kind == Shift::kNone) {
      ++placed_wrongly;  // a record that was never shifted was forced in
      continue;
    }
    const Planted& p = it->second;
    const char* rest_text = reinterpret_cast<const char*>(sqlite3_column_text(s, columns - 5));
    const std::string rest = rest_text != nullptr ? rest_text : "";
    for (size_t f = 0; f < p.intact.size(); ++f) {
      const int col = p.intact[f];
      if (col < 0 || p.fields[static_cast<size_t>(col)].empty()) continue;
      const std::string want = text_of(p.fields[static_cast<size_t>(col)]);
      bool found = rest.find(want) != std::string::npos;
      for (int c = 0; !found && c < columns - 5; ++c) {
        const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        found = v != nullptr && want == v;
      }
      ++(found ? values_kept : values_lost);
    }
    bool right = true;
    for (int col : p.intact) {
      if (col < 0) continue;
      // Values are TEXT from code page 437: compare the stored bytes through the same mapping.
      const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      std::string want;
      for (unsigned char c : p.fields[static_cast<size_t>(col)]) {
        if (c < 128) {
          want += static_cast<char>(c);
        } else {
          want += std::string(kx::kCp437[c]);
        }
      }
      right &= v != nullptr && want == v;
    }
    Tally& t = by_kind[p.kind];
    if (right) {
      ++t.right;
    } else {
      ++t.wrong;
      ++placed_wrongly;
    }
  }
  sqlite3_finalize(s);
  // Foreign rows: left in a table of their own shape when not in `records`.
  int foreign = 0, foreign_left = 0;
  for (const auto& [offset, p] : planted) {
    if (p.foreign) {
      ++foreign;
      foreign_left += seen.count(offset) == 0 ? 1 : 0;
    }
    if (p.kind == Shift::kNone) continue;
    Tally& t = by_kind[p.kind];
    ++t.shifted;
    if (seen.count(offset) == 0) ++t.missed;
  }
  sqlite3_close(con);

  Tally all;
  std::printf("realignment on %d %s rows (seed %u), %zu decodable records planted\n", count,
              table.c_str(), seed, planted.size());
  for (const auto& [kind, t] : by_kind) {
    std::printf("  %-12s %5d shifted: %5d realigned right, %3d wrongly, %4d left alone\n",
                kx::testdb::shift_name(kind), t.shifted, t.right, t.wrong, t.missed);
    all.shifted += t.shifted;
    all.right += t.right;
  }
  const double right_share = all.shifted ? 100.0 * all.right / all.shifted : 0.0;
  const double wrong_share = realigned_rows ? 100.0 * placed_wrongly / realigned_rows : 0.0;
  std::printf("realigned right: %d of %d shifted records, %.2f %% (target >= 95 %%)\n", all.right,
              all.shifted, right_share);
  std::printf("placed wrongly:  %d of %d realigned records, %.2f %% (target <= 1 %%)\n",
              placed_wrongly, realigned_rows, wrong_share);
  std::printf("foreign rows left in their own shape: %d of %d\n", foreign_left, foreign);
  std::printf("true values lost by realignment: %d of %d held whole as stored (target 0)\n",
              values_lost, values_lost + values_kept);

  // Two files: this database repeated (one record in ten off the table's shape, so one in ten
  // waits and is aligned), and the scan bench's dense eight-field records with some damage.
  const fs::path speed_db = dir / "SPEED.DTF";
  const fs::path dense_db = dir / "RECS.DTF";
  int64_t dense_records = 0;
  if (!write_repeated(speed_db, builder.bytes(), mib) ||
      !kx::bench::write_address_records(dense_db, mib << 20, dense_records)) {
    std::fprintf(stderr, "could not write the speed files in %s\n", dir.c_str());
    return 1;
  }
  const std::string base = "'" + binary_beside(argv[0], "kalderix") + "' --batch --data --csv";
  for (const fs::path& file : {speed_db, dense_db}) {
    Timing plain, realign;
    for (int round = 0; round < 3; ++round) {
      for (const bool with : {false, true}) {
        const fs::path to = dir / (with ? "speed_realign" : "speed_plain");
        fs::remove_all(to);
        fs::create_directory(to);
        const std::string cmd = base + (with ? " --realign" : "") + " -p" + to.string() + "/ '" +
                                file.string() + "' 2>/dev/null";
        if (!time_run(cmd, with ? realign : plain)) {
          std::fprintf(stderr, "kalderix failed: %s\n", cmd.c_str());
          return 1;
        }
      }
    }
    std::printf(
        "--csv --realign against --csv on %s, %.0f MiB: wall %.2f s / %.2f s = %.2fx, CPU %.2f s "
        "/ %.2f s = %.2fx (target <= 1.2x; best of 3 rounds each, alternated)\n",
        file.filename().c_str(), static_cast<double>(fs::file_size(file)) / (1 << 20), realign.wall,
        plain.wall, realign.wall / plain.wall, realign.cpu, plain.cpu, realign.cpu / plain.cpu);
  }
  if (std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
