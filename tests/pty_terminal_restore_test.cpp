// The user's terminal after the program is ended on any of its screens by SIGTERM, SIGHUP or
// Ctrl-C (before the scan), and on the menu, the log-in box and the scan by every other signal
// whose default ends a process: cooked mode, echo, the cursor shown and the main screen back,
// and the process ended by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tests/sweep_support.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWait = 20000;  // ms; the steps before the scan pause up to 5 s

struct ScreenCase {
  const char* name;
  // The database beside the program, then the arguments.
  enum class Db { kPlain, kAccess, kLocked, kLarge } db;
  std::vector<std::string> args;
  // Keys in turn, each sent once the text before it is on the screen.
  std::vector<std::pair<std::string, std::string>> steps;  // {wait for, then send}
  std::string shown;                                       // the screen the signal comes on
  bool scan = false;          // the progress screen: Ctrl-C there asks, so only the ending signals
  bool every_signal = false;  // also every other signal that ends a process (the scan screen,
                              // which takes long to reach, only the first three of them)
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.name;
}

const char kBeta[] = "THIS IS BETA SOFTWARE!";

const ScreenCase kScreens[] = {
    {"warning box", ScreenCase::Db::kPlain, {"DB.DTF"}, {}, kBeta},
    {"main menu", ScreenCase::Db::kPlain, {}, {{kBeta, "\r"}}, "X - Exit KALDERIX", false, true},
    {"help page",
     ScreenCase::Db::kPlain,
     {},
     {{kBeta, "\r"}, {"X - Exit KALDERIX", "\x1BOP"}},
     "Overview of KALDERIX"},
    {"file name prompt",
     ScreenCase::Db::kPlain,
     {},
     {{kBeta, "\r"}, {"X - Exit KALDERIX", "a"}},
     "File name:"},
    {"destination prompt",
     ScreenCase::Db::kPlain,
     {},
     {{kBeta, "\r"}, {"X - Exit KALDERIX", "a"}, {"File name:", "DB.DTF\r"}},
     "Destination directory:"},
    {"log-in box", ScreenCase::Db::kAccess, {"DB.DTF"}, {{kBeta, "\r"}}, "User Id:", false, true},
    {"design lock box",
     ScreenCase::Db::kLocked,
     {"DB.DTF"},
     {{kBeta, "\r"}},
     "Database is VAR locked"},
    {"extraction status", ScreenCase::Db::kPlain, {"DB.DTF"}, {{kBeta, "\r"}}, "Form Design"},
    {"progress screen",
     ScreenCase::Db::kLarge,
     {"DB.DTF"},
     {{kBeta, "\r"}},
     "PERCENTAGE OF FILE SCANNED",
     true,
     true},
};

struct Ending {
  const char* name;
  int sig;             // sent as a signal, or 0
  const char* typed;   // typed instead
  bool other = false;  // one of the other signals, sent on the screens with every_signal
};
const Ending kEndings[] = {
    {"SIGTERM", SIGTERM, ""},
    {"SIGHUP", SIGHUP, ""},
    {"Ctrl-C", 0, "\x03"},
    {"SIGXCPU", SIGXCPU, "", true},
    {"SIGUSR1", SIGUSR1, "", true},
    {"SIGUSR2", SIGUSR2, "", true},
    {"SIGALRM", SIGALRM, "", true},
    {"SIGPIPE", SIGPIPE, "", true},
    {"SIGVTALRM", SIGVTALRM, "", true},
    {"SIGPROF", SIGPROF, "", true},
    {"SIGABRT", SIGABRT, "", true},
    {"SIGRTMIN", 0, "", true},
};

Bytes database(ScreenCase::Db kind) {
  switch (kind) {
    case ScreenCase::Db::kAccess:
      return good_database(5, 10, true, "");
    case ScreenCase::Db::kLocked:
      return good_database(5, 10, false, "secret");
    case ScreenCase::Db::kLarge:
      return slow_scan_database(40000);
    default:
      return good_database(5, 10, false, "");
  }
}

class TerminalRestore : public testing::TestWithParam<ScreenCase> {};

TEST_P(TerminalRestore, AfterEveryEndingSignal) {
  const ScreenCase& c = GetParam();
  const TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const fs::path& dir = temp.path;
  {
    const Bytes db = database(c.db);
    std::ofstream out(dir / "DB.DTF", std::ios::binary);
    out.write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  }
  int others = 0;
  for (Ending e : kEndings) {
    if (e.other && (!c.every_signal || (c.scan && ++others > 3))) continue;
    if (std::string(e.name) == "SIGRTMIN") e.sig = SIGRTMIN;
    if (c.scan && e.sig == 0) continue;
    SCOPED_TRACE(testing::Message() << e.name << " on the " << c.name);
    std::vector<std::string> argv = {KX_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    auto p = PtyProcess::spawn(argv, dir.string(), {}, error);
    ASSERT_TRUE(p) << error;
    for (const auto& [wait, keys] : c.steps) {
      ASSERT_TRUE(p->wait_for_text(wait, kWait)) << p->screen().dump();
      p->send(keys);
    }
    ASSERT_TRUE(p->wait_for_text(c.shown, kWait)) << p->screen().dump();
    EXPECT_FALSE(p->modes().canonical) << "the program had the terminal in raw mode";
    if (e.sig != 0) {
      p->send_signal(e.sig);
    } else {
      p->send(e.typed);
    }
    const int status = p->wait_exit(kWait);
    EXPECT_NE(status, -1) << "still running";
    if (e.sig != 0) {
      EXPECT_EQ(status, 128 + e.sig) << "ended by another way";
    }
    if (c.scan) {
      EXPECT_EQ(p->output().find("Extraction Complete!"), std::string::npos)
          << "the scan was through before the signal came";
    }
    const TermModes m = p->modes();
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(m.canonical);
    EXPECT_TRUE(m.echo);
    EXPECT_TRUE(m.isig);
    EXPECT_TRUE(m.icrnl);
    EXPECT_TRUE(p->screen().cursor_visible());
    EXPECT_FALSE(p->screen().alternate());
    EXPECT_TRUE(p->screen().autowrap());
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, TerminalRestore, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<ScreenCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace kx::test
