// What `make test` and `make demo` do on a machine that lacks a reader of the outputs: the
// prerequisites script names it in one line and goes on, and the tests that need it skip.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host_temp.h"
#include "tests/readers.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

struct Shell {
  int status = -1;
  std::string out;  // standard output and error
};

Shell shell(const std::string& cmd) {
  Shell r;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

void script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// A directory for PATH with the tools a build needs and, as `id` says, an ordinary user; a
// python3 there that has no pandas, and no sqlite3.
struct BarePath {
  BarePath() {
    for (const char* tool : {"bash", "env", "cmake", "g++", "make", "dpkg", "dpkg-query"}) {
      const std::string real = test::on_path(tool);
      if (!real.empty()) fs::create_symlink(real, tmp.path / tool);
    }
    script(tmp.path / "id", "echo 1000");
    script(tmp.path / "python3", "exit 1");
  }
  test::TempDir tmp;
};

TEST(Prerequisites, WhatIsMissingIsSaidInOneLineAndTheRunGoesOn) {
  BarePath bare;
  ASSERT_FALSE(bare.tmp.path.empty());
  const std::string run = "PATH='" + bare.tmp.path.string() + "' '" + bare.tmp.path.string() +
                          "/bash' '" KX_SOURCE_DIR "/tools/prerequisites.sh' ";
  const Shell test = shell(run + "test");
  EXPECT_EQ(test.status, 0) << test.out;
  ASSERT_FALSE(test.out.empty());
  EXPECT_EQ(test.out.find('\n'), test.out.size() - 1) << "one line: " << test.out;
  EXPECT_NE(test.out.find("sudo apt-get install"), std::string::npos) << test.out;
  EXPECT_NE(test.out.find(" sqlite3"), std::string::npos) << test.out;
  EXPECT_NE(test.out.find(" python3-pandas"), std::string::npos) << test.out;
  EXPECT_NE(test.out.find("going on"), std::string::npos) << test.out;
  // The build alone needs neither reader.
  const Shell build = shell(run + "build");
  EXPECT_EQ(build.status, 0) << build.out;
  EXPECT_EQ(build.out.find("sqlite3 "), std::string::npos) << build.out;
  EXPECT_EQ(build.out.find("pandas"), std::string::npos) << build.out;
}

// This very test program, run with a PATH that has neither pandas nor the sqlite3 program: the
// tests that read outputs back with them skip with the reason, and nothing fails.
TEST(Prerequisites, ATestWhoseReaderIsMissingSkipsAndSaysWhy) {
  BarePath bare;
  ASSERT_FALSE(bare.tmp.path.empty());
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const Shell r = shell("PATH='" + bare.tmp.path.string() + "' '" + self.string() +
                        "' --gtest_filter='TableOutputs.PandasReadsTheHeaderRow:"
                        "TableOutputs.TheSqliteProgramTakesTheHeaderRowAsColumns:"
                        "SqliteSink.TheSqliteProgramReadsTheTableAsText'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[  SKIPPED ] 3 tests"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pandas for a python3 on PATH is not there"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("apt-get install python3-pandas"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("apt-get install sqlite3"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kx
