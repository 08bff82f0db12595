// Passwords and answers at the batch prompts through the real binary, the ways a user's terminal
// and shell treat them: a core file written while one is typed (Ctrl-\ with `ulimit -c
// unlimited`), Ctrl-Z and fg in the middle of a password, SIGTERM and SIGHUP while the prompt
// waits, and an answer line without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "tests/child_wait.h"
#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tests/sweep_support.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int kWait = 20000;

// Files named core or core.PID in `dir`: what the kernel writes there with this machine's
// core pattern.
std::vector<std::string> cores_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "core" || name.starts_with("core.")) out.push_back(name);
  }
  return out;
}

// Runs `argv` in `dir` with no core size limit and SIGQUIT at its default, as a user's shell
// after `ulimit -c unlimited`; standard input is the returned pipe's write end, standard error
// goes to the read end.
struct Started {
  pid_t pid = -1;
  int in = -1;
  int err = -1;
};
Started start_with_cores(const std::vector<std::string>& argv, const fs::path& dir) {
  int in[2], err[2];
  Started s;
  if (pipe(in) != 0 || pipe(err) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    close(in[1]);
    close(err[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    signal(SIGQUIT, SIG_DFL);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  s.in = in[1];
  s.err = err[0];
  return s;
}

// Whether this machine writes a core file into the working directory of a process that dumps
// one; without that nothing here can be seen.
bool machine_writes_cores(const fs::path& dir) {
  Started s = start_with_cores({"/bin/sleep", "10"}, dir);
  usleep(100000);
  kill(s.pid, SIGQUIT);
  int status = 0;
  waitpid(s.pid, &status, 0);
  close(s.in);
  close(s.err);
  const bool wrote = WIFSIGNALED(status) && WCOREDUMP(status) && !cores_in(dir).empty();
  for (const std::string& c : cores_in(dir)) fs::remove(dir / c);
  return wrote;
}

std::string read_until(int fd, const std::string& text) {
  std::string got;
  char buf[256];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class SecretsBinary : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    const test::Bytes db = test::good_database(5, 10, true, "");
    std::ofstream(tmp_.path / "DB.DTF", std::ios::binary)
        .write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
    if (!machine_writes_cores(tmp_.path)) GTEST_SKIP() << "this machine writes no core files";
  }
  TempDir tmp_;
};

// SIGQUIT while the password is typed at the batch prompt: the process ends by it, without a
// core.
TEST_F(SecretsBinary, NoCoreWhileTheBatchPromptHoldsAPassword) {
  Started s = start_with_cores({KX_BINARY, "--batch", "DB.DTF", "-p."}, tmp_.path);
  ASSERT_GT(s.pid, 0);
  const std::string user = "ANN\n";
  ASSERT_EQ(write(s.in, user.data(), user.size()), static_cast<ssize_t>(user.size()));
  // The user id taken, the child waits for the password (no prompt is printed to a pipe).
  ASSERT_TRUE(test::wait_until_reading(s.pid, s.in));
  kill(s.pid, SIGQUIT);
  int status = 0;
  ASSERT_EQ(waitpid(s.pid, &status, 0), s.pid);
  close(s.in);
  close(s.err);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(cores_in(tmp_.path).empty());
}

// Ctrl-\ at the log-in box, half the password typed: the terminal back, no core.
TEST_F(SecretsBinary, NoCoreFromCtrlBackslashAtTheLogInBox) {
  std::string error;
  auto p = test::PtyProcess::spawn(
      {"/bin/bash", "-c", "ulimit -c unlimited; exec \"$0\" DB.DTF", KX_BINARY}, tmp_.path.string(),
      {}, error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("User Id:", kWait)) << p->screen().dump();
  p->send("ANN\r");
  ASSERT_TRUE(p->wait_for_text("Password:", kWait)) << p->screen().dump();
  p->send("secr");
  p->send("\x1C");
  EXPECT_EQ(p->wait_exit(kWait), 128 + SIGQUIT);
  EXPECT_TRUE(p->modes().canonical);
  EXPECT_TRUE(p->modes().echo);
  EXPECT_TRUE(cores_in(tmp_.path).empty());
}

// The batch prompts of a database with an access list (ann / pw), on a terminal and on a pipe.
class BatchPrompt : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    const test::Bytes db = test::good_database(5, 10, true, "");
    std::ofstream(tmp_.path / "DB.DTF", std::ios::binary)
        .write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  }
  std::unique_ptr<test::PtyProcess> on_terminal() {
    std::string error;
    auto p = test::PtyProcess::spawn({KX_BINARY, "--batch", "DB.DTF", "-p."}, tmp_.path.string(),
                                     {}, error);
    EXPECT_TRUE(p) << error;
    return p;
  }
  TempDir tmp_;
};

