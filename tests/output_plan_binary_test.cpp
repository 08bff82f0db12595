// The output plan through the real program: no output of a run takes the place of another, of a
// database or of a user's file, a missing destination is made, and every output asked for and
// not written is said. Each case as it failed before, with what it does now.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/binary_run.h"
#include "tests/host_temp.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

using test::files_in;
using test::Ran;
using test::run_in;
using test::sample_db;
using test::slurp;
using test::write;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An SQLite database of the user's own, with one table.
void user_database(const fs::path& p) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE mine (x); INSERT INTO mine VALUES (42)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Before: each of these wrote one output over another and said "written", status 0 (8.STR was
// the picture, the 2 records were gone). Now: a usage error naming the clash, nothing written,
// in batch and on the full screen (refused before it needs a terminal).
TEST(OutputPlanBinary, TwoOutputsOfOneRunOnOnePathAreAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--batch", "--map", "2.STR", "D.DTF", "-p", "."},
       "kalderix: 2.STR: a record file of D.DTF and the damage map (--map) would be one file"},
      {{"--batch", "-g", "--map", "G0F2.STR", "D.DTF"}, "kalderix: G0F2.STR: a record file"},
      {{"--batch", "--map", "DESIGN.ASC", "D.DTF"},
       "kalderix: DESIGN.ASC: DESIGN.ASC of D.DTF and the damage map (--map)"},
      {{"--batch", "--sqlite", "DESIGN.ASC", "D.DTF"},
       "kalderix: DESIGN.ASC: DESIGN.ASC of D.DTF and the SQLite database (--sqlite)"},
      {{"--batch", "--sqlite", "X.SVG", "--map", "x.svg", "D.DTF"},
       "kalderix: X.SVG and x.svg: the SQLite database (--sqlite) of D.DTF and the damage map"},
      {{"--batch", "--map", "m.svg", "--sqlite", "M.SVG.UNFINISHED", "D.DTF"},
       "kalderix: M.SVG.UNFINISHED and m.svg:"},
      {{"--batch", "--data", "--map", "D.DTF", "D.DTF"},
       "kalderix: D.DTF: is a database file of this run;"},
      {{"--map", "2.STR", "D.DTF"}, "kalderix: 2.STR: a record file of D.DTF"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    write(tmp.path / "D.DTF", sample_db("ANN"));
    const Ran r = run_in(tmp.path, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_EQ(files_in(tmp.path), std::set<std::string>{"D.DTF"}) << r.err;
  }
}

// Before: b's records replaced a's in OUT/CUST/ (status 0); CUST.DTF and cust.dtf refused the
// second as "an earlier run"; --sqlite and --map were one path for every database, only the
// last survived. Now each database has a folder no other shares, its --sqlite and --map in it,
// and the summaries and JSON say where each went. New folders are named as new files are
// (upper case where the name is ASCII).
TEST(OutputPlanBinary, SeveralDatabasesEachKeepEveryOutput) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  fs::create_directories(tmp.path / "a");
  fs::create_directories(tmp.path / "b");
  write(tmp.path / "a" / "CUST.DTF", sample_db("ANN"));
  write(tmp.path / "b" / "CUST.DTF", sample_db("BOB"));
  write(tmp.path / "a" / "cust.bak", sample_db("CY"));
  const std::set<std::string> records = {"2.STR", "3.STR"};

  const Ran forced = run_in(tmp.path, {"--batch", "--force", "--data", "a/CUST.DTF", "b/CUST.DTF",
                                       "a/cust.bak", "-p", "OUT"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(files_in(tmp.path / "OUT"), (std::set<std::string>{"CUST", "CUST-2", "CUST-3"}));
  const std::pair<const char*, const char*> whose[] = {
      {"CUST", "ANN"}, {"CUST-2", "BOB"}, {"CUST-3", "CY"}};
  for (const auto& [folder, who] : whose) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(files_in(tmp.path / "OUT" / folder), records);
    EXPECT_TRUE(has(slurp(tmp.path / "OUT" / folder / "2.STR"), who));
    EXPECT_TRUE(has(forced.err, std::string("  1  OUT/") + folder + "/2.STR\n")) << forced.err;
  }

  const Ran tables = run_in(tmp.path, {"--batch", "--json", "--data", "--sqlite", "s.db", "--map",
                                       "m.svg", "a/CUST.DTF", "b/CUST.DTF", "-p", "T"});
  EXPECT_EQ(tables.status, 0) << tables.err;
  for (const char* folder : {"CUST", "CUST-2"}) {
    SCOPED_TRACE(folder);
    const std::string in = std::string("T/") + folder;
    EXPECT_EQ(files_in(tmp.path / in), (std::set<std::string>{"2.STR", "3.STR", "m.svg", "s.db"}));
    EXPECT_TRUE(has(tables.out,
                    "\"map\":{\"requested\":true,\"written\":true,\"file\":\"" + in + "/m.svg\""))
        << tables.out;
    EXPECT_TRUE(has(tables.out,
                    "\"sqlite\":{\"requested\":true,\"written\":true,\"file\":\"" + in + "/s.db\""))
        << tables.out;
  }

  // Names that differ in case only are two databases of this run, not an earlier one; "-p ."
  // makes their folders in the current directory (before: "cannot make the output folder").
  write(tmp.path / "CUST.DTF", sample_db("DAN"));
  write(tmp.path / "cust.dtf", sample_db("EVE"));
  const Ran here = run_in(tmp.path, {"--batch", "--data", "CUST.DTF", "cust.dtf", "-p", "."});
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_TRUE(has(slurp(tmp.path / "CUST" / "2.STR"), "DAN"));
  EXPECT_TRUE(has(slurp(tmp.path / "CUST-2" / "2.STR"), "EVE"));
}

// Before: with a -p folder that did not exist, --sqlite user.db replaced the user's own SQLite
// database and --map my.svg the user's MY.SVG, status 0. Now both are refused, --force or not,
// and nothing is made; a salvage's own database and map are replaced with --force.
TEST(OutputPlanBinary, FilesNoSalvageWroteAreNeverReplaced) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "D.DTF", sample_db("ANN"));
  user_database(tmp.path / "user.db");
  const std::string users = slurp(tmp.path / "user.db");
  std::ofstream(tmp.path / "MY.SVG") << "<svg>my drawing</svg>\n";
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--batch", "--sqlite", "user.db", "D.DTF", "-p", "missing"},
       "kalderix: user.db: is not the SQLite database (--sqlite) of a salvage"},
      {{"--batch", "--force", "--sqlite", "user.db", "D.DTF", "-p", "missing"},
       "kalderix: user.db: is not the SQLite database (--sqlite) of a salvage; --force replaces "
       "only salvage outputs"},
      {{"--batch", "--force", "--map", "my.svg", "D.DTF", "-p", "missing"},
       "kalderix: my.svg: is not the damage map (--map) of a salvage"},
      // The full screen asks no question it could not: it refuses before it starts.
      {{"--sqlite", "user.db", "D.DTF"}, "kalderix: user.db: exists already; the full screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Ran r = run_in(tmp.path, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_FALSE(fs::exists(tmp.path / "missing"));
    EXPECT_EQ(slurp(tmp.path / "user.db"), users);
    EXPECT_EQ(slurp(tmp.path / "MY.SVG"), "<svg>my drawing</svg>\n");
    EXPECT_EQ(files_in(tmp.path), (std::set<std::string>{"D.DTF", "MY.SVG", "user.db"}));
  }

  const std::vector<std::string> again = {"--batch", "--data", "--sqlite", "s.db", "--map",
                                          "map.svg", "D.DTF",  "-p",       "out"};
  ASSERT_EQ(run_in(tmp.path, again).status, 0);
  EXPECT_TRUE(fs::exists(tmp.path / "map.svg")) << "the name as given, in the current directory";
  const Ran refused = run_in(tmp.path, again);
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(has(refused.err, "(OUT/2.STR, OUT/3.STR, s.db, map.svg); give --force"))
      << refused.err;
  std::vector<std::string> forced = again;
  forced.insert(forced.begin() + 1, "--force");
  const Ran replaced = run_in(tmp.path, forced);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
}

