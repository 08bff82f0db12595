// The real binary under the limits and the hostile surroundings a user's shell can hand it: a
// file size limit, few open files, little memory, symbolic links under output names, a folder
// removed during the scan, a database changed while it is read, names with escape sequences,
// and kills at any moment. Each run starts from bash with the limit set there, the
// signals at their defaults, as a user's shell starts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tests/sweep_support.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

constexpr char kUnfinished[] = ".UNFINISHED";

struct ShellRun {
  int status = -1;  // exit status; 128 + n when signal n ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// `setup` (ulimit ...) in bash, then kalderix with `args` in its place, in `dir`. Standard output
// and error go to files beside `dir`'s contents (in `io_dir`).
pid_t start_in_shell(const std::string& setup, const std::vector<std::string>& args,
                     const fs::path& dir, const fs::path& io_dir) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(126);
  const std::string out = (io_dir / "stdout").string(), err = (io_dir / "stderr").string();
  if (!freopen("/dev/null", "r", stdin) || !freopen(out.c_str(), "w", stdout) ||
      !freopen(err.c_str(), "w", stderr)) {
    _exit(126);
  }
  // What a shell hands its commands: every signal at its default.
  for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
  const std::string script = setup + "; exec \"$0\" \"$@\"";
  std::vector<const char*> argv = {"bash", "-c", script.c_str(), KX_BINARY};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  execv("/bin/bash", const_cast<char* const*>(argv.data()));
  _exit(127);
}

int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

ShellRun run_in_shell(const std::string& setup, const std::vector<std::string>& args,
                      const fs::path& dir) {
  TempDir io;
  ShellRun r;
  r.status = wait_status(start_in_shell(setup, args, dir, io.path));
  r.out = read_file(io.path / "stdout");
  r.err = read_file(io.path / "stderr");
  return r;
}

void write_db(const fs::path& p, const testdb::Bytes& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The number after "key": in a JSON text; -1 when missing.
long json_number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::stol(json.substr(at + key.size() + 3));
}

// The record count the JSON gives for the file whose path ends in `name`; -1 when not listed.
long json_file_records(const std::string& json, const std::string& name) {
  const size_t at = json.find("/" + name + "\",\"records\":");
  if (at == std::string::npos) return -1;
  return std::stol(json.substr(at + name.size() + 13));
}

long lines_in(const std::string& text) {
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// Every file in `dir` under an output name holds a prefix of its expected lines, cut at a line
// end; a working file (name + ".UNFINISHED") may end in a cut line. Returns the files seen.
std::vector<std::string> check_outputs(const fs::path& dir,
                                       std::map<std::string, std::string>& lines) {
  std::vector<std::string> seen;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    seen.push_back(name);
    const std::string got = read_file(e.path());
    const bool working = name.ends_with(kUnfinished);
    if (working) name.resize(name.size() - std::strlen(kUnfinished));
    if (!lines.count(name)) {
      ADD_FAILURE() << "unexpected file " << e.path();
      continue;
    }
    EXPECT_EQ(lines[name].compare(0, got.size(), got), 0) << e.path() << ": not what was found";
    if (!working) {
      EXPECT_TRUE(got.empty() || got.ends_with("\r\n")) << e.path() << ": a cut line";
    }
  }
  return seen;
}

// Eight-field records, every tenth of seven fields; `lines` gets each file's expected text.
testdb::Bytes address_records(int count, std::map<std::string, std::string>& lines) {
  testdb::DtfBuilder db(5);
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> f = {std::to_string(i),
                                  "1991.01.01",
                                  "LAST" + std::to_string(i),
                                  "FIRST",
                                  "STREET 12",
                                  "CITY OF SOMEWHERE",
                                  "ST",
                                  "12345"};
    if (i % 10 == 9) f.pop_back();
    db.put(testdb::record_chunk(100 + i, f));
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? ",\"" : "\"") + f[k] + "\"";
    lines[std::to_string(f.size()) + ".STR"] += line + "\r\n";
  }
  return db.bytes();
}

