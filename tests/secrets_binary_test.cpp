// Passwords through the real binary, the ways a user's terminal and shell can expose them: a
// core file written while one is typed (Ctrl-\ with `ulimit -c unlimited`).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tests/sweep_support.h"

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
  const std::string err = read_until(s.err, "Password:");
  ASSERT_NE(err.find("Password:"), std::string::npos) << err;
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
      {"/bin/bash", "-c", "ulimit -c unlimited; exec \"$0\" DB.DTF", KX_BINARY},
      tmp_.path.string(), {}, error);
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

}  // namespace
}  // namespace kx
