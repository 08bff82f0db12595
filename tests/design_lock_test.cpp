// Tests of the design lock check: when the box appears, the comparison, the box on the screen.
#include "extract/design_lock.h"

#include <gtest/gtest.h>

#include "driver/full_screen.h"
#include "extract/field_catalogue.h"
#include "extract/programming.h"
#include "screen_probe.h"
#include "tests/test_bytes.h"

namespace kx {
namespace {

using testdb::Bytes;
using testdb::DtfBuilder;

DtfBuilder locked_db(int32_t flags, const std::string& password, int dfver = 5) {
  DtfBuilder b(dfver);
  b.link(df::form_descriptor, 4, testdb::form_descriptor_chunk(flags, password));
  return b;
}

TEST(DesignLock, WhenTheBoxAppearsAndWhatMatches) {
  struct Case {
    const char* what;
    int dfver;
    int32_t flags;
    std::string stored;  // plain; the builder stores it in stored form
    std::string typed;   // keys, Enter included
    int16_t result;
    bool box;
  };
  const Case cases[] = {
      {"version 4: no box", 4, 1, "ABCD", "", 0, false},
      {"flags 0: no box", 5, 0, "ABCD", "", 0, false},
      {"flags 1, the same letters in lower case", 5, 1, "ABCD", "abcd\r", 0, true},
      {"flags -1, typed as stored", 5, -1, "ABCD", "ABCD\r", 0, true},
      {"a fifth character", 5, 1, "ABCD", "abcde\r", -1, true},
      {"fewer characters", 5, 1, "ABCD", "abc\r", -1, true},
      {"an empty line", 5, 1, "ABCD", "\r", -1, true},
      {"a full 10-byte password", 5, 1, "ABCDEFGHIJ", "abcdefghij\r", 0, true},
      {"nine of ten", 5, 1, "ABCDEFGHIJ", "abcdefghi\r", -1, true},
      {"an eleventh key is refused", 5, 1, "ABCDEFGHIJ", "abcdefghijk\r", 0, true},
      {"digits and punctuation as typed", 5, 1, "12-3!", "12-3!\r", 0, true},
      {"a letter for a digit", 5, 1, "12-3!", "12-3A\r", -1, true},
      {"Backspace erases", 5, 1, "ABCD", "abx\bcd\r", 0, true},
      {"Backspace on an empty line", 5, 1, "AB", "\b\bab\r", 0, true},
      {"Esc is a character", 5, 1, "A\x1B", "a\x1B\r", 0, true},
      {"a typed FF ends the stored text", 5, 1, "AB", "ab\xFFzz\r", 0, true},
      {"an empty stored password takes an empty line", 5, 1, "", "\r", 0, true},
      {"an empty stored password refuses any text", 5, 1, "", "a\r", -1, true},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    f.open(locked_db(c.flags, c.stored, c.dfver));
    f.backend.keys(c.typed);
    EXPECT_EQ(check_var_lock(f.run), c.result) << c.what;
    EXPECT_EQ(f.backend.keys_left(), 0u) << c.what;
    EXPECT_EQ(f.con.row_text(8).substr(21, 1) == "\xD5", c.box) << c.what;
  }
}

TEST(DesignLock, LeftArrowErasesAndOtherExtendedKeysAreIgnored) {
  test::RunRig f;
  f.open(locked_db(1, "AB"));
  f.backend.keys("ax");
  f.backend.ext(75);  // Left
  f.backend.ext(72);  // Up: ignored
  f.backend.keys("b\r");
  EXPECT_EQ(check_var_lock(f.run), 0);
}

// Any read that comes back short counts as locked, and nothing typed opens it.
TEST(DesignLock, ShortReadsRefuse) {
  struct Case {
    const char* what;
    int64_t cut;  // bytes of the form descriptor chunk left in the file (-1: entry outside)
  };
  const Case cases[] = {
      {"the table entry lies outside the file", -1},
      {"the flags are cut", 131},
      {"the password is cut", 140},
  };
  for (const Case& c : cases) {
    for (const std::string& typed : {std::string("\r"), std::string("abcd\r")}) {
      test::RunRig f;
      DtfBuilder b;
      if (c.cut < 0) {
        b.header_i32(df::form_descriptor, 100000);
      } else {
        const int64_t block =
            b.link(df::form_descriptor, 4, testdb::form_descriptor_chunk(1, "ABCD"));
        b.truncate(block * 64 + c.cut);
      }
      f.open(b);
      f.backend.keys(typed);
      EXPECT_EQ(check_var_lock(f.run), -1) << c.what << " typed " << typed.size();
      EXPECT_EQ(f.backend.keys_left(), 0u) << c.what;
    }
  }
}

// The box of the lock, and no trace of what was typed.
TEST(DesignLock, PasswordBoxScreen) {
  std::vector<ScreenCells> seen;
  for (const std::string& typed : {std::string("Se7ret!x"), std::string()}) {
    test::RunRig f;
    f.open(locked_db(1, "ABCD"));
    f.backend.keys(typed);
    f.backend.on_empty = [&] {
      seen.push_back(f.con.cells());
      return 13;
    };
    EXPECT_EQ(check_var_lock(f.run), -1);
    const Console& con = f.con;
    EXPECT_NE(con.row_text(1).find("KALDERIX Data Extraction Utility"), std::string::npos);
    test::expect_box(con, 22, 0x3F,
                     {{8, "╒═══════════════════════════════════╕"},
                      {9, "│"},
                      {11, "│                                   │"},
                      {12, "│ Password:"},
                      {13, "│                                   │"},
                      {14, "╘═══════════════════════════════════╛"}});
    test::expect_box(con, 58, 0x3F, {{9, "│"}, {10, "│"}, {12, "│"}});
    test::expect_box(con, 24, 0x30,
                     {{9, "Database is VAR locked"}, {10, "Enter password to continue"}});
    // The entry field is blank in cyan on cyan, the cursor just behind the typed length.
    EXPECT_EQ(test::text_at(con, 35, 12, 21), std::string(21, ' '));
    EXPECT_EQ(test::attr_mismatch(con, 35, 12, static_cast<int>(typed.size()), 0x33), 0);
    EXPECT_EQ(con.cursor_col(), 35 + static_cast<int>(typed.size()));
    EXPECT_EQ(con.cursor_row(), 12);
  }
  // What shows is a cell's character and background: blanks of either foreground look alike.
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < seen[0].size(); ++i) {
    EXPECT_EQ(seen[0][i].ch, seen[1][i].ch) << "cell " << i;
    EXPECT_EQ(seen[0][i].attr & 0x70, seen[1][i].attr & 0x70) << "cell " << i;
  }
}

// The lock in whole runs: it guards the programming only. A refusal ends "Extract
// Programming" at the refusal box and costs "Extract All" its PROGRAM.ASC alone.
TEST(DesignLockRun, RefusalPerMode) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string keys;  // after the warning box
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"programming, right password",
       {"-pc:\\out"},
       "P"
       "cust\r\r"
       "key\r",
       {"PROGRAM.ASC"}},
      {"programming, wrong password",
       {"-pc:\\out"},
       "P"
       "cust\r\r"
       "nope\r",
       {}},
      {"all, right password",
       {"c:\\db\\cust.dtf", "-pc:\\out"},
       "key\r",
       {"1.STR", "DESIGN.ASC", "PROGRAM.ASC"}},
      {"all, wrong password", {"c:\\db\\cust.dtf", "-pc:\\out"}, "nope\r", {"1.STR", "DESIGN.ASC"}},
  };
  for (const Case& c : cases) {
    HeadlessBackend be;
    Console con(be);
    MemoryFiles files;
    files.add_dir("C:\\OUT");
    files.set_current(2, "DB");
    DtfBuilder b = locked_db(1, "KEY");
    b.put(testdb::design_chunk(testdb::design_body("FORM")), 48);
    b.put(testdb::record_chunk(100, {"Ann"}));
    b.link(df::formula_loc, 7, testdb::programming_chunk({testdb::bytes("P1")}));
    files.add_file("C:\\DB\\CUST.DTF", b.bytes());
    be.keys("\r" + c.keys);
    EXPECT_EQ(kalderix(con, files, c.args), 0) << c.what;
    EXPECT_EQ(be.keys_left(), 0u) << c.what;
    EXPECT_EQ(files.list("C:\\OUT"), c.written) << c.what;
    if (c.written.empty()) {
      // The run ends at the refusal box, which stays on the screen.
      EXPECT_NE(con.row_text(10).find("Not a valid user id/password"), std::string::npos) << c.what;
      EXPECT_EQ(con.cursor_row(), 24) << c.what;
    }
  }
}

}  // namespace
}  // namespace kx