// Ctrl-Z in the middle of the password, then fg: echo is on while stopped and off again once
// continued, the user is told that the part typed before was dropped, and the password typed
// again is taken: nothing of it reaches the screen.
TEST_F(BatchPrompt, CtrlZAndFgKeepThePasswordHidden) {
  auto p = on_terminal();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->wait_for_text("User Id:", kWait)) << p->output();
  p->send("ann\r");
  ASSERT_TRUE(p->wait_for_text("Password:", kWait)) << p->output();
  p->send("p");
  p->send("\x1A");
  ASSERT_TRUE(p->wait_stopped(kWait)) << p->output();
  EXPECT_TRUE(p->modes().echo) << "the user's terminal while the program is stopped";
  p->send_signal(SIGCONT);
  ASSERT_TRUE(p->wait_for_text("type it again", kWait)) << p->output();
  ASSERT_TRUE(p->wait_for([](const test::VtGrid&) { return true; }, 100));
  EXPECT_FALSE(p->modes().echo) << "echo off again before the rest is typed";
  const size_t resumed = p->output().size();
  p->send("pw\r");
  EXPECT_EQ(p->wait_exit(kWait), 0) << p->output();
  const std::string after = p->output().substr(resumed);
  EXPECT_EQ(after.find("pw"), std::string::npos) << after;
  EXPECT_NE(after.find("Data records: 10 in 3 files"), std::string::npos) << after;
  EXPECT_TRUE(p->modes().echo);
}

// SIGTERM and SIGHUP at "Password:" end the prompt at once, with no key pressed: the summary
// names the signal, echo is back on, and the process ends by the signal.
TEST_F(BatchPrompt, TerminatingSignalsEndThePromptAtOnce) {
  for (int sig : {SIGTERM, SIGHUP}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    {
      SCOPED_TRACE("on a terminal");
      auto p = on_terminal();
      ASSERT_TRUE(p);
      ASSERT_TRUE(p->wait_for_text("User Id:", kWait)) << p->output();
      p->send("ann\r");
      ASSERT_TRUE(p->wait_for_text("Password:", kWait)) << p->output();
      p->send_signal(sig);
      EXPECT_EQ(p->wait_exit(kWait), 128 + sig) << p->output();
      EXPECT_NE(p->output().find(": CANCELLED with " + name), std::string::npos) << p->output();
      EXPECT_TRUE(p->modes().echo);
    }
    {
      SCOPED_TRACE("answers from a pipe");
      Started s = start_with_cores({KX_BINARY, "--batch", "DB.DTF", "-p."}, tmp_.path);
      ASSERT_TRUE(test::wait_until_reading(s.pid, s.in));
      kill(s.pid, sig);
      const std::string rest = read_until(s.err, "\x01");  // everything up to the end
      int status = 0;
      ASSERT_EQ(waitpid(s.pid, &status, 0), s.pid);
      close(s.in);
      close(s.err);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_NE(rest.find(": CANCELLED with " + name), std::string::npos) << rest;
    }
  }
}

// Any other signal that ends the process while echo is off at "Password:": echo comes back first,
// then the process ends by the signal.
TEST_F(BatchPrompt, OtherEndingSignalsGiveEchoBackFirst) {
  for (int sig : {SIGUSR1, SIGALRM, SIGXCPU, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    auto p = on_terminal();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->wait_for_text("User Id:", kWait)) << p->output();
    p->send("ann\r");
    ASSERT_TRUE(p->wait_for_text("Password:", kWait)) << p->output();
    ASSERT_TRUE(p->wait_for([](const test::VtGrid&) { return true; }, 100));
    EXPECT_FALSE(p->modes().echo);
    p->send_signal(sig);
    EXPECT_EQ(p->wait_exit(kWait), 128 + sig) << p->output();
    EXPECT_TRUE(p->modes().echo);
    EXPECT_TRUE(p->modes().canonical);
  }
}

