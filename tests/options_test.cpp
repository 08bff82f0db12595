// Tests of the extended command line: long options among the DOS-style ones, errors, help, version.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

using Args = std::vector<std::string>;
using Action = Options::Action;

std::string join(const Args& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

struct RunCase {
  Args args;
  bool batch, json, utf8, csv;
  int16_t mode;
  Args dos_args;
  std::string database;
};

TEST(Options, RunsKeepDosArgumentsInOrder) {
  const std::vector<RunCase> cases = {
      {{}, false, false, false, false, kAll, {}, ""},
      {{"CUST.DTF"}, false, false, false, false, kAll, {"CUST.DTF"}, ""},
      // "-g" first stays first: the classic rule then tries to open "-g" and shows the menu.
      {{"-g", "CUST.DTF", "-pOUT"},
       false,
       false,
       false,
       false,
       kAll,
       {"-g", "CUST.DTF", "-pOUT"},
       ""},
      {{"--utf8", "CUST.DTF", "--csv", "-GC"},
       false,
       false,
       true,
       true,
       kAll,
       {"CUST.DTF", "-GC"},
       ""},
      // Single-dash arguments are the classic rules' business outside batch mode.
      {{"-x", "CUST.DTF"}, false, false, false, false, kAll, {"-x", "CUST.DTF"}, ""},
      {{"--batch", "-g", "CUST.DTF", "-pOUT"},
       true,
       false,
       false,
       false,
       kAll,
       {"-g", "CUST.DTF", "-pOUT"},
       "CUST.DTF"},
      {{"-Pout", "--batch", "--data", "A.DTF", "B.DTF"},
       true,
       false,
       false,
       false,
       kData,
       {"-Pout", "A.DTF", "B.DTF"},
       "A.DTF"},
      {{"--batch", "--design", "X.DTF"}, true, false, false, false, kDesign, {"X.DTF"}, "X.DTF"},
      {{"X.DTF", "--programming", "--batch"},
       true,
       false,
       false,
       false,
       kProgram,
       {"X.DTF"},
       "X.DTF"},
      {{"--batch", "--data", "--design", "X.DTF"},
       true,
       false,
       false,
       false,
       0,
       {"X.DTF"},
       "X.DTF"},
      {{"--batch", "--data", "--design", "--programming", "--json", "--json", "X.DTF"},
       true,
       true,
       false,
       false,
       kAll,
       {"X.DTF"},
       "X.DTF"},
      // After "--" a name may start with dashes; "-g" keeps its classic meaning.
      {{"--batch", "--", "-g", "--odd.DTF"},
       true,
       false,
       false,
       false,
       kAll,
       {"-g", "--odd.DTF"},
       "--odd.DTF"},
      {{"--batch", "-"}, true, false, false, false, kAll, {"-"}, "-"},
  };
  for (const RunCase& c : cases) {
    std::ostringstream err;
    const Options o = parse_options(c.args, err);
    SCOPED_TRACE(join(c.args));
    EXPECT_EQ(o.action, Action::kRun);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(o.batch, c.batch);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.out.utf8, c.utf8);
    EXPECT_EQ(o.out.csv, c.csv);
    EXPECT_EQ(o.mode(), c.mode);
    EXPECT_EQ(o.dos_args, c.dos_args);
    EXPECT_EQ(o.database, c.database);
  }
}

TEST(Options, StepsDefaultToAllThree) {
  struct Case {
    Args flags;
    bool design, programming, data;
  };
  const std::vector<Case> cases = {
      {{}, true, true, true},
      {{"--data"}, false, false, true},
      {{"--design", "--programming"}, true, true, false},
      {{"--programming", "--data"}, false, true, true},
  };
  for (const Case& c : cases) {
    Args args = c.flags;
    args.insert(args.begin(), "--batch");
    args.push_back("F.DTF");
    std::ostringstream err;
    const Options o = parse_options(args, err);
    SCOPED_TRACE(join(args));
    ASSERT_EQ(o.action, Action::kRun) << err.str();
    EXPECT_EQ(o.runs_design(), c.design);
    EXPECT_EQ(o.runs_programming(), c.programming);
    EXPECT_EQ(o.runs_data(), c.data);
  }
}

