// The real kalderix binary in batch mode: exit statuses, answers piped to standard input, Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/batch_support.h"
#include "tests/child_wait.h"
#include "tests/foreign_files.h"
#include "tests/host_temp.h"
#include "tests/sweep_support.h"
#include "tests/test_bytes.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A started kalderix: standard input and standard error are pipes, standard output a file.
struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of the child's standard input
  int err = -1;  // read end of the child's standard error
  std::string out_path;
};

Child start(const std::vector<std::string>& args, const std::string& dir) {
  Child c;
  c.out_path = dir + "/stdout.txt";
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);  // relative names are taken from there
    dup2(in[0], 0);
    dup2(err[1], 2);
    const int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(in[1]);
    close(err[0]);
    signal(SIGINT, SIG_DFL);
    std::vector<char*> argv = {const_cast<char*>(KX_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KX_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  c.in = in[1];
  c.err = err[0];
  return c;
}

// Reads standard error until it holds `text` (or ends); returns what was read.
std::string read_err_until(Child& c, const std::string& text, std::string sofar = "") {
  char buf[512];
  while (sofar.find(text) == std::string::npos) {
    const ssize_t n = read(c.err, buf, sizeof buf);
    if (n <= 0) break;
    sofar.append(buf, static_cast<size_t>(n));
  }
  return sofar;
}

struct Ended {
  int status = -1;  // the exit status, 128 + the signal when killed
  std::string err;
  std::string out;
};

Ended finish(Child& c, const std::string& input, std::string err_so_far = "") {
  Ended e;
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t n = write(c.in, input.data(), input.size());
  }
  close(c.in);
  e.err = read_err_until(c, std::string(1, '\0'), std::move(err_so_far));  // to the end
  close(c.err);
  int st = 0;
  waitpid(c.pid, &st, 0);
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::ifstream f(c.out_path, std::ios::binary);
  e.out.assign(std::istreambuf_iterator<char>(f), {});
  return e;
}

Ended run(const std::vector<std::string>& args, const std::string& dir, const std::string& input) {
  Child c = start(args, dir);
  return finish(c, input);
}

class BatchBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path.empty());
    dir_ = temp_.path.string();
    fs::create_directory(dir_ + "/out");
  }

  std::string db(const test::PlantedDb& p) {
    const std::string path = dir_ + "/CUST.DTF";
    EXPECT_TRUE(test::batch_db(p).write(path));
    return path;
  }
  std::string out_file(const std::string& name) const {
    std::ifstream f(dir_ + "/out/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool has(const std::string& name) const { return fs::exists(dir_ + "/out/" + name); }

  test::TempDir temp_;
  std::string dir_;
};

// An output that cannot be written is named as the user wrote its directory, joined with '/',
// with the system's reason: as an error line, in the text summary and in the JSON. Before, the
// name was an upper-cased DOS form of the host path ("OUT/\\8.STR") and the reason was missing.
TEST_F(BatchBinary, OutputFailuresNameThePathAsWrittenAndTheReason) {
  db({.other_skips = false});
  struct Case {
    const char* what;
    const char* step;     // the option running the step that writes `name`
    const char* p;        // the -p argument, relative to the run's directory
    const char* name;     // the output file made to fail
    const char* plant;    // what is put under that name: "dir", "link", "full" or nothing
    const char* message;  // the error line, after "kalderix: "
  };
  const Case cases[] = {
      {"backslash typed", "--programming", "out\\", "PROGRAM.ASC", "dir",
       "out/PROGRAM.ASC: Is a directory"},
      {"a directory under the name", "--data", "out", "2.STR", "dir", "out/2.STR: Is a directory"},
      {"a directory under the design's name", "--design", "./out", "DESIGN.ASC", "dir",
       "./out/DESIGN.ASC: Is a directory"},
      {"a symbolic link", "--programming", "out", "PROGRAM.ASC", "link",
       "out/PROGRAM.ASC: is a symbolic link"},
      {"a full disk", "--data", "out", "2.STR", "full", "out/2.STR: No space left on device"},
      {"a full disk for the design", "--design", "out", "DESIGN.ASC", "full",
       "out/DESIGN.ASC: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ + "/out");
    fs::create_directory(dir_ + "/out");
    const std::string at = dir_ + "/out/" + c.name;
    const std::string plant = c.plant;
    if (plant == "dir") fs::create_directory(at);
    if (plant == "link") fs::create_symlink("../elsewhere", at);
    if (plant == "full" && ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
      continue;  // making the full device needs privileges this run has not got
    }
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"--batch", c.step, "CUST.DTF", "-p", c.p};
      if (json) args.push_back("--json");
      const Ended e = run(args, dir_, "");
      EXPECT_EQ(e.status, 1) << e.err << e.out;
      if (json) {
        EXPECT_NE(e.out.find(std::string("\"") + c.message + "\""), std::string::npos) << e.out;
      } else {
        EXPECT_NE(("\n" + e.err).find(std::string("\nkalderix: ") + c.message + "\n"),
                  std::string::npos)
            << e.err;
        EXPECT_NE(
            e.err.find(std::string(c.message) + (std::string(c.step) == "--data" ? "\n" : ")\n")),
            std::string::npos)
            << e.err;
      }
    }
  }
}

