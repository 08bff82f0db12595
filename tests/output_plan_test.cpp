// The output plan: the paths a run will write, checked against each other, the databases of
// the run and what the destination holds, before anything is written.
#include "driver/output_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory_files.h"

namespace kx {
namespace {

// Parses args as a batch run. EXPECT_EQ is used because gtest's ASSERT macros need a void
// function, so a failed parse marks the test failed with the parser's message, yet still returns
// options and the caller goes on.
Options batch_options(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--batch"};
  all.insert(all.end(), args.begin(), args.end());
  std::ostringstream err;
  Options o = parse_options(all, err);
  EXPECT_EQ(o.action, Options::Action::kRun) << err.str();
  return o;
}

// Every line gets its own newline, so an empty list gives "" and a list of one gives that line
// plus "\n". The folder test below compares against exactly that.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Each case goes through the option parser and the planner, then looks for one phrase in the
// clashes. No file system is involved: the names are compared as Windows paths under C:\WORK,
// without regard to case and with ".." resolved, so OUT/../out/7.csv meets the record files of
// OUT. The messages keep the spelling the user gave.
TEST(OutputPlan, PathsOfOneRunThatAreOneFileAreFound) {
  struct Case {
    std::vector<std::string> args;
    std::string clash;  // a part of the line that says it, "" for none
  } cases[] = {
      {{"DB.DTF", "-p", "."}, ""},
      {{"DB.DTF", "--map", "db.svg", "--sqlite", "db.sqlite"}, ""},
      {{"--map", "8.STR", "DB.DTF", "-p", "."},
       "8.STR: a record file of DB.DTF and the damage map"},
      {{"-g", "--map", "G0F8.STR", "DB.DTF"}, "G0F8.STR: a record file"},
      {{"--map", "DESIGN.ASC", "DB.DTF"}, "DESIGN.ASC: DESIGN.ASC of DB.DTF and the damage map"},
      {{"--sqlite", "design.asc", "DB.DTF"},
       "DESIGN.ASC and design.asc: DESIGN.ASC of DB.DTF and the SQLite"},
      {{"--sqlite", "X.SVG", "--map", "x.svg", "DB.DTF"}, "the SQLite database (--sqlite) of"},
      {{"--map", "m.svg", "--sqlite", "M.SVG.UNFINISHED", "DB.DTF"},
       "M.SVG.UNFINISHED and m.svg: the SQLite database"},
      {{"--map", "OUT/../out/7.csv", "DB.DTF", "-p", "OUT"}, "OUT/../out/7.csv: a record file"},
      // The record folder of the design-only run is not written: its names are free.
      {{"--design", "--map", "8.STR", "DB.DTF"}, ""},
      {{"--map", "DB.DTF", "DB.DTF"}, "DB.DTF: is a database file of this run"},
      {{"--data", "8.STR", "-p", "."}, "8.STR: is a database file of this run"},
      // Several databases: each its own folder, the map in each.
      {{"a/CUST.DTF", "b/CUST.DTF", "--map", "m.svg", "-p", "OUT"}, ""},
      {{"a/CUST.DTF", "b/CUST.DTF", "--sqlite", "/tmp/all.db", "-p", "OUT"},
       "/tmp/all.db: the SQLite database (--sqlite) of a/CUST.DTF and the SQLite database "
       "(--sqlite) of b/CUST.DTF"},
      {{"CUST.DTF", "STOCK.DTF", "--map", "../STOCK.DTF", "-p", "."},
       "STOCK.DTF: is a database file of this run; the damage map (--map) of CUST.DTF"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const std::vector<std::string> clashes =
        plan_clashes(make_output_plan(batch_options(c.args), "C:\\WORK"));
    // The empty case needs its own check: find("") succeeds in any string, so the search below
    // would pass whatever clash was reported.
    if (c.clash.empty()) {
      EXPECT_TRUE(clashes.empty()) << joined(clashes);
    } else {
      EXPECT_NE(joined(clashes).find(c.clash), std::string::npos) << joined(clashes);
    }
  }
}

TEST(OutputPlan, SeveralDatabasesGetFoldersNoOtherShares) {
  const OutputPlan plan =
      make_output_plan(batch_options({"a/CUST.DTF", "b/CUST.DTF", "a/cust.bak", "STOCK.DTF",
                                      "--map", "m.svg", "--sqlite", "s.db", "-p", "OUT"}),
                       "C:\\WORK");
  ASSERT_EQ(plan.databases.size(), 4u);
  // The stems CUST, CUST and cust are one name when case is ignored, so the second and third get
  // -2 and -3, while STOCK stays plain. The shown folder keeps the case of the database name,
  // hence cust-3.
  const std::vector<std::string> dirs = {"OUT/CUST", "OUT/CUST-2", "OUT/cust-3", "OUT/STOCK"};
  for (size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.databases[i].shown_dir, dirs[i]);
    EXPECT_EQ(plan.databases[i].map, dirs[i] + "/m.svg");
    EXPECT_EQ(plan.databases[i].sqlite, dirs[i] + "/s.db");
    // The shown folder has the user's slashes and the real one is absolute, with backslashes and
    // one at the end: OUT/CUST-2 becomes C:\WORK\OUT\CUST-2\.
    std::string folder = "C:\\WORK\\" + dirs[i] + "\\";
    std::replace(folder.begin(), folder.end(), '/', '\\');
    EXPECT_EQ(plan.databases[i].folder, folder);
  }
  EXPECT_TRUE(plan_clashes(plan).empty()) << joined(plan_clashes(plan));

  // "-p ." puts the folders in the current directory; one database writes where it always did.
  const OutputPlan here =
      make_output_plan(batch_options({"CUST.DTF", "STOCK.DTF", "-p", "."}), "C:\\WORK");
  EXPECT_EQ(here.databases[0].folder, "C:\\WORK\\CUST\\");
  const OutputPlan one =
      make_output_plan(batch_options({"db/CUST.DTF", "--map", "m.svg"}), "C:\\WORK");
  // Without -p the records go beside the database, but a single database's map keeps the name as
  // given and is not moved into that folder.
  EXPECT_EQ(one.databases[0].folder, "C:\\WORK\\db\\");
  EXPECT_EQ(one.databases[0].map, "m.svg");
}

TEST(OutputPlan, TheDiskCheckTellsEarlierOutputsFromFilesNoSalvageWrote) {
  MemoryFiles files;
  files.set_current(2, "WORK");
  files.add_file("C:\\WORK\\DB.DTF", "db");
  files.add_file("C:\\WORK\\OUT\\8.STR", "old");
  files.add_file("C:\\WORK\\OUT\\PROGRAM.ASC", "old");
  files.add_file("C:\\WORK\\OUT\\notes.txt", "mine");
  files.add_file("C:\\WORK\\map.svg", "<svg>mine</svg>");
  files.add_file("C:\\WORK\\old.svg", "made by a salvage");
  // Judges a file by its first bytes: old.svg holds the word "salvage" and passes, map.svg does
  // not. A file that cannot be read counts as not ours.
  const auto ours = [&files](PlannedKind, const std::string& path) {
    return files.read_head(path, 64).value_or("").find("salvage") != std::string::npos;
  };
  const Options o = batch_options({"--data", "DB.DTF", "-p", "OUT", "--map", "map.svg"});
  DiskCheck check = check_plan_on_disk(make_output_plan(o, "C:\\WORK"), files, ours);
  // 8.STR holds only "old", so a record file is taken as earlier output without the content test
  // above. PROGRAM.ASC is absent because a --data run does not plan it, and notes.txt because no
  // plan names it.
  EXPECT_EQ(check.earlier, std::vector<std::string>{"OUT/8.STR"});
  ASSERT_EQ(check.foreign.size(), 1u);
  EXPECT_NE(check.foreign[0].find("map.svg: is not the damage map"), std::string::npos);
  EXPECT_TRUE(check.folders.empty());

  const Options again = batch_options({"DB.DTF", "-p", "OUT", "--map", "old.svg"});
  const OutputPlan plan = make_output_plan(again, "C:\\WORK");
  check = check_plan_on_disk(plan, files, ours);
  // Without --data the design files are planned too, and they are listed before the records, with
  // the map last. The comparison is exact, so this order matters.
  EXPECT_EQ(check.earlier, (std::vector<std::string>{"OUT/PROGRAM.ASC", "OUT/8.STR", "old.svg"}));
  EXPECT_TRUE(check.foreign.empty());
  // --force removes the plan's own names and nothing else.
  EXPECT_EQ(prepare_folder(plan, 0, true, files), "");
  EXPECT_EQ(files.list("C:\\WORK\\OUT"), std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(files.exists("C:\\WORK\\old.svg"));
  // map.svg was in the first plan only; the one prepared here names old.svg.
  EXPECT_TRUE(files.exists("C:\\WORK\\map.svg"));
}

TEST(OutputPlan, AMissingFolderIsMadeAndOneThatCannotBeWrittenIsNamed) {
  MemoryFiles files;
  files.set_current(2, "WORK");
  files.add_dir("C:\\RO");
  files.set_unwritable("C:\\RO");
  files.add_file("C:\\WORK\\FILE", "x");
  struct Case {
    const char* p;
    std::string problem;  // "" when it can be written
    // C:\RO is true although the check reports it: the folder exists already, and prepare_folder
    // gives no error for one that is merely unwritable. Only check_plan_on_disk tells that.
    bool made;            // the folder is there once prepared
  } cases[] = {
      {"NEW\\DEEP", "", true},
      {"C:\\RO\\NEW", "C:\\RO\\NEW: Permission denied", false},
      {"C:\\RO", "C:\\RO: Permission denied", true},
      {"FILE\\SUB", "FILE\\SUB: Not a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    const OutputPlan plan = make_output_plan(batch_options({"DB.DTF", "-p", c.p}), "C:\\WORK");
    const DiskCheck check = check_plan_on_disk(plan, files, nullptr);
    // An exact comparison, so a second complaint about the same folder would fail the case too.
    EXPECT_EQ(joined(check.folders), c.problem.empty() ? "" : c.problem + "\n");
    const std::string made = prepare_folder(plan, 0, false, files);
    EXPECT_EQ(made.empty(), c.made) << made;
    if (c.made) {
      EXPECT_TRUE(files.regular_files_in(plan.databases[0].folder));
    }
  }
}

// Of 25 names the first ten are spelled out and 25 - 10 = 15 are counted. A list of two has no
// count at its end.
TEST(OutputPlan, ARefusalNamesTenAndCountsTheRest) {
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) names.push_back(std::to_string(i) + ".STR");
  EXPECT_EQ(some_names(names),
            "1.STR, 2.STR, 3.STR, 4.STR, 5.STR, 6.STR, 7.STR, 8.STR, 9.STR, "
            "10.STR and 15 more");
  EXPECT_EQ(some_names({"a", "b"}), "a, b");
}

}  // namespace
}  // namespace kx
