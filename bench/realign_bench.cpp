// Benchmark of the realignment: builder databases with known shifts, salvaged by the program with
// --sqlite --realign, and the database read back against what the builder planted.
//
// Usage: realign_bench [RECORDS [SEED [TABLE [MIB]]]]
//   (defaults: 20000 rows, seed 1, customers, 256 MiB for the speed)
//        realign_bench sweep [SEEDS [RECORDS]]
//   (defaults: 40 seeds, 2000 rows: the true values lost, at damage levels 1 to 3)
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
// --csv --realign as well, the two runs alternated for five rounds each: the wall time and the
// CPU time of each, the best of its rounds, and the ratio; the ratios of the rounds' pairs and
// their median (target <= 1.2); and the load average before and after.
//
// The sweep builds a customers database for every seed and damage level and salvages it twice,
// with --sqlite and with --sqlite --realign. Level 1 is the damage above; level 2 shifts one row
// in five, puts a row of another table in one in twenty-five and wounds one in fifty (a data
// record header planted over its second block, claiming fields that run over the records that
// follow; a block wiped; bytes hit); level 3 shifts three in ten, one in sixteen foreign, one
// in twenty wounded, and fills the Notes column (the last, which an `offset down` loses) of
// most rows. A true value lost is a value of a planted row that a record held whole as stored,
// in the run without realignment, and that its realigned row holds nowhere: in no column whole
// or as part of a joined value, and not in _rest (target 0).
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "dbfile/layout.h"
#include "platform/cp437.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_record_damage.h"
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
// `wall` gets the wall time of this run.
bool time_run(const std::string& cmd, Timing& best, double& wall) {
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  wall = std::chrono::duration<double>(t1 - t0).count();
  best.wall = std::min(best.wall, wall);
  best.cpu = std::min(best.cpu, cpu_seconds(RUSAGE_CHILDREN) - cpu0);
  return rc == 0;
}

// The load averages of the last 1, 5 and 15 minutes, as uptime gives them.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", one, five, fifteen);
  return text;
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

// A database of `count` rows of `table` with the damage of `level` (1 to 3): the builder, and
// what was planted at each offset.
struct Built {
  kx::testdb::DtfBuilder builder{5};
  std::map<int64_t, Planted> planted;
  std::set<std::string> true_values;  // every value of every planted row
};

void build_database(Built& out, int count, uint32_t seed, const std::string& table, int level) {
  kx::testdb::DtfBuilder& builder = out.builder;
  std::map<int64_t, Planted>& planted = out.planted;
  if (table == "customers") {
    builder.link(kx::df::master_field_list, 5,
                 kx::testdb::field_name_chunk(kx::testdb::RowMaker::customer_columns()));
  }
  kx::testdb::ShiftPlanter planter(builder);
  kx::testdb::RowMaker rows(seed);
  std::mt19937 rng(seed * 7919u + 1);
  const Shift kinds[] = {Shift::kOffsetUp, Shift::kOffsetDown, Shift::kInserted, Shift::kRemoved};
  const kx::testdb::Wound wounds[] = {kx::testdb::Wound::kPlantedHeader,
                                      kx::testdb::Wound::kBlockWiped, kx::testdb::Wound::kDataHit};
  const int foreign_fields[] = {9, 10, 12, 13};
  // Per cent of rows: foreign below `foreign`, shifted below `shifted`, wounded below `wounded`.
  const int foreign = level == 1 ? 2 : level == 2 ? 4 : 6;
  const int shifted = foreign + (level == 1 ? 10 : level == 2 ? 20 : 30);
  const int wounded = shifted + (level == 1 ? 0 : level == 2 ? 2 : 5);
  for (int i = 0; i < count; ++i) {
    Planted p;
    const int roll = static_cast<int>(rng() % 100);
    int split = -1;
    if (roll < foreign) {
      p.foreign = true;
      if (table == "customers") p.fields = rows.part(foreign_fields[rng() % 4]);
      if (table == "parts") p.fields = rows.customer(1000 + i);
      if (table == "words") p.fields = rows.part(rng() % 2 ? 7 : 9);
    } else {
      if (table == "customers") p.fields = rows.customer(1000 + i);
      if (table == "parts") p.fields = rows.part(10);
      if (table == "words") p.fields = rows.words(8);
      if (level == 3 && table == "customers" && rng() % 4 != 0) {
        p.fields.back() = "Kunde seit " + std::to_string(1970 + i % 50);
      }
      if (roll < shifted) {
        p.kind = kinds[rng() % 4];
        split = static_cast<int>(rng() % (p.fields[0].size() + 1));
      }
    }
    for (const std::string& v : p.fields) out.true_values.insert(v);
    if (roll >= shifted && roll < wounded) {
      kx::testdb::Bytes chunk = kx::testdb::record_chunk(100 + i, p.fields);
      kx::testdb::wound_chunk(chunk, wounds[rng() % 3], rng);
      builder.put(chunk);  // what the scan makes of it is no planted record
      continue;
    }
    const kx::testdb::PlantedRecord r = planter.plant(100 + i, p.fields, p.kind, 0, split);
    if (p.kind != Shift::kNone && !r.record.decodes) continue;  // the decoder drops it anyway
    p.intact = r.record.intact_column;
    planted[r.offset] = std::move(p);
  }
}

