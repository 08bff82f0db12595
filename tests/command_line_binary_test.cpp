// The command line of the real program in batch: "-p DIR" as two arguments, --output-dir, a bare
// "-p", several database files. Each case as it failed before, with what it does now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/batch_support.h"
#include "tests/binary_run.h"
#include "tests/host_temp.h"
#include "tests/python_literals.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

using test::files_in;
using test::Ran;
using test::run_in;
using test::sample_db;
using test::slurp;
using test::write;

TEST(CommandLine, TheOutputDirectoryInEveryFormGoesWhereItSays) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      // Before: "-p" alone meant the root, OUT was dropped without a word, and DESIGN.ASC was
      // tried at "/DESIGN.ASC".
      {{"--batch", "--design", "D3.DTF", "-p", "OUT"}},
      {{"--batch", "--design", "-p", "OUT", "D3.DTF"}},
      {{"--batch", "--design", "D3.DTF", "--output-dir", "OUT"}},
      {{"--batch", "--design", "D3.DTF", "--output-dir=OUT"}},
      {{"--batch", "--design", "D3.DTF", "-pOUT"}},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    write(tmp.path / "D3.DTF", sample_db("ANN"));
    fs::create_directory(tmp.path / "OUT");
    const Ran r = run_in(tmp.path, c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, 0) << line << r.err;
    EXPECT_EQ(files_in(tmp.path / "OUT"), (std::set<std::string>{"DESIGN.ASC"})) << line << r.err;
    EXPECT_EQ(files_in(tmp.path), (std::set<std::string>{"D3.DTF", "OUT"})) << line;
  }
}

// "--" ends the options wherever it stands, also right after "-p DIR". Before: the pair "-p o"
// shifted the arguments, and "--two.DTF" after "--" was refused as an unknown option.
TEST(CommandLine, DashDashAfterPDirLeavesANameStartingWithDashes) {
  struct Case {
    std::vector<std::string> args;
    std::string dir;  // where the outputs land
  } cases[] = {
      {{"--batch", "--design", "-p", "o", "--", "--two.DTF"}, "o"},
      {{"--batch", "--design", "--", "-p", "o", "--two.DTF"}, "o"},
      {{"--batch", "--design", "-po", "--", "--two.DTF"}, "o"},
      {{"--batch", "--design", "--output-dir", "o", "--", "--two.DTF"}, "o"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    write(tmp.path / "--two.DTF", sample_db("ANN"));
    fs::create_directory(tmp.path / "o");
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const Ran r = run_in(tmp.path, c.args);
    EXPECT_EQ(r.status, 0) << line << r.err;
    EXPECT_EQ(files_in(tmp.path / c.dir), (std::set<std::string>{"DESIGN.ASC"})) << line << r.err;
  }
  // "-p" just before "--" takes no directory from after it.
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "--two.DTF", sample_db("ANN"));
  const Ran bare = run_in(tmp.path, {"--batch", "-p", "--", "o", "--two.DTF"});
  EXPECT_EQ(bare.status, 2) << bare.err;
  EXPECT_NE(bare.err.find("option -p needs a directory"), std::string::npos) << bare.err;
}

TEST(CommandLine, ABarePWithNothingAfterItIsAUsageErrorInBatch) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--batch", "D3.DTF", "-p"}, "option -p needs a directory"},
      // A database file after "-p" stays the database file: "-p" has no directory then.
      {{"--batch", "-p", "D3.DTF"}, "option -p needs a directory"},
      {{"--batch", "D3.DTF", "--output-dir"}, "option --output-dir needs a directory"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    write(tmp.path / "D3.DTF", sample_db("ANN"));
    const Ran r = run_in(tmp.path, c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find("kalderix: " + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(tmp.path), (std::set<std::string>{"D3.DTF"})) << "nothing written";
  }
}

