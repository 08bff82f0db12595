// Tests of the batch console backend: prompts taken from the screen, lines served as keys, no
// waits.
#include "platform/batch_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "dbfile/layout.h"
#include "driver/full_screen.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

// A reader that answers from a list and records the prompts it was shown.
struct ScriptedReader {
  std::deque<std::string> lines;
  std::vector<std::string> prompts;
  LineReader reader() {
    return [this](const std::string& prompt) -> std::optional<std::string> {
      prompts.push_back(prompt);
      if (lines.empty()) return std::nullopt;
      std::string l = lines.front();
      lines.pop_front();
      return l;
    };
  }
};

// Draws a log-in like box and reads a line at (35, row) as the access check does.
std::string ask(Console& con, int row, const char* label, int capacity) {
  con.window(22, row, 58, row);
  con.cputs(label);
  con.window(35, row, 55, row);
  char buf[32] = {static_cast<char>(capacity)};
  return con.cgets(buf);
}

TEST(BatchBackend, AnswersLinePromptsFromTheReader) {
  ScriptedReader script;
  script.lines = {"ann", "s3cret!"};
  BatchBackend backend(script.reader());
  Console con(backend);
  EXPECT_EQ(ask(con, 11, "\xB3  User Id:", 21), "ann");
  EXPECT_EQ(ask(con, 13, "\xB3 Password:", 11), "s3cret!");
  EXPECT_EQ(script.prompts, (std::vector<std::string>{"User Id:", "Password:"}));
  EXPECT_EQ(backend.prompts_asked(), 2);
}

TEST(BatchBackend, EndOfInputGivesEmptyLinesWithoutAskingAgain) {
  ScriptedReader script;
  script.lines = {"only"};
  BatchBackend backend(script.reader());
  Console con(backend);
  EXPECT_EQ(ask(con, 11, "\xB3  User Id:", 21), "only");
  EXPECT_EQ(ask(con, 13, "\xB3 Password:", 11), "");
  EXPECT_TRUE(backend.input_ended());
  EXPECT_EQ(ask(con, 12, "\xB3 Password:", 11), "");
  EXPECT_EQ(script.prompts.size(), 2u);
}

TEST(BatchBackend, OtherKeyWaitsAreAnsweredWithEnterAtOnce) {
  ScriptedReader script;
  script.lines = {"unused"};
  BatchBackend backend(script.reader());
  Console con(backend);
  // Nothing drawn yet, a question box, a box with no text left of the cursor.
  EXPECT_EQ(con.getch(), 13);
  con.gotoxy(33, 12);
  con.cputs("\xB3 Quit? (y/n)  \xB3");
  con.gotoxy(48, 12);
  EXPECT_EQ(con.getch(), 13);
  con.gotoxy(1, 20);
  EXPECT_EQ(con.getch(), 13);
  EXPECT_TRUE(script.prompts.empty());
  // A delay does not wait, sound is silent: nothing to observe but that they return.
  con.delay(60000);
  con.sound(440);
  con.nosound();
}

TEST(BatchBackend, LinesLongerThanTheFieldAreCut) {
  ScriptedReader script;
  script.lines = {"abcdefghijKLMNOP"};
  BatchBackend backend(script.reader());
  Console con(backend);
  EXPECT_EQ(ask(con, 13, "\xB3 Password:", 11), "abcdefghij");
}

TEST(PromptLeftOfCursor, TakesTheTextRunBeforeTheCursor) {
  struct Case {
    std::string row;  // drawn from column 1
    int col;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"\xB0\xB0\xB3  User Id:            \xB3", 15, "User Id:"},
      {"\xB3 Password:", 12, "Password:"},
      {"\xB3 Password:", 11, "Password"},  // cursor on the colon
      {"Name: x", 8, "Name: x"},
      {"\xCD\xCD\xCD", 4, ""},
      {"", 1, ""},
      {"        trailing   ", 30, "trailing"},
  };
  for (const Case& c : cases) {
    ScreenCells cells{};
    for (size_t i = 0; i < c.row.size(); ++i) cells[kCols * 4 + i].ch = c.row[i];
    EXPECT_EQ(prompt_left_of_cursor(cells, c.col, 5), c.prompt) << c.row << " @" << c.col;
  }
}

TEST(LineToCp437, MapsUtf8AndDropsZeroAndCr) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"M\xC3\xBCller", "M\x81ller"},  // u-umlaut
      {"\xE2\x94\x82", "\xB3"},        // box line
      {std::string("a\0"
                   "b\r",
                   4),
       "ab"},
      {"\x81raw", "\x81raw"},            // not UTF-8: kept
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // euro sign: no such byte, kept
  };
  for (const Case& c : cases) EXPECT_EQ(line_to_cp437(c.in), c.out) << c.in;
}