// Batch takes paths of any length the host takes: a database file whose directory is longer
// than 65 characters, a -p directory longer than 79, both at once. Before, each was refused with
// exit status 2 as too long for the path texts of the full screen.
TEST_F(BatchBinary, LongPathsAreTakenWhole) {
  const std::string deep = dir_ + "/" + std::string(70, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(deep);
  ASSERT_TRUE(test::batch_db({.other_skips = false}).write(deep + "/CUST.DTF"));
  const std::string far = dir_ + "/out/" + std::string(90, 'o');
  fs::create_directory(far);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string written;  // where 2.STR must be
  };
  const Case cases[] = {
      {"the database's directory", {"--batch", deep + "/CUST.DTF"}, deep},
      {"the -p directory", {"--batch", "CUST.DTF", "-p", far}, far},
      {"both", {"--batch", deep + "/CUST.DTF", "-p" + far + "/"}, far},
  };
  db({.other_skips = false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(c.written + "/2.STR");
    std::vector<std::string> args = c.args;
    args.push_back("--force");  // the case before wrote into the same folder
    const Ended e = run(args, dir_, "");
    EXPECT_EQ(e.status, 0) << e.err;
    std::ifstream f(c.written + "/2.STR", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}),
              "\"Ann\",\"Main St\"\r\n\"Cy\",\"Elm St\"\r\n");
    EXPECT_TRUE(fs::exists(c.written + "/DESIGN.ASC")) << e.err;
    EXPECT_TRUE(fs::exists(c.written + "/PROGRAM.ASC")) << e.err;
    EXPECT_NE(e.err.find(c.written + "/2.STR\n"), std::string::npos) << e.err;
  }
}

