// Bad input: over-long command-line arguments, and typing past the end of every prompt's field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "platform/memory_files.h"
#include "tests/pty_harness.h"
#include "tests/sweep_support.h"

namespace kx::test {
namespace {

TEST(BadInput, OverlongArgumentsAreRefusedBeforeAnythingIsDrawn) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string name80 = std::string(76, 'N') + ".DTF";
  const std::vector<Case> cases = {
      {{name80}, "database file name is longer than 79"},
      {{"DB.DTF", "-p" + std::string(80, 'D')}, "-p is longer than 79"},
      {{"-pC:\\" + std::string(70, 'D')}, "-p has 71 characters without its drive; at most 64 fit"},
      // 65 characters as typed, the backslash the program adds makes 66: the count is the user's.
      {{"-pC:\\" + std::string(64, 'D')},
       "-p has 65 characters without its drive; at most 64 fit (65 when it ends in a backslash)"},
      {{"C:\\" + std::string(70, 'D') + "\\X.DTF"},
       "directory of the database file is longer than 65 characters"},
      {{"C:\\" + std::string(70, 'D') + "\\X.DTF"}, "change to that directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0].substr(0, 20) + "... (" + std::to_string(c.args[0].size()) + ")");
    std::vector<std::string> argv = {KX_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    auto p = PtyProcess::spawn(argv, "", {}, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->wait_exit(10000), 2);
    EXPECT_NE(p->output().find(c.says), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("\x1B[?1049h"), std::string::npos) << "the screen was taken";
    EXPECT_TRUE(p->modes().canonical);
  }
}

// Typing goes on past each field's room, then Backspace as many times as the field holds and the
// right text: the run goes on only when nothing was kept past the field. The same with one
// Backspace fewer must fail, or the case would not show anything.
TEST(BadInput, TypingPastAFieldIsNotKept) {
  struct Case {
    const char* prompt;
    int mode;
    std::string keys;   // after the warning box (and the dialog for modes 1 to 3)
    size_t room;        // characters the field holds
    std::string proof;  // the file that is written only when the prompt was answered right
  };
  const std::string x30(30, 'x');
  auto erase = [](size_t n) { return std::string(n, '\b'); };
  const std::vector<Case> cases = {
      {"user id", 4, x30 + "@ann\rpw\rsecret\r", 20, "8.STR"},
      {"password", 4, "ann\r" + x30 + "@pw\rsecret\r", 10, "8.STR"},
      {"design lock", 4, "ann\rpw\r" + x30 + "@secret\r", 10, "PROGRAM.ASC"},
  };
  const Bytes db = good_database(5, 10, true, "secret");
  for (const Case& c : cases) {
    for (size_t backspaces : {c.room, c.room - 1}) {
      SCOPED_TRACE(testing::Message() << c.prompt << " with " << backspaces << " backspaces");
      std::string keys = c.keys;
      keys.replace(keys.find('@'), 1, erase(backspaces));
      MemoryFiles files;
      files.add_dir("C:\\OUT");
      files.add_file("C:\\DB\\DB.DTF", std::vector<uint8_t>(db.begin(), db.end()));
      const ProgramRun run = run_program(files, "C:\\DB\\DB.DTF", "C:\\OUT\\", c.mode, keys);
      ASSERT_TRUE(run.finished);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(files.exists("C:\\OUT\\" + c.proof), backspaces == c.room);
    }
  }
}

TEST(BadInput, DialogFieldsTypedPastTheirEndAreNotKept) {
  // The name field takes 75 characters, the destination 78 (its default C:\DB\ included):
  // 100 are typed into each, then erased with as many Backspaces as the field holds, then the
  // real text. run_program types its "path" after emptying the name field, so these keys go in
  // its place; no "-p", so the destination typed is the one used.
  struct Case {
    const char* field;
    size_t name_erase, dest_erase;
    bool works;
  };
  const Case cases[] = {
      {"both", 75, 78, true},
      {"name one short", 74, 78, false},
      {"destination one short", 75, 77, false},
  };
  const Bytes db = good_database(5, 10, false, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    MemoryFiles files;
    files.add_dir("C:\\OUT");
    files.add_file("C:\\DB\\DB.DTF", std::vector<uint8_t>(db.begin(), db.end()));
    const std::string typed = std::string(100, 'x') + std::string(c.name_erase, '\b') +
                              "C:\\DB\\DB.DTF\r" + std::string(100, 'y') +
                              std::string(c.dest_erase, '\b') + "C:\\OUT";
    const ProgramRun run = run_program(files, typed, "", 1, "", 40);
    EXPECT_EQ(files.exists("C:\\OUT\\8.STR"), c.works);
    EXPECT_EQ(files.list("C:\\DB"), std::vector<std::string>{"DB.DTF"});
    if (c.works) {
      EXPECT_TRUE(run.finished);
    }
  }
}

TEST(BadInput, ControlAndNonAsciiCharactersInTheLogIn) {
  // Esc is a character of the entry like any other; a letter of code page 437 above 127 is
  // compared as typed (only a to z are upper-cased).
  struct Case {
    std::string keys;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"\x1B\b\x84NN\rpw\r", true},  // Esc typed and taken back
      {"\x1B\x84NN\rpw\r", false},   // Esc kept in front
      {"a\x1B\rpw\r", true},         // an entry whose user id holds an Esc
      {"\x84NN\rpw\r", true},        // the entry's user id is "\x84nn"
      {"\x8ENN\rpw\r", false},       // the capital of \x84 is another byte
      {"ANN\rPW\r", false},
  };
  testdb::DtfBuilder b(5);
  b.header_i32(df::access_rights_dir, 1);
  b.put(testdb::access_chunk(5, {{"\x84nn", "pw", 1}, {"a\x1B", "pw", 1}}), 48);
  b.put(testdb::record_chunk(100, {"a", "b"}));
  const Bytes db = b.bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys '" << c.keys << "'");
    MemoryFiles files;
    files.add_dir("C:\\OUT");
    files.add_file("C:\\DB\\DB.DTF", std::vector<uint8_t>(db.begin(), db.end()));
    const ProgramRun run = run_program(files, "C:\\DB\\DB.DTF", "C:\\OUT\\", 1, c.keys);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(files.exists("C:\\OUT\\2.STR"), c.granted);
    EXPECT_EQ(run.screen_has("Not a valid user id/password"), !c.granted);
  }
}

}  // namespace
}  // namespace kx::test