TEST(CommandLine, SeveralDatabaseFilesEachGoIntoAFolderOfTheirOwn) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "A.DTF", sample_db("ANN"));
  write(tmp.path / "B.DTF", sample_db("BOB"));
  // Before: B.DTF was ignored and the status was 0.
  const Ran r = run_in(tmp.path, {"--batch", "A.DTF", "B.DTF", "-pOUT/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(tmp.path / "OUT"), (std::set<std::string>{"A", "B"}));
  const std::set<std::string> each = {"DESIGN.ASC", "2.STR", "3.STR"};
  EXPECT_EQ(files_in(tmp.path / "OUT" / "A"), each);
  EXPECT_EQ(files_in(tmp.path / "OUT" / "B"), each);
  EXPECT_NE(slurp(tmp.path / "OUT" / "A" / "2.STR").find("ANN"), std::string::npos);
  EXPECT_NE(slurp(tmp.path / "OUT" / "B" / "2.STR").find("BOB"), std::string::npos);
  // One summary per file.
  EXPECT_NE(r.err.find("A.DTF"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("B.DTF"), std::string::npos) << r.err;

  // With --json one object per line, and the worst status: a file that cannot be opened.
  const Ran j = run_in(tmp.path, {"--batch", "--json", "A.DTF", "MISSING.DTF", "-pJ"});
  EXPECT_EQ(j.status, 2) << j.err;
  size_t lines = 0;
  for (char ch : j.out) lines += ch == '\n';
  EXPECT_EQ(lines, 2u) << j.out;
  EXPECT_EQ(j.out.front(), '{');
  EXPECT_EQ(files_in(tmp.path / "J" / "A"), each);

  // A second destination is a usage error, in every spelling. Before: ignored without a word.
  for (const std::vector<std::string>& twice :
       {std::vector<std::string>{"--batch", "A.DTF", "B.DTF", "-pFIRST", "-pSECOND"},
        {"--batch", "A.DTF", "-p", "FIRST", "--output-dir", "SECOND"}}) {
    const Ran two = run_in(tmp.path, twice);
    EXPECT_EQ(two.status, 2) << two.err;
    EXPECT_NE(two.err.find("kalderix: more than one output directory (FIRST and SECOND)"),
              std::string::npos)
        << two.err;
    EXPECT_FALSE(fs::exists(tmp.path / "FIRST"));
    EXPECT_FALSE(fs::exists(tmp.path / "SECOND"));
  }
}

TEST(CommandLine, GenerationNamesAreTheSameInTheFilesTheHelpAndTheCsvExport) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "G.DTF", sample_db("ANN"));
  // Before: the help said g3f27.STR, the files were G0F2.STR, and with --csv g0f2.csv.
  fs::create_directory(tmp.path / "S");
  fs::create_directory(tmp.path / "C");
  const Ran str = run_in(tmp.path, {"--batch", "--data", "-g", "G.DTF", "-p", "S"});
  const Ran csv = run_in(tmp.path, {"--batch", "--data", "--csv", "-g", "G.DTF", "-p", "C"});
  EXPECT_EQ(str.status, 0) << str.err;
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(files_in(tmp.path / "S"), (std::set<std::string>{"G0F2.STR", "G0F3.STR"}));
  EXPECT_EQ(files_in(tmp.path / "C"), (std::set<std::string>{"G0F2.csv", "G0F3.csv"}));
  const Ran help = run_in(tmp.path, {"--help"});
  EXPECT_NE(help.out.find("G3F27.STR"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("G3F27.csv"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("g3f27"), std::string::npos) << help.out;
}

TEST(CommandLine, NamesOnTheCommandLineAreTheHostsUtf8) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "Müller.DTF", sample_db("ANN"));
  write(tmp.path / "D0.DTF", sample_db("BOB"));
  fs::create_directory(tmp.path / "ü");
  // Before: "-pü" looked up "├╝", and Müller.DTF could not be opened.
  const Ran into = run_in(tmp.path, {"--batch", "--data", "-pü", "D0.DTF"});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(files_in(tmp.path / "ü"), (std::set<std::string>{"2.STR", "3.STR"})) << into.err;
  const Ran named = run_in(tmp.path, {"--batch", "--json", "--design", "Müller.DTF", "-p", "ü"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(fs::exists(tmp.path / "ü" / "DESIGN.ASC"));
  // The summary names the file as it was written.
  EXPECT_NE(named.out.find("M\\u00fcller.DTF"), std::string::npos) << named.out;
}

// Names the code page lacks open the file they name, and every path a run prints (the JSON's
// database and files, the salvage table's database) is one the host finds from where the run
// started. Before: Søren.DTF, 日本.DTF and €uro.DTF were "S?ren.DTF" and "??.DTF": "No such file
// or directory", status 2; the salvage table held ../DB/SPECIAL.DTF where the JSON said
// ../db/special.dtf; -p out wrote into OUT but printed out/.
TEST(CommandLine, NamesBeyondTheCodePageOpenAndEveryPrintedPathIsThere) {
  struct Case {
    std::string database, p;
    std::string printed;  // the JSON's database
  } cases[] = {
      {"Søren.DTF", "out", "Søren.DTF"},
      {"日本.DTF", "Søren", "日本.DTF"},
      {"€uro.DTF", "", "€uro.DTF"},
      {"../db/special.dtf", "Søren/", "../db/special.dtf"},
      {"../DB/SPECIAL.DTF", "../Db", "../db/special.dtf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database + " -p " + c.p);
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const fs::path w = tmp.path / "w";
    fs::create_directories(w / "Søren");
    fs::create_directories(w / "OUT");
    fs::create_directories(tmp.path / "db");
    write(c.database.starts_with("..") ? tmp.path / "db" / "special.dtf" : w / c.database,
          sample_db("ANN"));
    std::vector<std::string> args = {"--batch", "--json", "--sqlite", "s.db", c.database};
    if (!c.p.empty()) args.insert(args.end(), {"-p", c.p});
    const Ran r = run_in(w, args);
    EXPECT_EQ(r.status, 0) << r.err;
    { std::ofstream(w / "summary.json") << r.out; }
    const std::string script = "want = bytes.fromhex('" + test::hex_of(c.printed) + R"(').decode()
import json, os, sqlite3, sys
os.chdir(os.path.dirname(sys.argv[1]))
j = json.load(open(sys.argv[1]))
paths = [j['database']] + [j[s]['file'] for s in ('design', 'programming') if j[s]['written']]
paths += [f['file'] for f in j['data']['files']]
salvage = dict(sqlite3.connect('s.db').execute('SELECT key, value FROM salvage'))
print(j['exit_status'], len(paths), [p for p in paths if not os.path.isfile(p)],
      j['database'] == want, salvage['database'] == want)
)";
    EXPECT_EQ(test::python(script, (w / "summary.json").string()), "0 4 [] True True\n") << r.out;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path)) {
      EXPECT_EQ(e.path().filename().string().find('?'), std::string::npos) << e.path();
    }
  }
}

