// Damaged databases by the hundred through every mode: no crash, no hang, bounded time, and only
// well-formed lines in every output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/sweep_support.h"

namespace kx::test {
namespace {

constexpr int kModes[] = {1, 2, 3, 4};

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SweepChecks, RecordLineRule) {
  struct Case {
    std::string bytes;
    bool good;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"\"a\",\"b\"\r\n", true},
      {"\"\"\r\n\"x\",\"\",\"'\"\r\n", true},
      {"\"a\"\n", false},
      {"\"a\"", false},
      {"\"a\"\r", false},
      {"\"a\x01\"\r\n", false},
      {"\"a\",\r\n", false},
      {"a\r\n", false},
      {"\"a\"\"b\"\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_file_problem(Bytes(c.bytes.begin(), c.bytes.end())).empty(), c.good)
        << "'" << c.bytes << "'";
  }
  const std::string lone = "a\nb";
  EXPECT_FALSE(text_file_problem(Bytes(lone.begin(), lone.end())).empty());
  const std::string fine = "a\r\nb\r\n";
  EXPECT_TRUE(text_file_problem(Bytes(fine.begin(), fine.end())).empty());
}

// Without damage every part comes out, so the sweep below exercises every reader.
TEST(DamagedSweep, UndamagedDatabaseGivesEveryFile) {
  const SweepResult r = run_mode(good_database(5, 40, true, "secret"), 4);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.problem, "");
  EXPECT_TRUE(has(r.outputs, "DESIGN.ASC"));
  EXPECT_TRUE(has(r.outputs, "PROGRAM.ASC"));
  EXPECT_TRUE(has(r.outputs, "7.STR"));
  EXPECT_TRUE(has(r.outputs, "8.STR"));
  EXPECT_TRUE(has(r.outputs, "9.STR"));
  EXPECT_EQ(r.records, 40);
}

TEST(DamagedSweep, OddFileLengths) {
  const Bytes base = good_database(5, 30, true, "secret");
  for (size_t length : {0u, 1u, 3583u, 3584u, 3585u, 3584u + 63u, 3584u + 65u}) {
    Bytes db = base;
    db.resize(length, 0);
    for (int mode : kModes) {
      const SweepResult r = run_mode(db, mode);
      EXPECT_TRUE(r.finished) << "length " << length << " mode " << mode;
      EXPECT_EQ(r.problem, "") << "length " << length << " mode " << mode;
      if (length <= 3584) {
        EXPECT_EQ(r.records, 0) << "length " << length << " mode " << mode;
      }
    }
  }
}

TEST(DamagedSweep, SeededDamageInEveryMode) {
  const std::vector<Bytes> bases = {good_database(5, 60, true, "secret"),
                                    good_database(5, 60, false, ""), good_database(4, 60, true, ""),
                                    good_database(6, 20, false, "")};
  std::mt19937 rng(20260101);
  int with_records = 0;
  for (int i = 0; i < 300; ++i) {
    std::string what;
    const Bytes& base = bases[static_cast<size_t>(i) % bases.size()];
    const Bytes db = damage(base, rng, what);
    const auto start = std::chrono::steady_clock::now();
    // Every other case with generation-tagged file names.
    const std::vector<std::string> args =
        i % 2 == 1 ? std::vector<std::string>{"-g"} : std::vector<std::string>{};
    for (int mode : kModes) {
      const SweepResult r = run_mode(db, mode, "ann\rpw\rsecret\r", 200, args);
      ASSERT_TRUE(r.finished) << "case " << i << " (" << what << ") mode " << mode
                              << ": kept asking for keys";
      ASSERT_EQ(r.problem, "") << "case " << i << " (" << what << ") mode " << mode;
      if (mode == 4 && r.records > 0) ++with_records;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Generous enough for a sanitizer build on a loaded machine: the files are under 64 KiB.
    EXPECT_LT(seconds, 5.0 + 10.0 * static_cast<double>(db.size()) / (1 << 20))
        << "case " << i << " (" << what << ")";
  }
  // Most damage leaves records to salvage; a sweep where none came out tested nothing.
  EXPECT_GT(with_records, 150);
}

// Large files of garbage in time proportional to their size: random bytes; a plausible record
// header on every block with two fields of random bytes; the largest field count the scan takes
// with a random field table.
TEST(DamagedSweep, LargeGarbageInBoundedTime) {
  constexpr size_t kSize = 8 << 20;
  std::mt19937 rng(99);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(testing::Message() << "variant " << variant);
    Bytes db(kSize);
    for (uint8_t& b : db) b = static_cast<uint8_t>(rng());
    std::fill(db.begin(), db.begin() + 3584, 0);  // no access list, so that the scan runs
    db[178] = 5;
    int64_t blocks = 0;
    for (size_t pos = 3584; variant > 0 && pos + 64 <= db.size(); pos += 64, ++blocks) {
      const Bytes h = testdb::chead(100, 100, 100, 1, 0, variant == 1 ? 7 : 3999);
      std::copy(h.begin(), h.end(), db.begin() + static_cast<long>(pos));
      if (variant == 1) {  // fields of 20 and 20 bytes
        db[pos + 14] = 27;
        db[pos + 15] = 0;
        db[pos + 16] = 47;
        db[pos + 17] = 0;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const SweepResult r = run_mode(db, 4);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.problem, "");
    EXPECT_LT(seconds, 4.0 * kSize / (1 << 20)) << "seconds for 8 MiB";
    if (variant == 1) {
      EXPECT_EQ(r.records, blocks);
    }
  }
}

}  // namespace
}  // namespace kx::test