// read_prompted_line over a pipe: each call takes exactly one line (what was read past it is kept
// for the next), a last line without LF counts, then the end of input.
TEST(ReadPromptedLine, ReadsOneLineAtATimeFromStandardInput) {
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string input = "ann\r\nsecret\nlast";
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  SecretBuffer pending(kPromptBlock);
  // The whole buffer, past what it holds too: an answer taken leaves no byte of it behind.
  auto whole = [&] { return std::string_view(pending.data(), pending.capacity()); };
  EXPECT_EQ(read_prompted_line("User Id:", -1, in[0], err[1], pending), "ann");
  EXPECT_EQ(whole().find("ann"), std::string_view::npos);
  EXPECT_EQ(std::string_view(pending.data(), pending.size()), "secret\nlast");
  EXPECT_EQ(read_prompted_line("Password:", -1, in[0], err[1], pending), "secret");
  EXPECT_EQ(whole().find("secret"), std::string_view::npos);
  EXPECT_EQ(read_prompted_line("Password:", -1, in[0], err[1], pending), "last");
  EXPECT_EQ(whole().find_first_not_of('\0'), std::string_view::npos);
  EXPECT_EQ(read_prompted_line("Password:", -1, in[0], err[1], pending), std::nullopt);
  close(err[1]);
  char buf[256];
  const ssize_t n = read(err[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "User Id: Password: Password: Password: ");
  close(in[0]);
  close(err[0]);
}

// The real reader in a child process whose standard input is a pipe: the answers come from the
// pipe and no prompt is printed, even when the test runs on a terminal.
TEST(TerminalLineReader, ReadsPipedStandardInput) {
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(in[1]);
    const LineReader reader = terminal_line_reader();
    const bool ok = reader("User Id:") == std::optional<std::string>("ann") &&
                    reader("Password:") == std::optional<std::string>("pw") &&
                    reader("Password:") == std::nullopt;
    _exit(ok ? 0 : 1);
  }
  close(in[0]);
  close(err[1]);
  ASSERT_EQ(write(in[1], "ann\npw\n", 7), 7);
  close(in[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char buf[128];
  const ssize_t n = read(err[0], buf, sizeof buf);
  // Nobody reads prompts on a pipe: none is printed (before, "User Id: Password: ...").
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "");
  close(err[0]);
}

// On a pseudo-terminal the line is read with echo off and the modes are restored afterwards.
TEST(ReadPromptedLine, TerminalReadHasEchoOffAndRestoresIt) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  int err[2];
  ASSERT_EQ(pipe(err), 0);

  // Type the password only once echo is off, as a person at the prompt would.
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    for (;;) {
      termios now{};
      if (tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) == 0) break;
      std::this_thread::yield();
    }
    const char line[] = "hidden\n";
    typed = write(master, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
  });
  SecretBuffer pending(kPromptBlock);
  const std::optional<std::string> got =
      read_prompted_line("Password:", slave, -1, err[1], pending);
  typist.join();
  EXPECT_TRUE(typed);
  EXPECT_EQ(got, "hidden");

  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // Nothing was echoed back to the terminal.
  pollfd pfd{master, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 0), 0);
  close(err[1]);
  char buf[64];
  const ssize_t n = read(err[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "Password: \n");
  close(err[0]);
  close(slave);
  close(master);
}

// A whole run of the program on the batch backend: the access check's and the design lock's
// prompts are answered from the reader, nothing waits, and the run ends.
TEST(BatchBackend, AnswersTheAccessCheckAndTheDesignLockOfARealRun) {
  namespace t = testdb;
  t::DtfBuilder b(5);
  b.put(t::access_chunk(5, {{"BOB", "X"}, {"ANN", "PW"}}), 48);
  b.header_i32(df::access_rights_dir, 1);
  b.link(df::form_descriptor, 1, t::form_descriptor_chunk(1, "LOCK"));
  b.put(t::design_chunk(t::design_body("NAME: ____\xFF\x01")));
  b.put(t::record_chunk(100, {"Ann", "Main St"}));
  b.put(t::record_chunk(101, {"Cy", "Elm St"}));
  const t::Bytes db = b.bytes();

  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> prompts;
    bool data;  // 2.STR written
  };
  const std::vector<Case> cases = {
      {{"ann", "pw", "lock"}, {"User Id:", "Password:", "Password:"}, true},
      // A wrong lock password skips the programming only.
      {{"Ann", "pw", "nope"}, {"User Id:", "Password:", "Password:"}, true},
      {{"ann", "wrong"}, {"User Id:", "Password:"}, false},
      // Input ends at once: asked once, then empty answers, refused.
      {{}, {"User Id:"}, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& l : c.lines) label += "[" + l + "]";
    SCOPED_TRACE(label);
    ScriptedReader script;
    script.lines.assign(c.lines.begin(), c.lines.end());
    BatchBackend backend(script.reader());
    Console con(backend);
    MemoryFiles files;
    files.add_file("C:\\DB\\CUST.DTF", db);
    files.add_dir("C:\\OUT");
    EXPECT_EQ(kalderix(con, files, {"C:\\DB\\CUST.DTF", "-pC:\\OUT"}), 0);
    EXPECT_EQ(script.prompts, c.prompts);
    EXPECT_EQ(files.file_text("C:\\OUT\\2.STR"),
              c.data ? "\"Ann\",\"Main St\"\r\n\"Cy\",\"Elm St\"\r\n" : "");
    EXPECT_EQ(files.exists("C:\\OUT\\DESIGN.ASC"), c.data);
  }
}

}  // namespace
}  // namespace kx