// An answer line far longer than any answer, without a line end for a long while: it is read in
// blocks and cut, so memory stays small, and the next line is the next answer.
TEST_F(BatchPrompt, AnAnswerLineWithoutBoundIsCutAndTheNextLineIsTheNextAnswer) {
  Started s = start_with_cores({KX_BINARY, "--batch", "DB.DTF", "-p."}, tmp_.path);
  ASSERT_GT(s.pid, 0);
  constexpr size_t kLong = 256u << 20;  // 256 MiB of user id
  const std::string chunk(1 << 20, 'a');
  bool sent = true;
  for (size_t done = 0; done < kLong && sent; done += chunk.size()) {
    sent = write(s.in, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
  }
  ASSERT_TRUE(sent);
  const std::string tail = "\npw\n";
  ASSERT_EQ(write(s.in, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  close(s.in);
  const std::string err = read_until(s.err, "\x01");
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(s.pid, &status, 0, &usage), s.pid);
  close(s.err);
  ASSERT_TRUE(WIFEXITED(status));
  // Refused (the user id is no user's); the answers were read without a prompt.
  EXPECT_EQ(WEXITSTATUS(status), 3) << err;
  EXPECT_EQ(err.find("User Id:"), std::string::npos) << err;
  // The line is 256 MiB: a peak well under it shows it was not kept whole. The address
  // sanitizer's own shadow memory and quarantine add a few MiB to the peak of a plain build.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kPeakKiB = 128L * 1024;
#else
  constexpr long kPeakKiB = 64L * 1024;
#endif
  EXPECT_LT(usage.ru_maxrss, kPeakKiB) << "KiB at the peak: the line was kept whole";
}

// What a core file of process `pid` would hold: every readable mapping but those its smaps
// marks "dd" (left out of cores). nullopt when the memory cannot be read (another user's
// process, ptrace forbidden).
std::optional<std::string> dumpable_memory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream smaps(proc + "/smaps");
  const int mem = open((proc + "/mem").c_str(), O_RDONLY);
  if (!smaps || mem < 0) {
    if (mem >= 0) close(mem);
    return std::nullopt;
  }
  struct Region {
    uint64_t start = 0, end = 0;
    bool readable = false, dumped = true;
  };
  std::vector<Region> regions;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long a = 0, b = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &a, &b, perms) == 3 && line.find(' ') > 8) {
      regions.push_back({a, b, perms[0] == 'r', true});
    } else if (line.starts_with("VmFlags:") && !regions.empty()) {
      regions.back().dumped = (line + " ").find(" dd ") == std::string::npos;
    }
  }
  std::string all;
  bool any = false;
  for (const Region& r : regions) {
    if (!r.readable || !r.dumped) continue;
    std::string bytes(r.end - r.start, '\0');
    const ssize_t n = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(r.start));
    if (n <= 0) continue;  // [vvar] and the like
    any = true;
    all.append(bytes, 0, static_cast<size_t>(n));
  }
  close(mem);
  if (!any) return std::nullopt;
  return all;
}

// Answers piped to a batch run, paused in the middle of its scan: neither password is in the
// memory a core would hold, whether it was checked (and cleared) or only read ahead of a prompt
// that never came (kept out of cores). Before, "Sw0rdFish" was there twice, "LockPw9" four
// times and the whole answer text twice.
TEST(SecretsInMemory, PipedAnswersAreNotInTheMemoryOfTheScan) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "access and lock asked" : "the lock password never asked");
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    testdb::DtfBuilder b(5);
    b.header_i32(df::access_rights_dir, 1);
    b.put(testdb::access_chunk(5, {{"ann", "Sw0rdFish", 1}}), 50);
    b.link(df::form_descriptor, 1, testdb::form_descriptor_chunk(locked ? 1 : 0, "LockPw9"));
    for (int i = 0; i < 60000; ++i) {
      std::vector<std::string> f(static_cast<size_t>(1 + i % 200), "ab");
      b.put(testdb::record_chunk(100 + i, f));
    }
    ASSERT_TRUE(b.write((tmp.path / "DB.DTF").string()));
    fs::create_directory(tmp.path / "out");
    Started s = start_with_cores({KX_BINARY, "--batch", "DB.DTF", "-pout"}, tmp.path);
    ASSERT_GT(s.pid, 0);
    const std::string answers = "ANN\nSw0rdFish\nLockPw9\n";
    ASSERT_EQ(write(s.in, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    close(s.in);
    // A record file with lines in it: the answers were taken and the scan is under way.
    bool scanning = false;
    for (int i = 0; i < 4000 && !scanning; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp.path / "out", ec)) {
        const auto size = fs::file_size(e.path(), ec);
        scanning |= !ec && e.path().extension() != ".ASC" && size > 0 &&
                    size != static_cast<std::uintmax_t>(-1);
      }
      if (!scanning) usleep(2000);
    }
    ASSERT_TRUE(scanning);
    kill(s.pid, SIGSTOP);
    const std::optional<std::string> memory = dumpable_memory(s.pid);
    kill(s.pid, SIGKILL);
    kill(s.pid, SIGCONT);
    int status = 0;
    waitpid(s.pid, &status, 0);
    close(s.err);
    ASSERT_TRUE(memory) << "the child's memory could not be read";
    EXPECT_GT(memory->size(), 1u << 20);
    for (const char* secret : {"Sw0rdFish", "SW0RDFISH", "LockPw9", "LOCKPW9"}) {
      EXPECT_EQ(memory->find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace kx