// Before: -p out1 missing gave three "No such file or directory" lines and "Data records: 0 in
// 0 files" next to "SQLite database ...: 1 rows", status 1; a folder under a file was found at
// the first write. Now a missing folder is made (one database or several), one that cannot be
// is said before the first step with the system's reason, and a database that cannot be opened
// leaves no folder behind.
TEST(OutputPlanBinary, AMissingDestinationIsMadeAndCheckedBeforeTheFirstStep) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "D.DTF", sample_db("ANN"));
  const Ran one = run_in(tmp.path, {"--batch", "--sqlite", "s.db", "D.DTF", "-p", "out1/deep"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(files_in(tmp.path / "OUT1" / "DEEP"),
            (std::set<std::string>{"2.STR", "3.STR", "DESIGN.ASC"}));
  EXPECT_TRUE(has(one.err, "Data records: 2 in 2 files\n")) << one.err;
  EXPECT_TRUE(has(one.err, "SQLite database s.db: 2 rows")) << one.err;

  const Ran under_file = run_in(tmp.path, {"--batch", "D.DTF", "-p", "D.DTF/sub"});
  EXPECT_EQ(under_file.status, 1);
  EXPECT_EQ(under_file.err, "kalderix: D.DTF/sub: Not a directory\n");

  const Ran several = run_in(tmp.path, {"--batch", "--data", "NONE.DTF", "D.DTF", "-p", "new"});
  EXPECT_EQ(several.status, 2) << several.err;
  EXPECT_TRUE(has(several.err, "kalderix: NONE.DTF: No such file or directory\n")) << several.err;
  EXPECT_EQ(files_in(tmp.path / "NEW"), std::set<std::string>{"D"});
  EXPECT_EQ(files_in(tmp.path / "NEW" / "D"), (std::set<std::string>{"2.STR", "3.STR"}));
}

// Before: a refusal named every clashing file on one line (20,000 of them).
TEST(OutputPlanBinary, ARefusalNamesTenClashesAndCountsTheRest) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "D.DTF", sample_db("ANN"));
  fs::create_directory(tmp.path / "OUT");
  for (int i = 10; i < 35; ++i) std::ofstream(tmp.path / "OUT" / (std::to_string(i) + ".STR"));
  const Ran r = run_in(tmp.path, {"--batch", "--data", "D.DTF", "-p", "OUT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err,
                  "(OUT/10.STR, OUT/11.STR, OUT/12.STR, OUT/13.STR, OUT/14.STR, "
                  "OUT/15.STR, OUT/16.STR, OUT/17.STR, OUT/18.STR, OUT/19.STR and 15 more)"))
      << r.err;
}

