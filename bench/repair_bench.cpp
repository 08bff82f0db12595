// Benchmark of the repair of skipped records: builder databases damaged at known places, salvaged
// by the program without and with --repair, both read back against the undamaged truth.
//
// Usage: repair_bench [RECORDS [SEEDS [RATE...] [mix]]]  (defaults: 20000 rows, seeds 1-3, every
//                                                     rate)
//        repair_bench cost [MIB [THREADS]]          (default 1024 MiB, the program's own threads)
//   RATE is light (1 % of the records damaged), medium (3 %) or heavy (8 %); each damaged record
//   gets one kind of damage of tools/dtf_record_damage.h, the kinds taken alike, or with `mix`
//   two or three of them one over the other (it is counted under the first that took, and the
//   combinations that took together, the repair short of exact or wrong, are listed).
// The database holds customer rows (11 fields, named by the field name list). The program runs
// as a child (the kalderix binary beside this one) with --batch --data --sqlite, once as it is
// and once with --repair, and each database is read back. Figures, per rate and seed:
//   survive      records whose field bytes are all still in the damaged file
//   exact        of those, records that some output row holds with every field as stored
//                (target with --repair: >= 99.9 % light and medium, >= 99.5 % heavy)
//   repaired     rows marked _repaired; wrong: any field not the truth, or no record there
//                (target <= 0.5 %); apart, those of records whose field bytes were changed,
//                which no reading gives back as they were
//   classic      rows of the run without --repair missing or changed in the run with it (0)
// then, summed over the seeds, each kind of damage: planted, surviving, exact without and with
// the repair. KX_BENCH_KEEP=1 keeps the files; KX_BENCH_LEFT=N lists per seed the first N
// records whose bytes survive that the repair leaves behind or gets wrong, with their damaged
// header and table beside the intact ones; KX_BENCH_OTHER=PATH runs another kalderix with
// --repair on each database too and compares its repaired rows with this build's.
//
// `cost` times the program on the records bench's file (bench_support.h: MIB of eight-field
// records, one in 97 with a negative length that the repair takes back) with --batch --data, as
// it is and with --repair, three rounds each taken in turn, and prints the best CPU and wall
// time of each, their ratio (target <= 1.3), and the peak memory of each on that file, on one a
// quarter of its size and on one as large with a negative length in one record in 24 (flat: what
// --repair adds is the same on all three). With KX_BENCH_OTHER=PATH another kalderix is timed in
// the same rounds, and its ratio printed after this build's.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "dbfile/layout.h"
#include "extract/sqlite_sink.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_record_damage.h"
#include "tools/dtf_rows.h"

namespace fs = std::filesystem;
using kx::testdb::Wound;