class LimitsBinary : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    fs::create_directory(tmp_.path / "out");
  }
  fs::path dir() const { return tmp_.path; }
  fs::path out() const { return tmp_.path / "out"; }

  TempDir tmp_;
};

// ulimit -f: the write past the limit fails like a write to a full disk: whole lines kept, the
// loss counted, the message, status 1; the process is not ended by SIGXFSZ.
TEST_F(LimitsBinary, FileSizeLimitIsAFullDiskInBatch) {
  std::map<std::string, std::string> lines;
  write_db(dir() / "BIG.DTF", address_records(4000, lines));
  constexpr long kLimit = 100 * 1024;  // ulimit -f counts 1024-byte blocks
  ASSERT_GT(lines["8.STR"].size(), static_cast<size_t>(kLimit));
  ASSERT_LT(lines["7.STR"].size(), static_cast<size_t>(kLimit));

  const ShellRun r =
      run_in_shell("ulimit -f 100", {"--batch", "--json", "--data", "BIG.DTF", "-pout/"}, dir());
  ASSERT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_NE(r.out.find("\"failure\":\"out/8.STR: File too large\""), std::string::npos) << r.out;
  EXPECT_GT(json_number(r.out, "lost_lines"), 0) << r.out;
  const std::string eight = read_file(out() / "8.STR");
  EXPECT_LE(eight.size(), static_cast<size_t>(kLimit));
  EXPECT_GT(eight.size(), 0u);
  check_outputs(out(), lines);
  EXPECT_FALSE(fs::exists(out() / "8.STR.UNFINISHED"));
  // The counts are what reached the disk.
  EXPECT_EQ(json_file_records(r.out, "8.STR"), lines_in(eight)) << r.out;
  EXPECT_EQ(json_file_records(r.out, "7.STR"), lines_in(read_file(out() / "7.STR"))) << r.out;
}

// A file the run makes and then cannot write a byte of is not left behind empty. Before: a full
// disk left 0-byte DESIGN.ASC, PROGRAM.ASC and 8.STR.
TEST_F(LimitsBinary, AFileThatCouldNotBeWrittenIsNotLeftEmpty) {
  // A short record, then one whose line alone is past a 1 KiB file size limit, and a form
  // design as long.
  testdb::DtfBuilder db(5);
  db.put(testdb::design_chunk(testdb::design_body(std::string(1500, 'D'))), 48);
  db.put(testdb::record_chunk(100, {"ANN", "1"}));
  db.put(testdb::record_chunk(101, {std::string(1500, 'L')}));
  write_db(dir() / "D.DTF", db.bytes());
  const ShellRun r = run_in_shell("ulimit -f 1", {"--batch", "--quiet", "D.DTF", "-pout/"}, dir());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("out/DESIGN.ASC: File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out/1.STR: File too large"), std::string::npos) << r.err;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(out())) left.insert(e.path().filename());
  EXPECT_EQ(left, std::set<std::string>{"2.STR"});
  EXPECT_EQ(read_file(out() / "2.STR"), "\"ANN\",\"1\"\r\n");
}