TEST_F(BatchBinary, ExitStatuses) {
  const std::string plain = db({.other_skips = false});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_has;
  };
  const std::string p = "-p" + dir_ + "/out";
  const Case cases[] = {
      {"all steps", {"--batch", plain, p}, 0, "\nCandidate blocks skipped: 0\n"},
      // Before: "No such file or directory" for each output, then a summary of zeros.
      {"output directory under a file",
       {"--batch", "--data", plain, "-p" + dir_ + "/CUST.DTF/sub"},
       1,
       "kalderix: " + dir_ + "/CUST.DTF/sub: Not a directory\n"},
      // Before: "cannot open the database file", then a summary of zeros.
      {"database missing",
       {"--batch", dir_ + "/NONE.DTF", p},
       2,
       "kalderix: " + dir_ + "/NONE.DTF: No such file or directory\n"},
      {"database is a directory", {"--batch", dir_, p}, 2, dir_ + ": Is a directory\n"},
      {"database empty", {"--batch", dir_ + "/EMPTY.DTF", p}, 2, "EMPTY.DTF: is empty\n"},
      {"database too short",
       {"--batch", dir_ + "/SHORT.DTF", p},
       2,
       "SHORT.DTF: is too short to hold a database header (100 bytes)\n"},
      {"unknown long option", {"--batch", "--bogus", plain}, 2, "unknown option --bogus"},
      {"no database", {"--batch", "--data"}, 2, "--batch needs a database file"},
      {"--data without --batch", {"--data", plain}, 2, "needs --batch"},
  };
  { std::ofstream(dir_ + "/EMPTY.DTF"); }
  { std::ofstream(dir_ + "/SHORT.DTF") << std::string(100, 'x'); }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended e = run(c.args, dir_, "");
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_NE(e.err.find(c.err_has), std::string::npos) << e.err;
    if (c.status == 2) {
      EXPECT_EQ(e.err.find("Candidate blocks"), std::string::npos) << e.err;
    }
    // Before: every run began with the classic "THIS IS BETA SOFTWARE! PLEASE DO NOT ..." line.
    EXPECT_EQ(e.err.find("BETA"), std::string::npos) << e.err;
  }
  EXPECT_EQ(out_file("2.STR"), "\"Ann\",\"Main St\"\r\n\"Cy\",\"Elm St\"\r\n");
  EXPECT_EQ(out_file("PROGRAM.ASC"), "IF Name= \"X\"\r\n");
}

// A file that is no database, or one cut inside its header, is named for what it is with
// status 2, as one that cannot be opened. Before: "Stopped: access refused: not a valid user
// id/password" with status 3, or the cut database asked for its design lock password.
TEST_F(BatchBinary, AFileThatIsNoDatabaseIsNamedForWhatItIs) {
  for (const test::ForeignFile& f : test::foreign_files()) {
    SCOPED_TRACE(f.what);
    const std::string path = dir_ + "/" + f.name;
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(f.bytes.data()),
                static_cast<std::streamsize>(f.bytes.size()));
    }
    const Ended e = run({"--batch", f.name, "-pout"}, dir_, "ANN\nsecret\nlock\n");
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_EQ(e.err, std::string("kalderix: ") + f.name + ": " + f.why + "\n");
    const Ended j = run({"--batch", "--json", f.name, "-pout"}, dir_, "");
    EXPECT_EQ(j.status, 2) << j.err;
    EXPECT_NE(j.out.find(std::string("\"failure\":\"") + f.name + ": " + f.why + "\""),
              std::string::npos)
        << j.out;
    EXPECT_TRUE(fs::is_empty(dir_ + "/out")) << "nothing written";
  }
}

// The SQLite file is renamed into place at the end: named as the database, by its own name or a
// hard link, it would have replaced the file being salvaged. Before: status 1 and CUST.DTF gone.
// Now the plan refuses both before anything is written, --force or not: the one as the
// database, the other as a file that is no salvage database.
TEST_F(BatchBinary, SqliteFileNamedAsTheDatabaseIsRefusedAndTheDatabaseKept) {
  const std::string path = db({.other_skips = false});
  const std::string before = test::read_file(path);
  fs::create_hard_link(path, dir_ + "/LINK.DTF");
  const std::pair<std::string, std::string> cases[] = {
      {path, ": is a database file of this run"},
      {dir_ + "/LINK.DTF", ": is not the SQLite database (--sqlite) of a salvage"}};
  for (const auto& [target, says] : cases) {
    SCOPED_TRACE(target);
    fs::remove_all(dir_ + "/out");  // the outputs of the case before
    fs::create_directory(dir_ + "/out");
    const Ended e =
        run({"--batch", "--force", "--sqlite", target, path, "-p" + dir_ + "/out"}, dir_, "");
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_NE(e.err.find(target + says), std::string::npos) << e.err;
    EXPECT_TRUE(fs::is_empty(dir_ + "/out"));
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(test::read_file(dir_ + "/LINK.DTF"), before);
  }
}