namespace {

struct Rate {
  const char* name;
  int per_thousand;
};
constexpr Rate kRates[] = {{"light", 10}, {"medium", 30}, {"heavy", 80}};
constexpr size_t kCombinationsShown = 12;

struct Truth {
  std::vector<std::string> fields;  // as cp437_text gives them
  int kind = -1;                    // the damage planted, -1: none
  std::vector<int> kinds;           // every kind that took, in the order planted
  bool survives = true;
  std::string damage;  // the damaged header and table beside the intact ones (damaged records)
};

struct Row {
  std::vector<std::string> fields;
  std::string table;
  std::string repaired;  // the _repaired mark, empty for a record as stored
  bool operator<(const Row& o) const {
    return std::tie(table, fields, repaired) < std::tie(o.table, o.fields, o.repaired);
  }
};
using Rows = std::multimap<int64_t, Row>;

// The header numbers and end positions of a damaged chunk, each one changed followed by its
// intact value: "crn 5(123) offset 25 allsz 310 ends 12 40 *-32728(57) ...".
std::string damage_text(const kx::testdb::Bytes& intact, const kx::testdb::Bytes& damaged,
                        size_t fields) {
  std::string text;
  const auto put = [&](const char* name, int64_t now, int64_t was) {
    if (name[0] != 0) text += std::string(text.empty() ? "" : " ") + name;
    text += now == was ? " " + std::to_string(now)
                       : " *" + std::to_string(now) + "(" + std::to_string(was) + ")";
  };
  const auto number = [](const kx::testdb::Bytes& b, size_t at, bool wide) -> int64_t {
    return wide ? kx::i32le(b, at) : kx::u16le(b, at);
  };
  put("crn", number(damaged, 0, true), number(intact, 0, true));
  put("bdsz", number(damaged, 4, false), number(intact, 4, false));
  put("allsz", number(damaged, 6, false), number(intact, 6, false));
  put("offset", number(damaged, 12, false), number(intact, 12, false));
  text += " ends";
  for (size_t i = 0; i < fields; ++i) {
    put("", kx::i16le(damaged, 14 + 2 * i), kx::i16le(intact, 14 + 2 * i));
  }
  return text;
}

std::map<int64_t, Truth> build(const fs::path& db, int count, uint32_t seed, int per_thousand,
                               bool mix) {
  kx::testdb::DtfBuilder builder(5);
  builder.link(kx::df::master_field_list, 5,
               kx::testdb::field_name_chunk(kx::testdb::RowMaker::customer_columns()));
  kx::testdb::RowMaker rows(seed);
  std::mt19937 rng(seed * 104729u + static_cast<uint32_t>(per_thousand));
  std::map<int64_t, Truth> truth;
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> fields = rows.customer(1000 + i);
    kx::testdb::Bytes chunk = kx::testdb::record_chunk(100 + i, fields);
    const kx::testdb::Bytes intact = chunk;
    Truth t;
    if (static_cast<int>(rng() % 1000) < per_thousand) {
      const int faults = mix ? 2 + static_cast<int>(rng() % 2) : 1;
      for (int f = 0; f < faults; ++f) {
        const int kind = static_cast<int>(rng() % kx::testdb::kWoundCount);
        if (kx::testdb::wound_chunk(chunk, static_cast<Wound>(kind), rng)) {
          if (t.kind < 0) t.kind = kind;
          t.kinds.push_back(kind);
        }
      }
    }
    const size_t data_at = 14 + 2 * fields.size();
    if (!t.kinds.empty()) t.damage = damage_text(intact, chunk, fields.size());
    t.survives = std::equal(chunk.begin() + static_cast<std::ptrdiff_t>(data_at), chunk.end(),
                            intact.begin() + static_cast<std::ptrdiff_t>(data_at));
    for (const std::string& f : fields) t.fields.push_back(kx::cp437_text(f));
    truth[builder.put(chunk) * kx::kBlockSize] = std::move(t);
  }
  if (!builder.write(db.string())) return {};
  return truth;
}