TEST_F(LimitsBinary, FileSizeLimitOnTheFullScreenShowsTheFailureAndRestoresTheTerminal) {
  std::map<std::string, std::string> lines;
  write_db(dir() / "BIG.DTF", address_records(4000, lines));
  std::string error;
  auto p = test::PtyProcess::spawn(
      {"/bin/bash", "-c", "ulimit -f 100; exec \"$0\" BIG.DTF -pout", KX_BINARY}, dir().string(),
      {}, error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", 20000)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("Unable to open export file", 30000)) << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("Extraction Complete!"));
  // Every key the boxes wait for, until the program ends.
  int status = -1;
  for (int i = 0; i < 10 && (status = p->wait_exit(1500)) == -1; ++i) p->send("\r");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(p->screen().alternate());
  EXPECT_TRUE(p->modes().canonical);
  EXPECT_TRUE(p->modes().echo);
  const std::string eight = read_file(out() / "8.STR");
  EXPECT_LE(eight.size(), 100u * 1024);
  check_outputs(out(), lines);
}

// With few open files allowed, -g (a file per generation and field count) still writes every
// record: the set of open files is sized from the limit, and running out closes one and retries.
TEST_F(LimitsBinary, FewOpenFilesStillWriteEveryFile) {
  testdb::DtfBuilder db(5);
  std::map<std::string, std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    const int gen = i % 12, fields = 1 + (i / 12) % 6;  // 72 files, used in turn
    std::vector<std::string> f(static_cast<size_t>(fields), "v" + std::to_string(i));
    db.put(testdb::record_chunk(100 + i, f, static_cast<int8_t>(gen)));
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? ",\"" : "\"") + f[k] + "\"";
    lines["G" + std::to_string(gen) + "F" + std::to_string(fields) + ".STR"] += line + "\r\n";
  }
  write_db(dir() / "GEN.DTF", db.bytes());
  for (const char* limit : {"20", "64"}) {
    SCOPED_TRACE(std::string("ulimit -n ") + limit);
    fs::remove_all(out());
    fs::create_directory(out());
    const ShellRun r = run_in_shell(std::string("ulimit -n ") + limit,
                                    {"--batch", "--data", "-g", "GEN.DTF", "-pout/"}, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Data records: 3000 in 72 files"), std::string::npos) << r.err;
    const std::vector<std::string> seen = check_outputs(out(), lines);
    EXPECT_EQ(seen.size(), 72u);
    for (const auto& [name, text] : lines) EXPECT_EQ(read_file(out() / name), text) << name;
  }
}

// A symbolic link under an output name is refused, never followed: the file it names keeps its
// bytes, a dangling one is not made, and the message says why.
TEST_F(LimitsBinary, SymbolicLinksUnderOutputNamesAreRefused) {
  struct Case {
    const char* link;      // the output name made a link
    const char* step;      // the option that runs the step writing it
    const char* expected;  // what standard error says
  };
  const Case cases[] = {
      {"8.STR", "--data", "Stopped: out/8.STR: "},
      {"DESIGN.ASC", "--design", "DESIGN.ASC: not written (out/DESIGN.ASC: "},
  };
  const testdb::Bytes db = test::good_database(5, 20, false, "");
  write_db(dir() / "DB.DTF", db);
  for (const Case& c : cases) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.link) + (dangling ? ", dangling" : ", to a file"));
      fs::remove_all(out());
      fs::create_directory(out());
      std::ofstream(dir() / "victim") << "precious\n";
      fs::remove(dir() / "nothing");
      fs::create_symlink(dangling ? "../nothing" : "../victim", out() / c.link);
      const ShellRun r = run_in_shell("true", {"--batch", c.step, "DB.DTF", "-pout/"}, dir());
      EXPECT_EQ(r.status, 1) << r.err;
      const size_t said = r.err.find(c.expected);
      ASSERT_NE(said, std::string::npos) << r.err;
      const std::string rest = r.err.substr(said, r.err.find('\n', said) - said);
      EXPECT_TRUE(rest.ends_with(std::string(c.link) + ": is a symbolic link") ||
                  rest.ends_with(std::string(c.link) + ": is a symbolic link)"))
          << rest;
      EXPECT_EQ(read_file(dir() / "victim"), "precious\n");
      EXPECT_FALSE(fs::exists(dir() / "nothing"));
      EXPECT_TRUE(fs::is_symlink(out() / c.link));
    }
  }
}

