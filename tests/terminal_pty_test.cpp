// The terminal backend for real: this test binary re-runs itself on a pseudo-terminal.
//
// With KX_TERM_SCENARIO set, the binary runs the named scenario on its terminal instead of the
// tests (see the hook below); the tests start it that way through PtyProcess.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/break_flag.h"
#include "platform/terminal_console.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

// ---- The scenarios, run in the child ----

// Title, glyphs, the three signals, then the keys read shown on row 3 until 'q'.
int echo_scenario(Console& con) {
  con.sound(1000);  // success signal: no bell
  con.sound(1300);
  con.sound(1600);
  con.nosound();
  con.sound(1600);  // rejected key: a bell
  con.nosound();
  con.sound(70);  // failure signal: one bell
  con.sound(80);
  con.sound(90);
  con.nosound();
  con.textcolor(14);
  con.textbackground(1);
  con.cputs("SCENARIO READY");
  con.textmode(-1);
  con.gotoxy(1, 2);
  con.cputs("\xD5\xCD\xB8");
  std::string keys;
  while (true) {
    const int k = con.getch();
    if (k == 'q') return 0;
    keys += std::to_string(k) + " ";
    if (keys.size() > 70) keys.clear();
    con.gotoxy(1, 3);
    con.cputs(("KEYS: " + keys + "|").c_str());
  }
}

// Ctrl-C once armed: counted on row 2, the program goes on until 'q'.
int armed_scenario(Console& con) {
  arm_break();
  con.cputs("SCENARIO READY ARMED");
  int breaks = 0;
  while (true) {
    if (break_requested()) {
      clear_break();
      con.gotoxy(1, 2);
      con.cprintf("BREAKS %d", ++breaks);
    }
    if (con.kbhit() && con.getch() == 'q') return 0;
    con.delay(5);
  }
}

int run_scenario(const std::string& name) {
  std::string error;
  auto backend = TerminalBackend::open(error);
  if (!backend) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  Console con(*backend);
  const int status = name == "armed" ? armed_scenario(con) : echo_scenario(con);
  con.flush();
  return status;
}

const bool kScenarioHook = [] {
  if (const char* name = std::getenv("KX_TERM_SCENARIO")) std::exit(run_scenario(name));
  return false;
}();

// ---- The tests ----

std::unique_ptr<test::PtyProcess> start(const std::string& scenario, int cols = kCols,
                                        int rows = kRows) {
  std::string error;
  auto p = test::PtyProcess::spawn({"/proc/self/exe"}, "", {"KX_TERM_SCENARIO=" + scenario}, error,
                                   cols, rows);
  EXPECT_TRUE(p) << error;
  return p;
}

// The user's terminal is back: line mode, echo, the main screen, a visible cursor, autowrap.
void expect_restored(const test::PtyProcess& p) {
  const auto m = p.modes();
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(m.canonical);
  EXPECT_TRUE(m.echo);
  EXPECT_TRUE(m.isig);
  EXPECT_TRUE(m.icrnl);
  EXPECT_TRUE(m.ixon);
  EXPECT_TRUE(m.iexten);
  EXPECT_FALSE(p.screen().alternate());
  EXPECT_TRUE(p.screen().cursor_visible());
  EXPECT_TRUE(p.screen().autowrap());
}

constexpr int kWait = 5000;

TEST(TerminalBell, RingsForFailureAndRejectedKeyButNotSuccess) {
  struct Case {
    const char* signals;
    std::vector<unsigned> tones;
    int bells;
  } cases[] = {
      {"success", {1000, 1300, 1600}, 0},
      {"failure", {70, 80, 90}, 1},
      {"rejected key", {1600}, 1},
      {"two failures", {70, 80, 90, 70, 80, 90}, 2},
      {"two rejected keys", {1600, 1600}, 2},
      {"success, rejected key", {1000, 1300, 1600, 1600}, 1},
      {"failure, success, failure", {70, 80, 90, 1000, 1300, 1600, 70, 80, 90}, 2},
      {"rejected key, success", {1600, 1000, 1300, 1600}, 1},
  };
  for (const auto& c : cases) {
    int bells = 0;
    unsigned previous = 0;
    for (unsigned hz : c.tones) {
      bells += rings_bell(hz, previous);
      previous = hz;
    }
    EXPECT_EQ(bells, c.bells) << c.signals;
  }
}