TEST_F(BatchBinary, HelpAndVersionAnywhereExitZeroOnStandardOutput) {
  // Before: "-h" opened the full-screen menu.
  const std::vector<std::vector<std::string>> lines = {{"--help"},
                                                       {"--batch", "--bogus", "--help"},
                                                       {"x.dtf", "-g", "--help", "--csv"},
                                                       {"-h"},
                                                       {"--batch", "-h", "x.dtf"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args.back());
    const Ended e = run(args, dir_, "");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out.rfind("usage: kalderix", 0), 0u) << e.out;
    EXPECT_EQ(e.err, "");
  }
  const Ended v = run({"--csv", "--version"}, dir_, "");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("kalderix ", 0), 0u) << v.out;
  // The classic screen's own version text is explained beside the program's.
  EXPECT_NE(v.out.find("\"Beta\nVersion 2.00\""), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("is the version of this program"), std::string::npos) << v.out;
  // After "--" a "-h" is a file name: batch looks for it.
  const Ended named = run({"--batch", "--", "-h"}, dir_, "");
  EXPECT_EQ(named.status, 2) << named.err;
  EXPECT_NE(named.err.find("kalderix: -h: No such file or directory"), std::string::npos)
      << named.err;
}

TEST_F(BatchBinary, AnswersComeFromAPipeOnStandardInput) {
  const std::string locked = db({.access = true, .lock = true, .other_skips = false});
  const std::string p = "-p" + dir_ + "/out";
  struct Case {
    std::string input;
    int status;
    bool program;
    bool data;
  };
  const Case cases[] = {
      {"ann\npw\nlock\n", 0, true, true},
      {"ANN\r\npw\r\nlock", 0, true, true},  // CR LF lines and a last line without its end
      {"ann\npw\nLOCKX\n", 3, false, true},
      {"ann\npx\n", 3, false, false},
      {"", 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::hex(c.input));
    fs::remove_all(dir_ + "/out");
    fs::create_directory(dir_ + "/out");
    const Ended e = run({"--batch", "--json", locked, p}, dir_, c.input);
    EXPECT_EQ(e.status, c.status) << e.err;
    EXPECT_EQ(has("PROGRAM.ASC"), c.program);
    EXPECT_EQ(has("2.STR"), c.data);
    // Nobody reads prompts from a pipe: none is printed (before, "User Id: " and the rest
    // were), and nothing typed is ever echoed.
    for (const char* prompt : {"User Id:", "Password:", "Design lock password:"}) {
      EXPECT_EQ(e.err.find(prompt), std::string::npos) << prompt << " in " << e.err;
    }
    for (const char* secret : {"pw", ": lock", ": LOCK", "LOCKX"}) {
      EXPECT_EQ(e.err.find(secret), std::string::npos) << secret << " in " << e.err;
    }
    const std::string code = "\"exit_status\":" + std::to_string(c.status) + ",";
    EXPECT_NE(e.out.find(code), std::string::npos) << e.out;
  }
}

TEST_F(BatchBinary, JsonNamesTheHostFilesAndParses) {
  const std::string plain = db({.implausible = 1});
  const Ended e = run({"--batch", "--json", "--csv", plain, "-p" + dir_ + "/out"}, dir_, "");
  ASSERT_EQ(e.status, 0) << e.err;
  const std::string got = test::python(R"(
import json, sys
j = json.load(open(sys.argv[1]))
print([(f['file'].rsplit('/', 1)[1].upper(), f['records']) for f in j['data']['files']],
      j['data']['skipped']['total'], j['design']['file'].startswith('/'))
)",
                                       dir_ + "/stdout.txt");
  EXPECT_EQ(got, "[('2.CSV', 2), ('1.CSV', 1)] 5 True\n") << e.out;
}