// A folder made from a database's name keeps the name's letters as they are when it has letters
// beyond ASCII, and the summary prints the folders as made. Before: the folder was MüLLER KUNDEN
// and the summary printed Out/Müller Kunden/DESIGN.ASC.
TEST(CommandLine, FoldersMadeFromNamesAreThoseTheSummaryPrints) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "Müller Kunden.DTF", sample_db("ANN"));
  write(tmp.path / "cust.dtf", sample_db("BOB"));
  fs::create_directory(tmp.path / "Out");
  const Ran r = run_in(tmp.path, {"--batch", "Müller Kunden.DTF", "cust.dtf", "-p", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(tmp.path / "Out"), (std::set<std::string>{"CUST", "Müller Kunden"}));
  std::vector<std::string> printed;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (const size_t at = line.find(": written ("); at != std::string::npos) {
      printed.push_back(line.substr(at + 11, line.size() - at - 12));
    } else if (line.starts_with("  ") && line.find("  Out/") != std::string::npos) {
      printed.push_back(line.substr(line.find("  Out/") + 2));
    }
  }
  EXPECT_EQ(printed.size(), 6u) << r.err;  // DESIGN.ASC, 2.STR and 3.STR of each
  for (const std::string& p : printed) EXPECT_TRUE(fs::is_regular_file(tmp.path / p)) << p;

  // Again: refused, naming the earlier outputs as they are on disk (not out/CUST/2.STR).
  const Ran again = run_in(tmp.path, {"--batch", "Müller Kunden.DTF", "cust.dtf", "-p", "out"});
  EXPECT_EQ(again.status, 2) << again.err;
  const size_t open = again.err.find(" ("), close = again.err.find(')', open);
  ASSERT_NE(close, std::string::npos) << again.err;
  std::istringstream named(again.err.substr(open + 2, close - open - 2));
  int listed = 0;
  for (std::string p; std::getline(named, p, ',');) {
    if (p.starts_with(" ")) p.erase(0, 1);
    if (p.find(" more") != std::string::npos) continue;
    EXPECT_TRUE(fs::is_regular_file(tmp.path / p)) << p << " in " << again.err;
    ++listed;
  }
  EXPECT_GT(listed, 0) << again.err;
}