// Every row of every record table, by offset.
bool read_rows(const fs::path& path, Rows& out) {
  sqlite3* con = nullptr;
  if (sqlite3_open_v2(path.c_str(), &con, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  std::vector<std::string> tables;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(con,
                     "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'records%'",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  for (const std::string& table : tables) {
    sqlite3_prepare_v2(con, ("SELECT * FROM " + kx::quoted_identifier(table)).c_str(), -1, &s,
                       nullptr);
    const int columns = sqlite3_column_count(s);
    int offset_col = -1, repaired_col = -1;
    for (int c = 0; c < columns; ++c) {
      const std::string name = sqlite3_column_name(s, c);
      if (name == "_offset" && offset_col < 0) offset_col = c;
      if (name == "_repaired") repaired_col = c;
    }
    while (offset_col >= 0 && sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      r.table = table;
      for (int c = 0; c < offset_col; ++c) {
        const unsigned char* v = sqlite3_column_text(s, c);
        r.fields.emplace_back(v != nullptr ? reinterpret_cast<const char*>(v) : "");
      }
      if (repaired_col >= 0) {
        const unsigned char* v = sqlite3_column_text(s, repaired_col);
        if (v != nullptr) r.repaired = reinterpret_cast<const char*>(v);
      }
      out.emplace(sqlite3_column_int64(s, offset_col), std::move(r));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(con);
  return true;
}

// Runs the program on `db` into `out` (an SQLite file); nullopt-like false when it failed.
bool salvage(const std::string& binary, const fs::path& db, const fs::path& dir, bool repair,
             Rows& rows, const std::string& name = "") {
  const std::string stem = !name.empty() ? name : repair ? "repair" : "classic";
  const fs::path out = dir / (stem + ".db");
  const fs::path files = dir / stem;
  fs::remove_all(files);
  fs::remove(out);
  fs::create_directory(files);
  const std::string cmd = "'" + binary + "' --batch --data" + (repair ? " --repair" : "") +
                          " --sqlite '" + out.string() + "' -p '" + files.string() + "/' '" +
                          db.string() + "' 2>'" + (dir / "summary.txt").string() + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  return read_rows(out, rows);
}

struct Score {
  int survive = 0, exact = 0, repaired = 0, wrong = 0;
  int from_damaged = 0;  // repaired rows of records whose field bytes were changed: no truth
};

Score score(const std::map<int64_t, Truth>& truth, const Rows& rows) {
  Score s;
  for (const auto& [offset, t] : truth) {
    if (!t.survives) continue;
    ++s.survive;
    const auto [from, to] = rows.equal_range(offset);
    for (auto it = from; it != to; ++it) {
      if (it->second.fields == t.fields) {
        ++s.exact;
        break;
      }
    }
  }
  for (const auto& [offset, r] : rows) {
    if (r.repaired.empty()) continue;
    ++s.repaired;
    const auto it = truth.find(offset);
    if (it != truth.end() && !it->second.survives) {
      ++s.from_damaged;
    } else if (it == truth.end() || it->second.fields != r.fields) {
      ++s.wrong;
    }
  }
  return s;
}

// The repaired rows of another build's run (`before`) against this one's (`after`), by offset:
// repaired alike, changed (and which of the two holds the truth), no longer repaired, newly
// repaired.
void compare_builds(const std::map<int64_t, Truth>& truth, const Rows& before, const Rows& after) {
  std::map<int64_t, const Row*> was, now;
  for (const auto& [offset, r] : before) {
    if (!r.repaired.empty()) was[offset] = &r;
  }
  for (const auto& [offset, r] : after) {
    if (!r.repaired.empty()) now[offset] = &r;
  }
  const auto right = [&](int64_t offset, const Row& r) {
    const auto it = truth.find(offset);
    return it != truth.end() && it->second.fields == r.fields;
  };
  int alike = 0, changed = 0, now_right = 0, was_right = 0, lost = 0, lost_right = 0, gained = 0;
  for (const auto& [offset, r] : was) {
    const auto it = now.find(offset);
    if (it == now.end()) {
      ++lost;
      lost_right += right(offset, *r) ? 1 : 0;
    } else if (it->second->fields == r->fields) {
      ++alike;
    } else {
      ++changed;
      now_right += right(offset, *it->second) ? 1 : 0;
      was_right += right(offset, *r) ? 1 : 0;
    }
  }
  for (const auto& [offset, r] : now) gained += was.count(offset) == 0 ? 1 : 0;
  std::printf(
      "    against KX_BENCH_OTHER: %d repaired alike, %d changed (%d now right, %d right "
      "before), %d no longer repaired (%d of them right), %d newly repaired\n",
      alike, changed, now_right, was_right, lost, lost_right, gained);
}

// Rows of the classic run that the repair run lacks or holds changed (repaired rows aside).
int classic_lost(const Rows& classic, const Rows& repaired) {
  std::multiset<std::pair<int64_t, Row>> have;
  for (const auto& [offset, r] : repaired) {
    if (r.repaired.empty()) have.insert({offset, r});
  }
  int lost = 0;
  for (const auto& [offset, r] : classic) {
    const auto it = have.find({offset, r});
    if (it == have.end()) {
      ++lost;
    } else {
      have.erase(it);
    }
  }
  return lost;
}

double share(int part, int whole) {
  return whole > 0 ? 100.0 * part / whole : 100.0;
}

struct KindTally {
  int planted = 0, survive = 0, classic = 0, repair = 0, wrong = 0;
};

// The kinds that took in one record, sorted and joined by '+'.
std::string combination(const Truth& t) {
  std::vector<int> k = t.kinds;
  std::sort(k.begin(), k.end());
  std::string name;
  for (int kind : k) {
    if (!name.empty()) name += '+';
    name += kx::testdb::wound_name(static_cast<Wound>(kind));
  }
  return name;
}

// The first `most` records whose bytes survive and that no row holds exactly, or holds wrongly
// repaired: offset, the kinds planted, the damaged header and table against the intact.
void list_left(const std::map<int64_t, Truth>& truth, const Rows& rows, int most) {
  for (const auto& [offset, t] : truth) {
    if (most == 0) break;
    if (!t.survives || t.kind < 0) continue;
    const auto [from, to] = rows.equal_range(offset);
    bool exact = false, wrong = false;
    for (auto it = from; it != to; ++it) {
      exact |= it->second.fields == t.fields;
      wrong |= !it->second.repaired.empty() && it->second.fields != t.fields;
    }
    if (exact && !wrong) continue;
    std::printf("    %s %lld [%s] %s\n", wrong ? "wrong" : "left ", static_cast<long long>(offset),
                combination(t).c_str(), t.damage.c_str());
    --most;
  }
}

// One run of the program as a child: its CPU seconds, wall seconds and peak memory (KiB).
struct ChildCost {
  double cpu = 0, wall = 0;
  long peak_kib = 0;
  bool ok = false;
};

ChildCost run_child(const std::string& binary, const fs::path& db, const fs::path& out, bool repair,
                    const std::string& threads) {
  fs::remove_all(out);
  fs::create_directory(out);
  // No dirty pages of earlier runs left for the system to write back while this one is timed
  // (that writing-back otherwise lands on whichever run comes next).
  ::sync();
  const std::string dir = "-p" + out.string() + "/";
  std::vector<const char*> args = {binary.c_str(), "--batch", "--data", "--quiet"};
  if (repair) args.push_back("--repair");
  if (!threads.empty()) args.push_back(threads.c_str());
  args.push_back(dir.c_str());
  args.push_back(db.c_str());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(binary.c_str(), const_cast<char* const*>(args.data()));
    _exit(127);
  }
  ChildCost c;
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  c.peak_kib = ru.ru_maxrss;
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return c;
}

// The cost of --repair on the records bench's file, paired with the run without it; the peak
// memory of both on that file, on one a quarter of its size and on one as large with four times
// as many damaged records.
int cost(const std::string& binary, int64_t mib, const std::string& threads, const fs::path& dir) {
  const fs::path big = dir / "RECS.DTF", small = dir / "SMALL.DTF", dense = dir / "DENSE.DTF";
  int64_t records = 0, small_records = 0, dense_records = 0;
  if (!kx::bench::write_address_records(big, mib << 20, records) ||
      !kx::bench::write_address_records(small, (mib / 4) << 20, small_records) ||
      !kx::bench::write_address_records(dense, mib << 20, dense_records, 24)) {
    std::fprintf(stderr, "could not write the records files in %s\n", dir.c_str());
    return 1;
  }
  std::printf("cost of --repair: %lld MiB, %lld records (one in 97 damaged), --batch --data %s\n",
              static_cast<long long>(mib), static_cast<long long>(records), threads.c_str());
  // This build and, with KX_BENCH_OTHER, another one, timed in the same rounds.
  std::vector<std::string> binaries = {binary};
  if (const char* other = std::getenv("KX_BENCH_OTHER")) binaries.emplace_back(other);
  std::vector<std::array<ChildCost, 2>> bests(binaries.size());
  for (auto& best : bests) {
    for (ChildCost& c : best) c.cpu = c.wall = 1e18;
  }
  run_child(binary, big, dir / "out", false, threads);  // the file into the page cache
  for (int round = 0; round < 3; ++round) {
    for (size_t b = 0; b < binaries.size(); ++b) {
      for (int side = 0; side < 2; ++side) {
        const ChildCost c = run_child(binaries[b], big, dir / "out", side == 1, threads);
        if (!c.ok) {
          std::fprintf(stderr, "%s failed on %s\n", binaries[b].c_str(), big.c_str());
          return 1;
        }
        ChildCost& best = bests[b][static_cast<size_t>(side)];
        best.cpu = std::min(best.cpu, c.cpu);
        best.wall = std::min(best.wall, c.wall);
        best.peak_kib = std::max(best.peak_kib, c.peak_kib);
      }
    }
  }
  const char* names[2] = {"without --repair", "with --repair   "};
  for (size_t b = 0; b < binaries.size(); ++b) {
    if (b > 0) std::printf("  KX_BENCH_OTHER %s:\n", binaries[b].c_str());
    for (int side = 0; side < 2; ++side) {
      std::printf("  %s  CPU %.2f s  wall %.2f s\n", names[side], bests[b][side].cpu,
                  bests[b][side].wall);
    }
    std::printf("  ratio: CPU %.2fx, wall %.2fx (target <= 1.3x)\n",
                bests[b][1].cpu / bests[b][0].cpu, bests[b][1].wall / bests[b][0].wall);
  }
  const std::array<ChildCost, 2>& best = bests[0];
  // Flat: the peak of a run with --repair stands above the one without by the same on every file.
  std::printf("  peak memory (KiB)          %10s %10s %10s\n", "without", "with", "more");
  const struct {
    const char* what;
    const fs::path& file;
  } files[] = {{"a quarter of the file", small}, {"the file", big}, {"4x as damaged", dense}};
  for (const auto& f : files) {
    long peak[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const ChildCost c = run_child(binary, f.file, dir / "out", side == 1, threads);
      if (!c.ok) {
        std::fprintf(stderr, "kalderix failed on %s\n", f.file.c_str());
        return 1;
      }
      // The file timed above: the largest peak of all its runs.
      peak[side] = &f.file == &big ? std::max(best[side].peak_kib, c.peak_kib) : c.peak_kib;
    }
    std::printf("  %-26s %10ld %10ld %10ld\n", f.what, peak[0], peak[1], peak[1] - peak[0]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "cost") {
    const int64_t mib = argc > 2 ? std::atoll(argv[2]) : 1024;
    std::string tmpl = (fs::temp_directory_path() / "kxrepaircostXXXXXX").string();
    if (mib < 4 || mkdtemp(tmpl.data()) == nullptr) {
      std::fprintf(stderr, "usage: repair_bench cost [MIB, at least 4]\n");
      return 2;
    }
    const std::string threads = argc > 3 ? std::string("--threads=") + argv[3] : "";
    const int status = cost(kx::bench::binary_beside(argv[0], "kalderix"), mib, threads, tmpl);
    if (std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(tmpl);
    return status;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int seeds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<Rate> rates;
  bool known = count > 0 && seeds > 0;
  bool mix = false;
  for (int a = 3; a < argc; ++a) {
    if (std::string(argv[a]) == "mix") {
      mix = true;
      continue;
    }
    const size_t before = rates.size();
    for (const Rate& r : kRates) {
      if (std::string(argv[a]) == r.name) rates.push_back(r);
    }
    known &= rates.size() > before;
  }
  if (!known) {
    std::fprintf(stderr, "usage: repair_bench [RECORDS [SEEDS [light|medium|heavy...] [mix]]]\n");
    return 2;
  }
  if (rates.empty()) rates.assign(std::begin(kRates), std::end(kRates));
  std::string tmpl = (fs::temp_directory_path() / "kxrepairXXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const std::string binary = kx::bench::binary_beside(argv[0], "kalderix");
  const char* left_env = std::getenv("KX_BENCH_LEFT");
  const int show_left = left_env != nullptr ? std::atoi(left_env) : 0;
  const char* other = std::getenv("KX_BENCH_OTHER");
  std::printf("repair of skipped records: %d customer rows a database, %s\n", count,
              mix ? "two or three kinds of damage a damaged record" : "one kind a damaged record");
  int failures = 0;
  for (const Rate& rate : rates) {
    std::map<int, KindTally> kinds;
    std::map<std::string, KindTally> combos;  // with `mix`: by the kinds that took together
    for (int seed = 1; seed <= seeds; ++seed) {
      const fs::path db = dir / "CUST.DTF";
      const std::map<int64_t, Truth> truth =
          build(db, count, static_cast<uint32_t>(seed), rate.per_thousand, mix);
      Rows classic, repaired;
      if (truth.empty() || !salvage(binary, db, dir, false, classic)) {
        std::fprintf(stderr, "the run without --repair failed (%s)\n", dir.c_str());
        return 1;
      }
      const bool with_repair = salvage(binary, db, dir, true, repaired);
      const Score c = score(truth, classic);
      std::printf("%-6s seed %d: %6d survive; without --repair %6d exact (%.2f %%, %d left)",
                  rate.name, seed, c.survive, c.exact, share(c.exact, c.survive),
                  c.survive - c.exact);
      for (const auto& [offset, t] : truth) {
        if (t.kind < 0) continue;
        KindTally& k = kinds[t.kind];
        ++k.planted;
        if (!t.survives) continue;
        ++k.survive;
        const auto exact_in = [&](const Rows& rows) {
          const auto [from, to] = rows.equal_range(offset);
          for (auto it = from; it != to; ++it) {
            if (it->second.fields == t.fields) return 1;
          }
          return 0;
        };
        k.classic += exact_in(classic);
        k.repair += exact_in(repaired);
        if (!mix) continue;
        KindTally& c = combos[combination(t)];
        ++c.planted;
        ++c.survive;
        c.classic += exact_in(classic);
        c.repair += exact_in(repaired);
      }
      for (const auto& [offset, r] : repaired) {
        const auto it = truth.find(offset);
        if (!mix || r.repaired.empty() || it == truth.end() || !it->second.survives) continue;
        if (it->second.fields != r.fields) ++combos[combination(it->second)].wrong;
      }
      if (!with_repair) {
        std::printf("; the run with --repair failed\n");
        ++failures;
        continue;
      }
      const Score r = score(truth, repaired);
      if (show_left > 0) list_left(truth, repaired, show_left);
      Rows before;
      const bool compared = other != nullptr && salvage(other, db, dir, true, before, "other");
      std::printf(
          "; with it %6d exact (%.2f %%, %d left), %d repaired, %d wrong (%.2f %%), %d from "
          "changed bytes; classic rows lost or changed: %d\n",
          r.exact, share(r.exact, r.survive), r.survive - r.exact, r.repaired, r.wrong,
          r.repaired > 0 ? 100.0 * r.wrong / r.repaired : 0.0, r.from_damaged,
          classic_lost(classic, repaired));
      if (compared) compare_builds(truth, before, repaired);
    }
    std::printf("  %-16s %8s %8s %8s %8s   (%s, %d seeds)\n", "damage", "planted", "survive",
                "without", "with", rate.name, seeds);
    for (const auto& [kind, k] : kinds) {
      std::printf("  %-16s %8d %8d %8d %8d\n", kx::testdb::wound_name(static_cast<Wound>(kind)),
                  k.planted, k.survive, k.classic, k.repair);
    }
    // The combinations the repair leaves behind or gets wrong, the most common first (at most
    // kCombinationsShown of them).
    std::vector<std::pair<std::string, KindTally>> short_of;
    for (const auto& [name, c] : combos) {
      if (c.repair < c.survive || c.wrong > 0) short_of.emplace_back(name, c);
    }
    std::sort(short_of.begin(), short_of.end(), [](const auto& a, const auto& b) {
      return a.second.survive - a.second.repair + a.second.wrong >
             b.second.survive - b.second.repair + b.second.wrong;
    });
    if (!short_of.empty()) {
      std::printf("  %-40s %8s %8s %8s %8s\n", "surviving combinations short of exact", "survive",
                  "with", "left", "wrong");
    }
    if (short_of.size() > kCombinationsShown) short_of.resize(kCombinationsShown);
    for (const auto& [name, c] : short_of) {
      std::printf("  %-40s %8d %8d %8d %8d\n", name.c_str(), c.survive, c.repair,
                  c.survive - c.repair, c.wrong);
    }
  }
  if (std::getenv("KX_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return failures > 0 ? 1 : 0;
}