TEST_F(BatchBinary, CtrlCAtAPromptCancelsWithStatus130) {
  const std::string locked = db({.access = true});
  Child c = start({"--batch", locked, "-p" + dir_ + "/out"}, dir_);
  // No prompt is printed to a pipe: once the child sleeps it waits in its read; the signal is
  // pending before the pipe is closed, so the read never returns a line.
  ASSERT_TRUE(test::wait_until_reading(c.pid, c.in));
  kill(c.pid, SIGINT);
  const Ended e = finish(c, "");
  EXPECT_EQ(e.status, 130) << e.err;
  EXPECT_NE(e.err.find(": CANCELLED with Ctrl-C\n"), std::string::npos) << e.err;
  EXPECT_FALSE(has("2.STR"));
  EXPECT_FALSE(has("DESIGN.ASC"));
}

// The JSON's exit status is the one the shell sees: 130 for Ctrl-C, 128 plus the signal's number
// for SIGTERM and SIGHUP, which end the process by the signal once the summary is out.
TEST_F(BatchBinary, TheJsonExitStatusIsTheProcesssOwn) {
  const std::string locked = db({.access = true});
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child c = start({"--batch", "--json", locked, "-p" + dir_ + "/out"}, dir_);
    ASSERT_TRUE(test::wait_until_reading(c.pid, c.in));
    kill(c.pid, sig);
    const Ended e = finish(c, "");
    const int want = sig == SIGINT ? 130 : 128 + sig;
    EXPECT_EQ(e.status, want) << e.err;
    EXPECT_NE(e.out.find("\"exit_status\":" + std::to_string(want) + ","), std::string::npos)
        << e.out;
  }
}

// SIGTERM in the middle of the scan: every gathered line is written and the summary says the
// run was stopped; then the process ends by the signal.
TEST_F(BatchBinary, SigtermMidScanWritesWholeLinesAndTheSummaryThenEndsByIt) {
  std::map<std::string, std::string> lines;
  {
    const testdb::Bytes db = test::slow_scan_database(80000, &lines);
    std::ofstream(dir_ + "/SLOW.DTF", std::ios::binary)
        .write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  }
  Child c = start({"--batch", "--data", dir_ + "/SLOW.DTF", "-p" + dir_ + "/out"}, dir_);
  // The first lines reach their files at the first percentage change: the scan is under way.
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    std::error_code ec;  // files are renamed and replaced while we look
    for (const auto& e : fs::directory_iterator(dir_ + "/out", ec)) {
      const auto size = fs::file_size(e.path(), ec);
      started |= !ec && size > 0 && size != static_cast<std::uintmax_t>(-1);
    }
    if (!started) usleep(5000);
  }
  ASSERT_TRUE(started);
  kill(c.pid, SIGTERM);
  const Ended e = finish(c, "");
  EXPECT_EQ(e.status, 128 + SIGTERM) << e.err;
  EXPECT_NE(e.err.find(": CANCELLED with SIGTERM\n"), std::string::npos) << e.err;
  int files = 0;
  for (const auto& f : fs::directory_iterator(dir_ + "/out")) {
    const std::string name = f.path().filename().string();
    std::ifstream in(f.path(), std::ios::binary);
    const std::string got(std::istreambuf_iterator<char>(in), {});
    // SIGTERM is a way out the program controls: every file has its final name.
    ASSERT_TRUE(lines.count(name)) << name;
    const std::string& all = lines[name];
    EXPECT_EQ(all.compare(0, got.size(), got), 0) << name << ": not what the scan found";
    EXPECT_TRUE(got.empty() || got.substr(got.size() - 2) == "\r\n") << name << ": a cut line";
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kx
