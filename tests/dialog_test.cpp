// Tests of the source file dialog: the default name, editing, opening, failures and destinations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "ui/source_dialog.h"

namespace kx {
namespace {

constexpr int kEsc = 27;
constexpr uint8_t kWhiteOnBlue = 0x1F;
constexpr uint8_t kYellowOnBlue = 0x1E;

std::string backspaces(int n) {
  return std::string(static_cast<size_t>(n), '\b');
}

// Drive C: current in C:\DB with C:\DB\CUST.DTF present.
struct DialogTest : ::testing::Test {
  DialogTest() {
    files.set_current(2, "DB");
    files.add_file("C:\\DB\\CUST.DTF", std::string_view("database"));
  }
  int run(int flag = 1) { return get_source_file(con, files, flag, out); }
  int wrong_keys() const {
    int n = 0;
    for (const Tone& t : be.tones()) n += t.hz == 1600 && t.duration_ms == 50;
    return n;
  }

  HeadlessBackend be;
  Console con{be};
  MemoryFiles files;
  SourceChoice out;
};

TEST_F(DialogTest, DefaultNameAndScreen) {
  struct Case {
    int drive;
    std::string dir;
    std::string shown;
  };
  for (const Case& c :
       {Case{2, "DB", "C:\\DB\\"}, Case{2, "", "C:\\"}, Case{3, "WORK\\DATA", "D:\\WORK\\DATA\\"},
        // Too long for the field: empty, which means the current directory.
        Case{2, std::string(40, 'L') + "\\" + std::string(40, 'M'), ""},
        // A character the screen cannot show (a directory 日本 on the host): empty too.
        Case{2, "X\\\x10\xE6\x97\xA5", ""}}) {
    SCOPED_TRACE(c.shown);
    HeadlessBackend be2;
    Console con2(be2);
    MemoryFiles files2;
    files2.set_current(c.drive, c.dir);
    std::string row20;
    int cursor_col = 0;
    be2.on_empty = [&] {
      row20 = con2.row_text(20);
      cursor_col = con2.cursor_col();
      EXPECT_TRUE(con2.cursor_visible());
      EXPECT_EQ(con2.cursor_row(), 20);
      return kEsc;
    };
    SourceChoice choice;
    EXPECT_EQ(get_source_file(con2, files2, 1, choice), kDialogEscapedName);
    EXPECT_EQ(row20.substr(9, 12), "  File name:");
    EXPECT_EQ(row20.substr(22, c.shown.size() + 1), c.shown + " ");
    EXPECT_EQ(cursor_col, 23 + static_cast<int>(c.shown.size()));
  }
}

TEST_F(DialogTest, BoxShadowAndColours) {
  be.on_empty = [&] {
    for (int col = 10; col <= 70; ++col) {
      for (int row = 19; row <= 22; ++row) EXPECT_EQ(con.cell(col, row).attr >> 4, 1) << col;
    }
    for (int row = 20; row <= 23; ++row) {
      EXPECT_EQ(con.cell(71, row), (Cell{0xB2, 0x00})) << row;
      EXPECT_EQ(con.cell(72, row), (Cell{0xB2, 0x00})) << row;
    }
    EXPECT_EQ(con.cell(12, 23), (Cell{0xB2, 0x00}));
    EXPECT_EQ(con.cell(11, 23), Cell{});  // left of the shadow: untouched
    EXPECT_EQ(con.cell(12, 20).attr, kYellowOnBlue);
    EXPECT_EQ(con.cell(23, 20), (Cell{'C', kWhiteOnBlue}));
    return kEsc;
  };
  EXPECT_EQ(run(), kDialogEscapedName);
}

// Keys typed into the name field (after the default C:\DB\) and what the dialog opens.
TEST_F(DialogTest, NameEditsAndOpen) {
  struct Case {
    const char* what;
    std::string keys;             // name field, then Enter on the destination
    std::vector<int> ext_before;  // extended keys sent before the keys
    std::string name_ptr;
  };
  const std::vector<Case> cases = {
      {"bare name gets .DTF", "cust\r\r", {}, "C:\\DB\\CUST.DTF"},
      {".dtf in lower case", "cust.dtf\r\r", {}, "C:\\DB\\CUST.DTF"},
      {".Dtf mixed", "Cust.Dtf\r\r", {}, "C:\\DB\\CUST.DTF"},
      {"extended keys change nothing",
       "cust\r\r",
       {72, 75, 77, 80, 59, 71, 83},
       "C:\\DB\\CUST.DTF"},
      {"backspace edits", "cusx\bt\r\r", {}, "C:\\DB\\CUST.DTF"},
      {"control characters refused", "cu\t\nst\x01\r\r", {}, "C:\\DB\\CUST.DTF"},
      {"backspace on empty", backspaces(10) + "cust\r\r", {}, "CUST.DTF"},
      {"full path typed", backspaces(6) + "c:\\db\\cust\r\r", {}, "C:\\DB\\CUST.DTF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend be2;
    Console con2(be2);
    for (int scan : c.ext_before) be2.ext(scan);
    be2.keys(c.keys);
    SourceChoice choice;
    ASSERT_EQ(get_source_file(con2, files, 1, choice), 1);
    EXPECT_EQ(be2.keys_left(), 0u);
    EXPECT_EQ(choice.name_ptr, c.name_ptr);
    ASSERT_NE(choice.in_file, nullptr);
    EXPECT_EQ(choice.in_file->size(), 8);
  }
}

// What the failure box shows on row 11 from column 24, and the menu put back with the mode.
TEST_F(DialogTest, FailedOpenShowsBoxRedrawsMenuAndAsksAgain) {
  struct Case {
    std::string typed;  // after the default C:\DB\; ".DTF" is appended
    std::string shown;  // row 11 from column 24
    int flag;
  };
  const std::string t23(23, 'N');  // C:\DB\ + 23 + .DTF = 33 characters: shown whole
  const std::string t24(24, 'N');  // 34 characters: cut to 30 and "..."
  const std::vector<Case> cases = {
      {"CUST.DAT", "C:\\DB\\CUST.DAT.DTF", 1},
      {"", "C:\\DB\\.DTF", 3},
      {t23, "C:\\DB\\" + t23 + ".DTF", 4},
      {t24, "C:\\DB\\" + t24.substr(0, 24) + "...", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    HeadlessBackend be2;
    Console con2(be2);
    be2.keys(c.typed + "\r");
    int waits = 0;
    std::string box_row11, box_row10, dialog_row20;
    uint8_t dialog_row19_attr = 0;
    ScreenCells again{};
    be2.on_empty = [&]() -> int {
      if (waits++ == 0) {
        box_row10 = con2.row_text(10);
        box_row11 = con2.row_text(11);
        dialog_row20 = con2.row_text(20);
        dialog_row19_attr = con2.cell(40, 19).attr;
        return 'k';  // any key leaves the box
      }
      again = con2.cells();
      return kEsc;
    };
    SourceChoice choice;
    EXPECT_EQ(get_source_file(con2, files, c.flag, choice), kDialogEscapedName);
    EXPECT_EQ(waits, 2);
    EXPECT_NE(box_row10.find("UNABLE TO OPEN SOURCE FILE:"), std::string::npos);
    EXPECT_EQ(box_row11.substr(23, c.shown.size() + 1), c.shown + " ");
    // The box clears only the name field before it is drawn: the dialog stays around it.
    EXPECT_EQ(dialog_row20.substr(9, 12), "  File name:");
    EXPECT_EQ(dialog_row20.substr(22, 47), std::string(47, ' '));
    EXPECT_EQ(dialog_row19_attr >> 4, 1);
    // The second prompt: the menu screen with the chosen item highlighted, the dialog afresh.
    auto at = [&](int col, int row) { return again[(row - 1) * kCols + col - 1]; };
    for (int item = 1; item <= 5; ++item) {
      EXPECT_EQ(at(27, 10 + item).attr, item == c.flag ? 0x3F : 0x30) << item;
    }
    EXPECT_EQ(at(1, 5).ch, 0xB0);
    std::string field;
    for (int col = 23; col <= 30; ++col) field += static_cast<char>(at(col, 20).ch);
    EXPECT_EQ(field, "C:\\DB\\  ");
  }
}

TEST_F(DialogTest, FieldLimits) {
  // The name field takes 75 characters; three more are refused with the wrong-key tone.
  const std::string name = std::string(71, 'A') + ".DTF";
  files.add_file("C:\\DB\\" + name, std::string_view("x"));
  be.keys(backspaces(6) + name + "ZZZ\r");
  // The destination takes 78; the backslash that Enter adds makes 79.
  const std::string dest = std::string(78, 'o');
  be.keys(dest + "pq\r");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(out.name_ptr, name);
  EXPECT_EQ(out.output_filename, dest + "\\");
  EXPECT_EQ(wrong_keys(), 5);
}

TEST_F(DialogTest, LongTextsShowTheirEndInsideTheField) {
  const std::string typed = "SOME\\VERY\\LONG\\PATH\\TO\\THE\\DATABASE\\FILES\\CUST";
  be.keys(typed);
  std::string row20;
  int cursor_col = 0;
  be.on_empty = [&] {
    row20 = con.row_text(20);
    cursor_col = con.cursor_col();
    return kEsc;
  };
  EXPECT_EQ(run(), kDialogEscapedName);
  const std::string text = "C:\\DB\\" + typed;
  ASSERT_GT(text.size(), 46u);
  // 46 cells from column 23: "..." and the end of the text; the cursor in column 69.
  EXPECT_EQ(row20.substr(22, 46), "..." + text.substr(text.size() - 43));
  EXPECT_EQ(row20.substr(68, 12), std::string(12, ' ').replace(2, 2, "\xB2\xB2"));
  EXPECT_EQ(cursor_col, 69);
}

TEST_F(DialogTest, BackspaceAfterLongTextLeavesNoTail) {
  be.keys("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ" + backspaces(30));
  std::string row20;
  be.on_empty = [&] {
    row20 = con.row_text(20);
    return kEsc;
  };
  EXPECT_EQ(run(), kDialogEscapedName);
  EXPECT_EQ(row20.substr(22, 47), "C:\\DB\\ABCDEF" + std::string(35, ' '));
}

TEST_F(DialogTest, Destinations) {
  struct Case {
    const char* what;
    std::string name_keys;  // after the default C:\DB\, up to and including Enter
    std::string dest_keys;
    std::string output_filename, drive, dir;
    bool ext_first = false;  // arrows, F1 and Del sent before the destination keys
  };
  const std::string clear6 = backspaces(6);
  const std::vector<Case> cases = {
      {"accepted default", "cust\r", "\r", "C:\\DB\\", "C:", "\\DB\\"},
      {"emptied", "cust\r", clear6 + "\r", "\\", "C:", "\\DB\\"},
      {"lone backslash", "cust\r", clear6 + "\\\r", "\\", "C:", "\\DB\\"},
      {"D:", "cust\r", clear6 + "D:\r", "D:\\", "D:", "\\"},
      {"OUT", "cust\r", clear6 + "OUT\r", "OUT\\", "", "OUT\\"},
      {"not upper-cased", "cust\r", clear6 + "e:\\out\\x\r", "e:\\out\\x\\", "e:", "\\out\\x\\"},
      {"trailing backslash kept", "cust\r", "OUT\\\r", "C:\\DB\\OUT\\", "C:", "\\DB\\OUT\\"},
      {"bare name: empty default", backspaces(6) + "cust\r", "\r", "\\", "", ""},
      {"extended keys ignored", "cust\r", "\r", "C:\\DB\\", "C:", "\\DB\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend be2;
    Console con2(be2);
    be2.keys(c.name_keys);
    if (c.ext_first) {
      for (int scan : {75, 72, 80, 59, 83}) be2.ext(scan);
    }
    be2.keys(c.dest_keys);
    SourceChoice choice;
    ASSERT_EQ(get_source_file(con2, files, 1, choice), 1);
    EXPECT_EQ(be2.keys_left(), 0u);
    EXPECT_EQ(choice.output_filename, c.output_filename);
    EXPECT_EQ(choice.drive, c.drive);
    EXPECT_EQ(choice.dir, c.dir);
    // The dialog hands back a full-screen window with the cursor on row 24.
    EXPECT_EQ(con2.win_top(), 1);
    EXPECT_EQ(con2.cursor_row(), 24);
    EXPECT_EQ(con2.cursor_col(), 1);
  }
}

TEST_F(DialogTest, DestinationPromptShowsTheDefault) {
  be.keys("cust\r");
  std::string row21;
  be.on_empty = [&] {
    row21 = con.row_text(21);
    EXPECT_EQ(con.cursor_col(), 40);
    EXPECT_EQ(con.cell(34, 21).attr, kWhiteOnBlue);
    return kEsc;
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row21.substr(9, 23), " Destination directory:");
  EXPECT_EQ(row21.substr(33, 7), "C:\\DB\\ ");
  // Esc at the destination: 0, the console reset, the screen kept.
  EXPECT_TRUE(con.cursor_visible());
  EXPECT_EQ(con.row_text(21), row21);
}

TEST_F(DialogTest, EscAtTheNameClearsTheScreen) {
  be.keys("cu");
  be.key(kEsc);
  EXPECT_EQ(run(), kDialogEscapedName);
  EXPECT_EQ(out.in_file, nullptr);
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_EQ(con.row_text(row), std::string(80, ' ')) << row;
  }
  EXPECT_EQ(con.cell(40, 20).attr, con.startup_attribute());
  EXPECT_TRUE(con.cursor_visible());
  EXPECT_EQ(con.win_right(), kCols);
}

}  // namespace
}  // namespace kx