// The output folder removed, or one file unlinked, while the scan writes: the lines are nowhere,
// so the run is an output failure with the lines counted as lost, never a success.
TEST_F(LimitsBinary, OutputRemovedDuringTheScanIsAFailure) {
  std::map<std::string, std::string> lines;
  write_db(dir() / "SLOW.DTF", test::slow_scan_database(60000, &lines));
  for (bool whole_folder : {true, false}) {
    SCOPED_TRACE(whole_folder ? "folder removed" : "one file unlinked");
    fs::remove_all(out());
    fs::create_directory(out());
    TempDir io;
    const pid_t pid = start_in_shell("true", {"--batch", "--json", "--data", "SLOW.DTF", "-pout/"},
                                     dir(), io.path);
    // The first working file is there once the scan has written to it.
    const fs::path first = out() / ("1.STR" + std::string(kUnfinished));
    std::error_code ec;
    for (int i = 0; i < 4000 && fs::file_size(first, ec) == static_cast<uintmax_t>(-1); ++i) {
      usleep(2000);
    }
    ASSERT_TRUE(fs::exists(first));
    if (whole_folder) {
      fs::remove_all(out(), ec);
    } else {
      fs::remove(first, ec);
    }
    const int status = wait_status(pid);
    const std::string json = read_file(io.path / "stdout");
    if (json.find("\"records\":60000,") != std::string::npos) {
      GTEST_SKIP() << "the scan ended before the removal";
    }
    EXPECT_EQ(status, 1) << json;
    // Whichever file the run found gone, it is named under the directory as written.
    const size_t failure = json.find("\"failure\":\"out/");
    ASSERT_NE(failure, std::string::npos) << json;
    const std::string said = json.substr(failure, json.find("\",", failure) - failure);
    EXPECT_TRUE(said.ends_with(".STR: No such file or directory")) << said;
    EXPECT_GT(json_number(json, "lost_lines"), 0) << json;
    // What the summary counts is on disk.
    long on_disk = 0;
    if (fs::exists(out())) {
      for (const auto& e : fs::directory_iterator(out())) {
        if (!e.path().filename().string().ends_with(kUnfinished))
          on_disk += lines_in(read_file(e.path()));
      }
    }
    EXPECT_EQ(json_number(json, "records"), on_disk) << json;
  }
}

// SIGKILL cannot be caught: whatever moment it comes, no file under an output name holds a cut
// line. What the run had gathered is left under the working name.
TEST_F(LimitsBinary, KillAtAnyMomentLeavesNoCutLineUnderAnOutputName) {
  std::map<std::string, std::string> lines;
  write_db(dir() / "SLOW.DTF", test::slow_scan_database(40000, &lines));
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> delay_us(20000, 400000);
  int left_working = 0;
  for (int kill_no = 0; kill_no < 6; ++kill_no) {
    SCOPED_TRACE(kill_no);
    fs::remove_all(out());
    fs::create_directory(out());
    TempDir io;
    const pid_t pid =
        start_in_shell("true", {"--batch", "--data", "SLOW.DTF", "-pout/"}, dir(), io.path);
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(pid, SIGKILL);
    const int status = wait_status(pid);
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;
    for (const std::string& name : check_outputs(out(), lines))
      left_working += name.ends_with(kUnfinished) ? 1 : 0;
  }
  EXPECT_GT(left_working, 0) << "no kill came during the scan";
}

// Records spread over many -g files (generation by field count), each file taking its lines in
// runs of 50, so that files are opened, and their buffers grown, all through the scan.
testdb::Bytes many_files_database(int records, std::map<std::string, std::string>& lines) {
  testdb::DtfBuilder db(5);
  for (int i = 0; i < records; ++i) {
    const int file = (i / 50) % 120;
    const int gen = file % 20, fields = 1 + file / 20;
    std::vector<std::string> f(static_cast<size_t>(fields), "value " + std::to_string(i));
    db.put(testdb::record_chunk(100 + i, f, static_cast<int8_t>(gen)));
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? ",\"" : "\"") + f[k] + "\"";
    lines["G" + std::to_string(gen) + "F" + std::to_string(fields) + ".STR"] += line + "\r\n";
  }
  return db.bytes();
}