TEST(TerminalPty, RawModeScreenAndKeysThenRestoredOnExit) {
  auto p = start("echo");
  ASSERT_TRUE(p);
  // The glyphs are the last thing drawn before the first key read.
  ASSERT_TRUE(p->wait_for_text("\xD5\xCD\xB8", kWait)) << p->screen().dump();
  const auto m = p->modes();
  EXPECT_FALSE(m.canonical);
  EXPECT_FALSE(m.echo);
  EXPECT_FALSE(m.icrnl);
  EXPECT_FALSE(m.ixon);
  EXPECT_FALSE(m.iexten);
  EXPECT_TRUE(m.isig);  // Ctrl-C stays a signal
  EXPECT_TRUE(p->screen().alternate());
  EXPECT_EQ(p->screen().at(1, 1).attr, 0x1E);
  EXPECT_EQ(p->screen().row_text(2).substr(0, 3), "\xD5\xCD\xB8");
  EXPECT_EQ(p->screen().bells(), 2) << "the rejected-key and failure signals ring, success not";

  struct Case {
    std::string_view typed;
    std::string shown;
  } cases[] = {
      {"\x1B[A", "0 72 "},  {"\x1BOP", "0 59 "},  {"\x1B[6~", "0 81 "},
      {"\x1B[[E", "0 63 "}, {"\x1B", "27 "},      {"\r", "13 "},
      {"\x7F", "8 "},       {"\xC3\xA9", "130 "}, {"\x1B[24~", "0 134 "},
  };
  std::string expected = "KEYS: ";
  for (const auto& c : cases) {
    expected += c.shown;
    p->send(c.typed);
    ASSERT_TRUE(p->wait_for_text(expected + "|", kWait))
        << "after " << c.shown << p->screen().dump();
  }
  p->send("q");
  EXPECT_EQ(p->wait_exit(kWait), 0);
  expect_restored(*p);
}

TEST(TerminalPty, EndingSignalsRestoreTheTerminal) {
  struct Case {
    const char* how;
    int sig;                 // sent as a signal, or
    std::string_view typed;  // typed on the terminal
  } cases[] = {
      {"SIGTERM", SIGTERM, ""},
      {"SIGHUP", SIGHUP, ""},
      {"Ctrl-C before the break flag is armed", SIGINT, "\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto p = start("echo");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->wait_for_text("SCENARIO READY", kWait)) << p->screen().dump();
    if (c.typed.empty())
      p->send_signal(c.sig);
    else
      p->send(c.typed);
    EXPECT_EQ(p->wait_exit(kWait), 128 + c.sig);
    expect_restored(*p);
  }
}

TEST(TerminalPty, CtrlCOnceArmedOnlySetsTheFlag) {
  auto p = start("armed");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->wait_for_text("SCENARIO READY ARMED", kWait)) << p->screen().dump();
  p->send("\x03");
  ASSERT_TRUE(p->wait_for_text("BREAKS 1", kWait)) << p->screen().dump();
  p->send("\x03");
  ASSERT_TRUE(p->wait_for_text("BREAKS 2", kWait)) << p->screen().dump();
  EXPECT_FALSE(p->exited());
  p->send("q");
  EXPECT_EQ(p->wait_exit(kWait), 0);
  expect_restored(*p);
}