// Before: under the file size limit the run stopped on a record file, no database was left, and
// neither the summary nor the JSON said so; a map that could not be written gave no reason and
// "Stopped" was said of a run that had not stopped. Now every output asked for and not written
// is named with its reason, as the user named it, and the status is 1.
TEST(OutputPlanBinary, EveryOutputNotWrittenIsSaidWithItsReason) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  testdb::DtfBuilder b;
  for (int i = 0; i < 400; ++i) {
    b.put(testdb::record_chunk(100 + i, {"name " + std::to_string(i), "street", "town"}));
  }
  write(tmp.path / "BIG.DTF", b.bytes());
  const Ran limited =
      run_in(tmp.path, {"--batch", "--json", "--data", "--sqlite", "big.db", "BIG.DTF"}, 4096);
  EXPECT_EQ(limited.status, 1) << limited.err;
  EXPECT_FALSE(fs::exists(tmp.path / "big.db"));
  EXPECT_TRUE(has(limited.out,
                  "\"sqlite\":{\"requested\":true,\"written\":false,\"file\":\"\","
                  "\"why\":\"big.db: "))
      << limited.out;

  const Ran unmade = run_in(tmp.path, {"--batch", "--data", "--sqlite", "nodir/x.db", "--map",
                                       "nodir/m.svg", "BIG.DTF", "-p", "o"});
  EXPECT_EQ(unmade.status, 1) << unmade.err;
  EXPECT_TRUE(has(unmade.err, "kalderix: nodir/x.db: No such file or directory\n")) << unmade.err;
  EXPECT_TRUE(has(unmade.err, "kalderix: nodir/m.svg: No such file or directory\n")) << unmade.err;
  EXPECT_TRUE(has(unmade.err,
                  "SQLite database: not written (nodir/x.db: No such file or "
                  "directory)\n"))
      << unmade.err;
  EXPECT_TRUE(has(unmade.err, "Damage map: not written (nodir/m.svg: No such file or directory)"))
      << unmade.err;
  EXPECT_FALSE(has(unmade.err, "Stopped")) << unmade.err;
  EXPECT_FALSE(has(unmade.err, "UNFINISHED")) << unmade.err;
}

}  // namespace
}  // namespace kx