TEST(CommandLine, ASummaryThatCannotBeWrittenToStandardOutputIsAFailure) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "D.DTF", sample_db("ANN"));
  // Before: the JSON went nowhere and the status was 0.
  const std::string cmd = "cd '" + tmp.path.string() + "' && '" + KX_BINARY +
                          "' --batch --json D.DTF </dev/null >/dev/full 2>err.txt";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_NE(slurp(tmp.path / "err.txt").find("kalderix: standard output: No space left on device"),
            std::string::npos)
      << slurp(tmp.path / "err.txt");
}

TEST(CommandLine, QuietDropsTheWarningAndTheSummaryButKeepsErrors) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "D.DTF", sample_db("ANN"));
  const Ran ok = run_in(tmp.path, {"--batch", "--quiet", "D.DTF"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_TRUE(fs::exists(tmp.path / "2.STR"));
  const Ran failed = run_in(tmp.path, {"--batch", "--quiet", "--data", "D.DTF", "-pD.DTF/sub"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.find("BETA"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("Candidate blocks"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err, "kalderix: D.DTF/sub: Not a directory\n");
}

// A destination that holds an earlier run's outputs. Before: the run wrote beside them without
// a word (a second database left the first one's 7.STR, 9.STR and 1.STR beside its own files).
TEST(CommandLine, AnEarlierRunsOutputsAreRefusedOrWithForceReplaced) {
  struct Case {
    const char* what;
    std::vector<std::string> there;  // files in OUT before the run
    std::vector<std::string> args;   // after "--batch" and the database
    int status;
    std::string says;             // in standard error ("" for nothing asked of it)
    std::set<std::string> after;  // files in OUT after the run
  } cases[] = {
      {"record files of another run",
       {"1.STR", "7.STR", "9.STR", "notes.txt"},
       {"-pOUT"},
       2,
       "kalderix: OUT/ already holds output files of an earlier run (OUT/1.STR, OUT/7.STR, "
       "OUT/9.STR); give --force to replace them",
       {"1.STR", "7.STR", "9.STR", "notes.txt"}},
      {"the folder typed in lower case is named as the host spells it",
       {"7.STR"},
       {"-pout"},
       2,
       "kalderix: OUT/ already holds output files of an earlier run (OUT/7.STR)",
       {"7.STR"}},
      {"the design step and the file it writes",
       {"design.asc"},
       {"--design", "-p", "OUT"},
       2,
       "(OUT/design.asc)",
       {"design.asc"}},
      {"names the data step can write, in any naming",
       {"g3f27.csv", "G0F8.STR", "12.csv", "8.STR.UNFINISHED"},
       {"--data", "-pOUT"},
       2,
       "(OUT/12.csv, OUT/8.STR.UNFINISHED, OUT/G0F8.STR, OUT/g3f27.csv)",
       {"g3f27.csv", "G0F8.STR", "12.csv", "8.STR.UNFINISHED"}},
      {"files of other steps and other names are no earlier output of this run",
       {"DESIGN.ASC", "PROGRAM.ASC", "8.STR.bak", "123456789.STR", "G1F.STR", "X8.STR"},
       {"--data", "-pOUT"},
       0,
       "",
       {"DESIGN.ASC", "PROGRAM.ASC", "8.STR.bak", "123456789.STR", "G1F.STR", "X8.STR", "2.STR",
        "3.STR"}},
      {"a --sqlite file that no salvage wrote, even with --force",
       {"old.db"},
       {"--data", "--force", "-pOUT", "--sqlite", "OUT/old.db"},
       2,
       "kalderix: OUT/old.db: is not the SQLite database (--sqlite) of a salvage; --force "
       "replaces only salvage outputs",
       {"old.db"}},
      {"--force: every earlier salvage output goes, nothing else",
       {"1.STR", "G0F8.csv", "DESIGN.ASC", "PROGRAM.ASC.UNFINISHED", "notes.txt", "8.STR.bak"},
       {"--force", "-pOUT"},
       0,
       "",
       {"DESIGN.ASC", "2.STR", "3.STR", "notes.txt", "8.STR.bak"}},
      {"--force replaces the names of the steps that run, no others",
       {"7.STR", "PROGRAM.ASC", "DESIGN.ASC"},
       {"--force", "--design", "-pOUT"},
       0,
       "",
       {"7.STR", "PROGRAM.ASC", "DESIGN.ASC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    write(tmp.path / "D.DTF", sample_db("NEW"));
    fs::create_directory(tmp.path / "OUT");
    for (const std::string& name : c.there) std::ofstream(tmp.path / "OUT" / name) << "OLD\r\n";
    std::vector<std::string> args = {"--batch", "D.DTF"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran r = run_in(tmp.path, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.says.empty()) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    if (c.status == 2) {
      EXPECT_EQ(r.err.find("Candidate blocks"), std::string::npos) << r.err;
    }
    EXPECT_EQ(files_in(tmp.path / "OUT"), c.after) << r.err;
    // What is left from before is untouched; what this run wrote is its own.
    for (const std::string& name : c.after) {
      const bool old = std::find(c.there.begin(), c.there.end(), name) != c.there.end() &&
                       !(c.status == 0 && name == "DESIGN.ASC" && c.args[0] == "--force");
      const std::string text = slurp(tmp.path / "OUT" / name);
      if (old) {
        EXPECT_EQ(text, "OLD\r\n") << name;
      } else {
        EXPECT_NE(text.find("NEW"), std::string::npos) << name << ": " << text;
      }
    }
  }
}

// --dry-run: the run's summary and JSON without a file written (a --map picture aside, since
// it is asked for by name); a destination a run would refuse is said, not refused.
TEST(CommandLine, ADryRunSaysWhatARunWouldWriteAndWritesNothing) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  write(tmp.path / "D.DTF", sample_db("ANN"));
  const std::set<std::string> before = files_in(tmp.path);
  const Ran dry = run_in(tmp.path, {"--batch", "--dry-run", "--sqlite", "s.db", "D.DTF", "-pOUT"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(files_in(tmp.path), before) << "no folder, no file";
  const Ran dry_json =
      run_in(tmp.path, {"--batch", "--dry-run", "--json", "--sqlite", "s.db", "D.DTF", "-pOUT"});
  EXPECT_EQ(dry_json.status, 0) << dry_json.err;
  EXPECT_EQ(files_in(tmp.path), before);

  // The same summary as the real run's, said as what would be written.
  const Ran real = run_in(tmp.path, {"--batch", "D.DTF", "-pOUT"});
  ASSERT_EQ(real.status, 0) << real.err;
  std::string expected = real.err;
  const auto replace_all = [](std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace_all(expected, "kalderix: D.DTF\n", "kalderix: D.DTF: dry run, no file written\n");
  replace_all(expected, ": written (", ": would be written (");
  // The dry run adds the line of the database it did not make.
  const std::string no_database = "SQLite database: not written (not made in a dry run)\n";
  std::string dry_text = dry.err;
  const size_t at = dry_text.find(no_database);
  ASSERT_NE(at, std::string::npos) << dry.err;
  dry_text.erase(at, no_database.size());
  EXPECT_EQ(dry_text, expected);
  EXPECT_NE(dry_json.out.find("\"dry_run\":true"), std::string::npos) << dry_json.out;
  EXPECT_NE(dry_json.out.find("\"records\":2"), std::string::npos) << dry_json.out;

  // A destination holding that run's files: a run would be refused; the dry run says so and goes
  // on. With --map the picture is the one file written.
  const std::set<std::string> out_before = files_in(tmp.path / "OUT");
  const Ran again = run_in(tmp.path, {"--batch", "--dry-run", "--map", "d.svg", "D.DTF", "-pOUT"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("kalderix: a run would be refused: "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("dry run, no file written but the damage map"), std::string::npos)
      << again.err;
  EXPECT_EQ(files_in(tmp.path / "OUT"), out_before);
  std::set<std::string> with_map = before;
  with_map.insert({"OUT", "d.svg"});
  EXPECT_EQ(files_in(tmp.path), with_map);

  // Without --batch it is a usage error.
  const Ran screen = run_in(tmp.path, {"--dry-run", "D.DTF"});
  EXPECT_EQ(screen.status, 2);
  EXPECT_NE(screen.err.find("option --dry-run needs --batch"), std::string::npos) << screen.err;
}

}  // namespace
}  // namespace kx