TEST(TerminalPty, CtrlZRestoresAndContinueRepaints) {
  auto p = start("echo");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->wait_for_text("SCENARIO READY", kWait)) << p->screen().dump();
  p->send("\x1A");  // Ctrl-Z
  ASSERT_TRUE(p->wait_stopped(kWait));
  // Stopped, with the user's terminal back.
  EXPECT_FALSE(p->screen().alternate());
  const auto m = p->modes();
  EXPECT_TRUE(m.canonical);
  EXPECT_TRUE(m.echo);
  EXPECT_TRUE(p->screen().cursor_visible());
  EXPECT_FALSE(p->exited());
  p->send_signal(SIGCONT);
  // The alternate screen comes back empty: only a full repaint shows the title again.
  ASSERT_TRUE(p->wait_for(
      [](const test::VtGrid& g) { return g.alternate() && g.contains("SCENARIO READY"); }, kWait))
      << p->screen().dump();
  EXPECT_FALSE(p->modes().canonical);
  p->send("\x1B[B");
  ASSERT_TRUE(p->wait_for_text("KEYS: 0 80 |", kWait)) << p->screen().dump();
  p->send("q");
  EXPECT_EQ(p->wait_exit(kWait), 0);
  expect_restored(*p);
}

TEST(TerminalPty, SmallTerminalSaysWhatItNeedsAndGoesOnOnceResized) {
  auto p = start("echo", 70, 20);
  ASSERT_TRUE(p);
  ASSERT_TRUE(
      p->wait_for_text("KALDERIX needs a terminal of at least 80 columns and 25 rows", kWait))
      << p->screen().dump();
  // The message may reach the pty in more than one read: wait for its second line too.
  EXPECT_TRUE(p->wait_for_text("70 columns and 20 rows", kWait)) << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("SCENARIO READY"));
  p->send("x");  // keys other than Esc do nothing meanwhile
  p->resize(79, 25);
  ASSERT_TRUE(p->wait_for_text("79 columns and 25 rows", kWait)) << p->screen().dump();
  p->resize(80, 25);
  ASSERT_TRUE(p->wait_for_text("SCENARIO READY", kWait)) << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("needs a terminal"));
  EXPECT_EQ(p->screen().row_text(3).substr(0, 5), "     ") << "the x was not taken as a key";
  p->send("q");
  EXPECT_EQ(p->wait_exit(kWait), 0);
  expect_restored(*p);
}

TEST(TerminalPty, EscOnASmallTerminalLeavesWithStatusZero) {
  auto p = start("echo", 60, 24);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->wait_for_text("60 columns and 24 rows", kWait)) << p->screen().dump();
  p->send("\x1B");
  EXPECT_EQ(p->wait_exit(kWait), 0);
  expect_restored(*p);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TerminalPty, RefusesWithoutATerminal) {
  // Standard input from /dev/null: plain words on stderr, a non-zero status.
  const std::string out =
      ::testing::TempDir() + "kx_term_notty_" + std::to_string(getpid()) + ".txt";
  const std::string cmd = "KX_TERM_SCENARIO=echo /proc/" + std::to_string(getpid()) +
                          "/exe </dev/null >" + out + " 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
  EXPECT_NE(slurp(out).find("needs a terminal to run in: standard input is not a terminal."),
            std::string::npos)
      << slurp(out);
  std::remove(out.c_str());
  // Standard output into a pipe while input is the terminal.
  std::string error;
  auto p = test::PtyProcess::spawn(
      {"/bin/sh", "-c", "exec /proc/" + std::to_string(getpid()) + "/exe | cat >/dev/null"}, "",
      {"KX_TERM_SCENARIO=echo"}, error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->wait_for_text("standard output is not a terminal.", kWait)) << p->screen().dump();
  EXPECT_EQ(p->wait_exit(kWait), 0) << "the pipe's status is cat's";
  EXPECT_FALSE(p->screen().alternate());
}

TEST(TerminalWrite, AllBytesArriveThroughShortWritesToAFullPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);  // short writes and EAGAIN when full
  std::string frame;
  for (int i = 0; i < 300000; ++i) frame.push_back(static_cast<char>('a' + i % 26));
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(write_all(fds[1], frame));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(got == frame) << "got " << got.size() << " of " << frame.size() << " bytes";
}

}  // namespace
}  // namespace kx