TEST(Options, UsageErrorsNameTheProblemAndShowTheShortUsage) {
  struct Case {
    Args args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus", "X.DTF"}, "unknown option --bogus"},
      {{"X.DTF", "--Batch"}, "unknown option --Batch"},
      {{"--batch=yes", "X.DTF"}, "option --batch takes no value"},
      {{"--help=all"}, "option --help takes no value"},
      {{"--json", "X.DTF"}, "option --json needs --batch"},
      {{"--data", "X.DTF"}, "option --data needs --batch"},
      {{"X.DTF", "--programming"}, "option --programming needs --batch"},
      {{"--batch"}, "--batch needs a database file"},
      {{"--batch", "-g", "-pOUT"}, "--batch needs a database file"},
      {{"--batch", "-x", "X.DTF"}, "unknown option -x"},
      // The first problem on the line is the one reported.
      {{"--nope", "--json"}, "unknown option --nope"},
      {{"X.DTF", "--map"}, "option --map needs a file name"},
      {{"--map=", "X.DTF"}, "option --map needs a file name"},
      {{"--offsets", "X.DTF"}, "option --offsets needs --csv"},
      {{"--threads", "X.DTF"}, "option --threads needs a number from 1 to 256"},
      {{"--threads=0", "X.DTF"}, "option --threads needs a number from 1 to 256"},
      {{"--threads", "257", "X.DTF"}, "option --threads needs a number from 1 to 256"},
      {{"--threads=-2", "X.DTF"}, "option --threads needs a number from 1 to 256"},
      {{"--threads=4x", "X.DTF"}, "option --threads needs a number from 1 to 256"},
      {{"X.DTF", "--threads"}, "option --threads needs a number from 1 to 256"},
      {{"--repair=1", "X.DTF"}, "option --repair takes no value"},
      {{"--sqlite", "x.db", "--skipped-max", "lots", "X.DTF"},
       "option --skipped-max needs a size in MiB (0 to 9999999)"},
      {{"--sqlite", "x.db", "--skipped-max=-1", "X.DTF"},
       "option --skipped-max needs a size in MiB (0 to 9999999)"},
      {{"--skipped-max", "64", "X.DTF"}, "option --skipped-max needs --sqlite"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const Options o = parse_options(c.args, err);
    SCOPED_TRACE(join(c.args));
    EXPECT_EQ(o.action, Action::kUsageError);
    EXPECT_EQ(o.error, c.message);
    EXPECT_EQ(err.str().rfind("kalderix: " + c.message + "\nusage: kalderix", 0), 0u) << err.str();
    std::ostringstream out;
    EXPECT_EQ(early_exit(o, out), kExitUsage);
    EXPECT_EQ(out.str(), "");
  }
}

// --threads takes its number either way and in both front ends; without it the scan is left on
// one thread here (the program itself gives it the cores it may use).
TEST(Options, ThreadsTakesTheNextArgumentOrAValue) {
  struct Case {
    Args args;
    int threads;
    bool given;
  };
  const std::vector<Case> cases = {
      {{"X.DTF"}, 1, false},
      {{"--threads", "4", "X.DTF"}, 4, true},
      {{"--threads=1", "X.DTF"}, 1, true},
      {{"--batch", "--threads", "256", "X.DTF"}, 256, true},
      {{"--batch", "X.DTF", "--threads=12"}, 12, true},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const Options o = parse_options(c.args, err);
    SCOPED_TRACE(join(c.args));
    ASSERT_EQ(o.action, Action::kRun) << err.str();
    EXPECT_EQ(o.out.threads, c.threads);
    EXPECT_EQ(o.threads_given, c.given);
    EXPECT_EQ(o.dos_args.back(), "X.DTF");
  }
}

TEST(Options, RepairInBothFrontEndsAndTheBoundOnSkippedBytesInMiB) {
  std::ostringstream err;
  const Options batch = parse_options({"--batch", "--repair", "X.DTF"}, err);
  EXPECT_TRUE(batch.out.repair);
  EXPECT_EQ(batch.out.skipped_bytes, int64_t{64} << 20);
  const Options screen = parse_options({"--repair", "X.DTF"}, err);
  ASSERT_EQ(screen.action, Action::kRun) << err.str();
  EXPECT_TRUE(screen.out.repair);
  EXPECT_FALSE(parse_options({"--batch", "X.DTF"}, err).out.repair);
  const Options bounded =
      parse_options({"--batch", "--sqlite", "x.db", "--skipped-max=3", "X.DTF"}, err);
  EXPECT_EQ(bounded.out.skipped_bytes, int64_t{3} << 20);
}

TEST(Options, MapTakesTheNextArgumentOrAValueAndOffsetsGoWithCsv) {
  struct Case {
    Args args;
    std::string map;
    std::string database;  // batch
    std::vector<std::string> dos_args;
    bool offsets;
  };
  const std::vector<Case> cases = {
      {{"--batch", "--map", "M.SVG", "X.DTF"}, "M.SVG", "X.DTF", {"X.DTF"}, false},
      {{"--batch", "X.DTF", "--map=out/m.svg"}, "out/m.svg", "X.DTF", {"X.DTF"}, false},
      // The value is taken as it is, even when it looks like an option or a database.
      {{"--batch", "--map", "--json", "X.DTF"}, "--json", "X.DTF", {"X.DTF"}, false},
      {{"--batch", "--map", "A.DTF", "B.DTF"}, "A.DTF", "B.DTF", {"B.DTF"}, false},
      {{"--batch", "--csv", "--offsets", "X.DTF"}, "", "X.DTF", {"X.DTF"}, true},
      // Full screen: the DOS-style arguments stay as they were.
      {{"--map", "M.SVG", "X.DTF", "-g"}, "M.SVG", "", {"X.DTF", "-g"}, false},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const Options o = parse_options(c.args, err);
    SCOPED_TRACE(join(c.args));
    ASSERT_EQ(o.action, Action::kRun) << err.str();
    EXPECT_EQ(o.map_file, c.map);
    EXPECT_EQ(o.database, c.database);
    EXPECT_EQ(o.dos_args, c.dos_args);
    EXPECT_EQ(o.out.offsets, c.offsets);
  }
}

TEST(Options, HelpAndVersionWinWhereverTheyStand) {
  struct Case {
    Args args;
    Action action;
  };
  const std::vector<Case> cases = {
      {{"--help"}, Action::kHelp},
      {{"CUST.DTF", "-g", "--help"}, Action::kHelp},
      {{"--bogus", "--help"}, Action::kHelp},
      {{"--json", "--version", "--help"}, Action::kHelp},
      {{"--version"}, Action::kVersion},
      {{"-pOUT", "--version", "--bogus=1"}, Action::kVersion},
      // After "--" they are file names.
      {{"--", "--help"}, Action::kRun},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const Options o = parse_options(c.args, err);
    SCOPED_TRACE(join(c.args));
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(err.str(), "");
    std::ostringstream out;
    const std::optional<int> status = early_exit(o, out);
    if (c.action == Action::kRun) {
      EXPECT_FALSE(status.has_value());
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_EQ(status, kExitOk);
    }
    if (c.action == Action::kVersion) {
      EXPECT_EQ(out.str().rfind("kalderix " KX_VERSION "\n", 0), 0u) << out.str();
    }
  }
}

TEST(Options, HelpNamesEveryOptionOutputFileAndExitStatus) {
  std::ostringstream out;
  print_help(out);
  const std::string help = out.str();
  for (const char* word :
       {"-g",         "-pDIR",  "--batch",    "--data",      "--design",  "--programming",
        "--json",     "--utf8", "--csv",      "--help",      "--version", "NN.STR",
        "GggFnn.STR", "NN.csv", "DESIGN.ASC", "PROGRAM.ASC", "F1",        "PgDn",
        "Esc",        "Ctrl-C", " 130 ",      " 3 access"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Every line fits an 80-column terminal.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The rule for two failures at once (a lost output and a refusal end with 1) is written where a
// user looks: the help, the man page and the README.
TEST(Options, ExitStatusRuleForTwoFailuresIsWrittenInHelpManPageAndReadme) {
  std::ostringstream out;
  print_help(out);
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(f), {});
    // One line: the rule may be wrapped anywhere.
    for (char& c : text) c = c == '\n' ? ' ' : c;
    std::string squeezed;
    for (char c : text)
      if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed.push_back(c);
    return squeezed;
  };
  std::string help = out.str();
  {
    std::string flat;
    for (char c : help) {
      c = c == '\n' ? ' ' : c;
      if (c != ' ' || flat.empty() || flat.back() != ' ') flat.push_back(c);
    }
    help = flat;
  }
  const std::string rule = "130 comes first, then 1, then 3: a lost output counts more than a";
  EXPECT_NE(help.find(rule), std::string::npos) << help;
  EXPECT_NE(slurp(KX_SOURCE_DIR "/kalderix.1").find(rule), std::string::npos);
  EXPECT_NE(slurp(KX_SOURCE_DIR "/README.md").find(rule), std::string::npos);
}

// The man page and the README keep up with the help: every long option the help names is in both.
TEST(Options, ManPageAndReadmeNameEveryLongOptionOfTheHelp) {
  std::ostringstream out;
  print_help(out);
  const std::string help = out.str();
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const std::string man = slurp(std::string(KX_SOURCE_DIR) + "/kalderix.1");
  const std::string readme = slurp(std::string(KX_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(man.empty());
  int options = 0;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) != 0)) ++end;
    const std::string name = help.substr(at + 2, end - at - 2);
    if (name.empty()) continue;
    ++options;
    EXPECT_NE(man.find("\\-\\-" + name), std::string::npos) << "--" << name << " in kalderix.1";
    EXPECT_NE(readme.find("--" + name), std::string::npos) << "--" << name << " in README.md";
  }
  EXPECT_GE(options, 9);
}