// With little memory (ulimit -v) the run may stop early, but never without its summary: what was
// gathered is written, the summary counts what is on disk, and the status is 1.
TEST_F(LimitsBinary, OutOfMemoryStillWritesTheGatheredLinesAndTheSummary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the address and thread sanitizers need terabytes of address space: no ulimit -v";
#endif
  std::map<std::string, std::string> lines;
  write_db(dir() / "MANY.DTF", many_files_database(24000, lines));
  int stopped_midway = 0;
  for (int kib = 6000; kib <= 14000; kib += 250) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    fs::remove_all(out());
    fs::create_directory(out());
    const ShellRun r =
        run_in_shell("ulimit -v " + std::to_string(kib),
                     {"--batch", "--json", "--data", "-g", "MANY.DTF", "-pout/"}, dir());
    // Too little for the loader to map the libraries or to set up the first thread: the
    // program never started.
    if (r.status == 127 &&
        (r.err.find("error while loading shared libraries") != std::string::npos ||
         r.err.find("cannot allocate TLS data structures for initial thread") != std::string::npos))
      continue;
    // Mapped, but too little left for the C++ runtime's first allocation (reading the command
    // line): it ends the program before a line of it ran, with nothing said and nothing written.
    if (r.status == 128 + SIGABRT && r.out.empty() && fs::is_empty(out()) &&
        r.err == "terminate called without an active exception\n")
      continue;
    ASSERT_NE(r.out.find("\"exit_status\":"), std::string::npos)
        << "no summary: " << r.status << "\n"
        << r.err;
    check_outputs(out(), lines);
    long on_disk = 0;
    for (const auto& e : fs::directory_iterator(out())) on_disk += lines_in(read_file(e.path()));
    EXPECT_EQ(json_number(r.out, "records"), on_disk) << r.out;
    if (r.out.find("\"failure\":\"not enough memory for the working buffers") !=
        std::string::npos) {
      // Started, but the buffers did not fit: nothing ran, nothing was written.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(on_disk, 0);
    } else if (r.out.find("\"failure\":\"out of memory") != std::string::npos) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(json_number(r.out, "exit_status"), 1);
      if (on_disk > 0) ++stopped_midway;
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(on_disk, 24000);
    }
  }
  EXPECT_GT(stopped_midway, 0) << "no limit stopped the scan after it had written lines";
}

// A database cut short, or rewritten in place, while it is read: the batch summary, its JSON and
// the full screen's last text say so.
TEST_F(LimitsBinary, DatabaseChangedDuringTheScanIsReported) {
  write_db(dir() / "SLOW.DTF", test::slow_scan_database(20000));
  const auto first_output_then = [&](const std::function<void()>& change) {
    const fs::path first = out() / ("1.STR" + std::string(kUnfinished));
    std::error_code ec;
    for (int i = 0; i < 4000 && !fs::exists(first, ec); ++i) usleep(2000);
    change();
  };
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {{"cut short", [](const fs::path& p) { fs::resize_file(p, 1 << 20); }},
                            {"touched", [](const fs::path& p) {
                               fs::last_write_time(p,
                                                   fs::last_write_time(p) - std::chrono::hours(24));
                             }}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    write_db(dir() / "SLOW.DTF", test::slow_scan_database(20000));
    fs::remove_all(out());
    fs::create_directory(out());
    TempDir io;
    const pid_t pid = start_in_shell("true", {"--batch", "--json", "--data", "SLOW.DTF", "-pout/"},
                                     dir(), io.path);
    first_output_then([&] { c.apply(dir() / "SLOW.DTF"); });
    EXPECT_EQ(wait_status(pid), 0);
    const std::string json = read_file(io.path / "stdout");
    if (json.find("\"records\":20000,") != std::string::npos && std::string(c.name) != "touched") {
      GTEST_SKIP() << "the scan ended before the change";
    }
    EXPECT_NE(json.find("\"source_changed\":true"), std::string::npos) << json;
  }
  // The text summary and the full screen's last text, for a cut.
  write_db(dir() / "SLOW.DTF", test::slow_scan_database(20000));
  fs::remove_all(out());
  fs::create_directory(out());
  TempDir io;
  const pid_t pid =
      start_in_shell("true", {"--batch", "--data", "SLOW.DTF", "-pout/"}, dir(), io.path);
  first_output_then([&] { fs::resize_file(dir() / "SLOW.DTF", 1 << 20); });
  EXPECT_EQ(wait_status(pid), 0);
  const std::string err = read_file(io.path / "stderr");
  EXPECT_NE(err.find("The database file changed while it was read"), std::string::npos) << err;

  write_db(dir() / "SLOW.DTF", test::slow_scan_database(20000));
  fs::remove_all(out());
  fs::create_directory(out());
  std::string error;
  auto p = test::PtyProcess::spawn({KX_BINARY}, dir().string(), {}, error);
  ASSERT_TRUE(p) << error;
  const std::pair<const char*, const char*> steps[] = {{"THIS IS BETA SOFTWARE!", "\r"},
                                                       {"KALDERIX MAIN MENU", "D"},
                                                       {"File name:", "SLOW.DTF\r"},
                                                       {"Destination directory:", "out\r"}};
  for (const auto& [wait, keys] : steps) {
    ASSERT_TRUE(p->wait_for_text(wait, 20000)) << p->screen().dump();
    p->send(keys);
  }
  ASSERT_TRUE(p->wait_for_text("PERCENTAGE OF FILE SCANNED", 20000)) << p->screen().dump();
  fs::resize_file(dir() / "SLOW.DTF", 1 << 20);
  EXPECT_EQ(p->wait_exit(60000), 0);
  const std::string& shown = p->output();
  const size_t left = shown.rfind("\x1B[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(shown.find("kalderix: the database file changed while it was read", left),
            std::string::npos)
      << shown.substr(left);
}