// The rows of every records table of a database the program wrote, by offset.
struct Row {
  std::vector<std::string> values;  // the columns before _rest and _offset
  std::string rest, marker;
};

bool read_rows(const fs::path& path, std::map<int64_t, Row>& rows) {
  sqlite3* con = nullptr;
  if (sqlite3_open_v2(path.c_str(), &con, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(con);
    return false;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(con,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'records%'",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  for (const std::string& t : tables) {
    sqlite3_prepare_v2(con, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &s, nullptr);
    const int columns = sqlite3_column_count(s);
    int offset = -1, rest = -1, marker = -1;
    for (int c = 0; c < columns; ++c) {
      const std::string name = sqlite3_column_name(s, c);
      if (name == "_offset" && offset < 0) offset = c;
      if (name == "_rest" && rest < 0) rest = c;
      if (name == "_realigned") marker = c;
    }
    const int values = rest >= 0 ? rest : offset;
    while (offset >= 0 && sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      auto text = [&](int c) {
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        return v != nullptr ? std::string(v) : std::string();
      };
      for (int c = 0; c < values; ++c) r.values.push_back(text(c));
      if (rest >= 0) r.rest = text(rest);
      if (marker >= 0) r.marker = text(marker);
      rows[sqlite3_column_int64(s, offset)] = std::move(r);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(con);
  return true;
}

std::string text_of(const std::string& stored) {
  std::string t;
  for (unsigned char c : stored)
    t += c < 128 ? std::string(1, static_cast<char>(c)) : kx::kCp437[c];
  return t;
}

// The sweep: seeds x damage levels 1 to 3, each database salvaged with and without realignment.
int sweep(const char* argv0, int seeds, int count) {
  const fs::path dir = kx::bench::make_work_dir(nullptr, "kxsweep");
  if (dir.empty()) return 1;
  const std::string program = binary_beside(argv0, "kalderix");
  struct Level {
    int databases = 0, realigned = 0, checked = 0, lost = 0, records_losing = 0;
  };
  std::map<int, Level> levels;
  int shown = 0;
  for (int level = 1; level <= 3; ++level) {
    for (int seed = 1; seed <= seeds; ++seed) {
      Built b;
      build_database(b, count, static_cast<uint32_t>(seed), "customers", level);
      const fs::path db = dir / "CUST.DTF";
      if (!b.builder.write(db.string())) {
        std::fprintf(stderr, "could not write %s\n", db.c_str());
        return 1;
      }
      std::map<int64_t, Row> plain, realigned;
      for (const bool realign : {false, true}) {
        const fs::path out = dir / (realign ? "realigned.db" : "plain.db");
        fs::remove(out);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const std::string cmd = "'" + program + "' --batch --data --sqlite '" + out.string() + "'" +
                                (realign ? " --realign" : "") + " -p" + (dir / "out").string() +
                                "/ '" + db.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !read_rows(out, realign ? realigned : plain)) {
          std::fprintf(stderr, "kalderix failed: %s\n", cmd.c_str());
          return 1;
        }
      }
      Level& l = levels[level];
      ++l.databases;
      std::set<std::string> true_text;
      for (const std::string& v : b.true_values) {
        if (!v.empty()) true_text.insert(text_of(v));
      }
      for (const auto& [offset, row] : realigned) {
        if (row.marker.empty()) continue;
        ++l.realigned;
        const auto stored = plain.find(offset);
        if (stored == plain.end()) continue;
        bool losing = false;
        for (const std::string& v : stored->second.values) {
          if (true_text.count(v) == 0) continue;
          ++l.checked;
          bool kept = row.rest.find(v) != std::string::npos;
          for (size_t c = 0; !kept && c < row.values.size(); ++c) {
            kept = row.values[c].find(v) != std::string::npos;
          }
          if (kept) continue;
          ++l.lost;
          losing = true;
          if (shown++ < 10) {
            std::printf("  lost: level %d seed %d offset %lld '%s' (%s)\n", level, seed,
                        static_cast<long long>(offset), v.c_str(), row.marker.c_str());
          }
        }
        l.records_losing += losing ? 1 : 0;
      }
    }
  }
  int lost = 0, checked = 0, realigned = 0;
  for (const auto& [level, l] : levels) {
    std::printf(
        "damage level %d: %d databases of %d rows, %d records realigned, %d true values they held "
        "as stored, %d lost (in %d records)\n",
        level, l.databases, count, l.realigned, l.checked, l.lost, l.records_losing);
    lost += l.lost;
    checked += l.checked;
    realigned += l.realigned;
  }
  std::printf("true values lost by realignment: %d of %d in %d realigned records (target 0)\n",
              lost, checked, realigned);
  kx::bench::leave_work_dir(dir);
  return lost == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "sweep") {
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 40;
    const int rows = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (seeds <= 0 || rows <= 0) {
      std::fprintf(stderr, "usage: realign_bench sweep [SEEDS [RECORDS]]\n");
      return 2;
    }
    return sweep(argv[0], seeds, rows);
  }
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

  Built built;
  build_database(built, count, seed, table, 1);
  kx::testdb::DtfBuilder& builder = built.builder;
  std::map<int64_t, Planted>& planted = built.planted;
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
  const int rounds = 5;
  std::printf("load average before the speed runs: %s (%u cores)\n", load_average().c_str(),
              std::thread::hardware_concurrency());
  for (const fs::path& file : {speed_db, dense_db}) {
    Timing plain, realign;
    std::vector<double> ratios;  // of each round's pair
    for (int round = 0; round < rounds; ++round) {
      double walls[2] = {};
      for (const bool with : {false, true}) {
        const fs::path to = dir / (with ? "speed_realign" : "speed_plain");
        fs::remove_all(to);
        fs::create_directory(to);
        // No dirty pages of the run before for the system to write back while this one is timed
        // (each run leaves most of a gigabyte of them).
        ::sync();
        const std::string cmd = base + (with ? " --realign" : "") + " -p" + to.string() + "/ '" +
                                file.string() + "' 2>/dev/null";
        if (!time_run(cmd, with ? realign : plain, walls[with])) {
          std::fprintf(stderr, "kalderix failed: %s\n", cmd.c_str());
          return 1;
        }
      }
      ratios.push_back(walls[1] / walls[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "--csv --realign against --csv on %s, %.0f MiB: wall %.2f s / %.2f s = %.2fx, CPU %.2f s "
        "/ %.2f s = %.2fx (best of %d rounds each, alternated); paired rounds %.2fx to %.2fx, "
        "median %.2fx (target <= 1.2x)\n",
        file.filename().c_str(), static_cast<double>(fs::file_size(file)) / (1 << 20), realign.wall,
        plain.wall, realign.wall / plain.wall, realign.cpu, plain.cpu, realign.cpu / plain.cpu,
        rounds, ratios.front(), ratios.back(), ratios[ratios.size() / 2]);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  if (std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
