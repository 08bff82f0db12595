// The real program on a pseudo-terminal: the warning box first, Esc leaves, terminal restored.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host_temp.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// In milliseconds, and it limits each wait on its own, not the whole test.
constexpr int kWait = 10000;

using test::TempDir;

// Columns 22 to 58 of a row of the box.
std::string box_line(const test::VtGrid& g, int row) {
  // Columns count from 1 on the grid but from 0 in the string, so column 22 is index 21, and 37
  // characters reach column 58.
  return g.row_text(row).substr(21, 37);
}

TEST(PtyWarningBox, WarningBoxFirstEscLeavesWithStatusZeroAndTheTerminalRestored) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string error;
  auto p = test::PtyProcess::spawn({KX_BINARY, "ANY.DTF"}, dir.path.string(), {}, error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  const auto& g = p->screen();
  std::printf("[ bytes    ] start-up to the warning box: %zu\n", p->output().size());
  EXPECT_TRUE(g.alternate());
  // One corner, 35 line characters and one corner make the 37 that box_line cuts out.
  EXPECT_EQ(box_line(g, 5), "\xD5" + std::string(35, '\xCD') + "\xB8") << g.row_utf8(5);
  EXPECT_EQ(box_line(g, 6), "\xB3      THIS IS BETA SOFTWARE!       \xB3") << g.row_utf8(6);
  // The literal is split because a hex escape takes every hex digit after it: the B and A of
  // BACKUP would otherwise be read as part of \xB3.
  EXPECT_EQ(box_line(g, 11),
            "\xB3"
            "BACKUP YOUR DATABASE BEFORE USING  \xB3")
      << g.row_utf8(11);
  EXPECT_EQ(g.at(22, 6).attr, 0x3E) << "yellow on cyan";
  EXPECT_EQ(g.at(40, 12).attr, 0x3E);

  // Another key is refused with the rejected-key signal, which rings the bell.
  const int bells = g.bells();
  p->send("x");
  // Compared with the count taken before the key, so a bell rung earlier cannot satisfy the wait.
  ASSERT_TRUE(p->wait_for([bells](const test::VtGrid& s) { return s.bells() > bells; }, kWait))
      << "no bell for a wrong key";
  EXPECT_FALSE(p->exited());

  p->send("\x1B");
  EXPECT_EQ(p->wait_exit(kWait), 0);
  // Read only after the exit, when the program has had its chance to put the modes back.
  const auto m = p->modes();
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(m.canonical);
  EXPECT_TRUE(m.echo);
  EXPECT_TRUE(m.icrnl);
  EXPECT_FALSE(p->screen().alternate()) << "back on the main screen";
  EXPECT_TRUE(p->screen().cursor_visible());
  // ANY.DTF is never created here, so the directory starts out empty.
  EXPECT_TRUE(fs::is_empty(dir.path)) << "Esc at the warning box writes nothing";
}

TEST(PtyWarningBox, WithoutATerminalSaysSoAndFails) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const fs::path out = dir.path / "out.txt";
  // 2>&1 comes after the redirection of stdout, so both streams end up in out.txt.
  const std::string cmd = "cd '" + dir.path.string() + "' && '" + KX_BINARY +
                          "' ANY.DTF </dev/null >'" + out.string() + "' 2>&1";
  const int st = std::system(cmd.c_str());
  // system() returns a wait status, whose exit code has a meaning only if the shell exited
  // normally.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  std::ifstream in(out);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("needs a terminal"), std::string::npos) << said;
  // The way out: the same salvage without a screen.
  EXPECT_NE(said.find("use --batch (kalderix --batch ANY.DTF)"), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1B'), std::string::npos) << "no screen drawn into the pipe";
}

}  // namespace
}  // namespace kx