// A database whose name holds escape sequences: the summary shows them as \xHH on a terminal and
// in a log, so the name cannot retitle the terminal or set its colours.
TEST_F(LimitsBinary, ControlBytesInNamesAreShownEscaped) {
  const std::string name =
      "A\x1B]2;PWNED\x07"
      "B\x1B[31m.DTF";
  write_db(dir() / name, test::good_database(5, 3, false, ""));
  const std::string escaped = "A\\x1B]2;PWNED\\x07B\\x1B[31m.DTF";
  const ShellRun r = run_in_shell("true", {"--batch", "--data", name, "-pout/"}, dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kalderix: " + escaped), std::string::npos) << r.err;

  std::string error;
  // The first run's files are there: --force replaces them.
  auto p = test::PtyProcess::spawn({KX_BINARY, "--batch", "--force", "--data", name, "-pout/"},
                                   dir().string(), {}, error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->wait_exit(20000), 0);
  EXPECT_EQ(p->output().find("]2;PWNED"), p->output().find("x1B]2;PWNED") + 3) << p->output();
  EXPECT_EQ(p->output().find('\x07'), std::string::npos);
  EXPECT_NE(p->output().find(escaped), std::string::npos) << p->output();
}

// A lost output and a refused design lock in one run: the lost output decides, status 1. The
// refusal alone (no data step) ends with 3. The lock password comes from standard input, which
// is empty here: no answer is a wrong answer.
TEST_F(LimitsBinary, LostOutputCountsMoreThanARefusedLock) {
  write_db(dir() / "LOCKED.DTF", test::good_database(5, 10, false, "secret"));
  fs::create_symlink("../elsewhere", out() / "8.STR");
  const ShellRun refused =
      run_in_shell("true", {"--batch", "--programming", "LOCKED.DTF", "-pout/"}, dir());
  EXPECT_EQ(refused.status, 3) << refused.err;
  const ShellRun both = run_in_shell("true", {"--batch", "LOCKED.DTF", "-pout/"}, dir());
  EXPECT_NE(both.err.find("the design lock password was refused"), std::string::npos) << both.err;
  EXPECT_NE(both.err.find(": is a symbolic link"), std::string::npos) << both.err;
  EXPECT_EQ(both.status, 1) << both.err;
}

}  // namespace
}  // namespace kx