// What a new user reads first agrees everywhere. Before: the usage lines left out --quiet and
// --force, the help said the database is "the first argument that is not an option" (several
// are taken), the man page's exit statuses left out the full screen's 2, and _rest and
// _realigned were nowhere described.
TEST(Options, HelpManPageAndReadmeAgreeOnWhatANewUserReads) {
  std::ostringstream help_out, usage_out;
  print_help(help_out);
  print_short_usage(usage_out);
  const std::string help = help_out.str();
  const std::string usage = usage_out.str();
  const auto flat = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      c = c == '\n' ? ' ' : c;
      if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    }
    return out;
  };
  const auto slurp = [&](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return flat(std::string(std::istreambuf_iterator<char>(f), {}));
  };
  std::string man = slurp(KX_SOURCE_DIR "/kalderix.1");
  for (size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
    man.erase(at, 1);  // roff's "\-" is the dash a reader sees
  const std::string readme = slurp(KX_SOURCE_DIR "/README.md");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(readme.empty());
  // Every option the help lists at the start of a line is in the usage lines.
  std::istringstream lines(help);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  --", 0) != 0) continue;
    const std::string name = line.substr(2, line.find_first_of(" ,", 2) - 2);
    ++listed;
    EXPECT_NE(usage.find(name == "--" ? "[--]" : name), std::string::npos) << name;
  }
  EXPECT_GE(listed, 20);
  for (const auto& [what, text] : {std::pair<const char*, std::string>{"help", flat(help)},
                                   {"man page", man},
                                   {"README", readme}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(text.find("first argument that is not an option"), std::string::npos);
    EXPECT_NE(text.find("_rest"), std::string::npos);
    EXPECT_NE(text.find("_realigned"), std::string::npos);
    EXPECT_NE(text.find("--dry-run"), std::string::npos);
  }
  EXPECT_NE(flat(help).find("2 it could not start"), std::string::npos) << help;
  EXPECT_NE(man.find("with 2 when it could not start"), std::string::npos);
  EXPECT_NE(readme.find("| 2 | it could not start"), std::string::npos);
}

TEST(Options, ArgvFormSkipsTheProgramName) {
  const char* argv[] = {"kalderix", "--batch", "--csv", "C:\\DATA\\CUST.DTF"};
  std::ostringstream err;
  const Options o = parse_options(4, argv, err);
  EXPECT_EQ(o.action, Action::kRun);
  EXPECT_TRUE(o.out.csv);
  EXPECT_EQ(o.database, "C:\\DATA\\CUST.DTF");
}

}  // namespace
}  // namespace kx

// A command pasted from the README or the man page into a shell does what the text says: a
// backslash in a kalderix example stands inside single quotes, or the shell would eat it
// ("-pOUT\" became "-pOUT ").
TEST(Options, BackslashesInTheExamplesAreQuotedForTheShell) {
  auto lines_of = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  };
  // Each backslash of `command` outside single quotes.
  auto unquoted = [](const std::string& command) {
    bool quoted = false;
    for (char c : command) {
      if (c == '\'') quoted = !quoted;
      if (c == '\\' && !quoted) return true;
    }
    return false;
  };
  std::vector<std::string> commands;
  for (const std::string& line : lines_of(KX_SOURCE_DIR "/README.md")) {
    const size_t at = line.find_first_not_of(' ');
    if (at >= 4 && at != std::string::npos && line.compare(at, 9, "kalderix ") == 0)
      commands.push_back(line.substr(at));
  }
  bool examples = false;
  for (const std::string& line : lines_of(KX_SOURCE_DIR "/kalderix.1")) {
    if (line.starts_with(".SH")) examples = line == ".SH EXAMPLES";
    if (!examples || line.starts_with(".")) continue;
    // In the page's source "\e" prints a backslash and "\-" a minus.
    std::string shown;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
        shown += '-';
        ++i;
      } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'e') {
        shown += '\\';
        ++i;
      } else {
        shown += line[i];
      }
    }
    commands.push_back(shown);
  }
  ASSERT_GT(commands.size(), 10u);  // both files were read
  for (const std::string& c : commands) EXPECT_FALSE(unquoted(c)) << c;
}
