// End to end on a pseudo-terminal: the real binary salvages a generated database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::PtyProcess;

constexpr int kWait = 20000;  // ms; the design and programming steps pause 5 s in all

using test::read_file;
using test::TempDir;

TEST(PtySalvage, CommandLineRunWritesEveryRecordFile) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"1001", "Smith", "Ann", "Main St 1"}));
  b.put(testdb::record_chunk(101, {"1002", "Jones", "Bo\"b", "Elm\tSt"}));
  b.put(testdb::record_chunk(102, {"1003", "Lee"}));   // damaged: two fields only
  b.put(testdb::record_chunk(103, {"", "", "", ""}));  // all empty: not written
  b.put(testdb::record_chunk(104, {"1004",
                                   "\x8E"
                                   "ker",
                                   "Eva", ""}));
  b.pad_to(1 << 20);
  ASSERT_TRUE(b.write((tmp.path / "cust.dtf").string()));
  fs::create_directory(tmp.path / "out");
  fs::create_directory(tmp.path / "OLD");
  std::ofstream(tmp.path / "out" / "4.STR") << "stale line\r\n";

  std::string err;
  auto p = PtyProcess::spawn({KX_BINARY, "CUST.DTF", "-pout"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("Extraction Complete!", kWait)) << p->screen().dump();
  EXPECT_EQ(p->wait_exit(kWait), 0);

  const test::VtGrid& s = p->screen();
  EXPECT_FALSE(s.alternate());
  EXPECT_TRUE(p->modes().canonical);
  EXPECT_TRUE(p->modes().echo);
  // The main screen shows the program's last screen only if the terminal keeps it; the output
  // captured before the end shows the progress screen's final state.
  test::VtGrid last;
  const std::string& out = p->output();
  const size_t leave = out.rfind("\x1B[?1049l");
  last.feed(leave == std::string::npos ? out : out.substr(0, leave));
  EXPECT_TRUE(last.contains("EXTRACTING DATA RECORDS")) << last.dump();
  EXPECT_EQ(last.row_text(15).find("Extraction Complete!"), 29u) << last.dump();
  EXPECT_EQ(last.row_text(14).substr(45, 2), "4 ") << last.dump();
  EXPECT_EQ(last.row_text(18).substr(51, 3), "100") << last.dump();
  EXPECT_EQ(last.row_text(19).substr(23, 33), std::string(33, '\xDB')) << last.dump();
  EXPECT_NE(last.row_text(11).find("CUST.DTF"), std::string::npos) << last.dump();

  EXPECT_EQ(read_file(tmp.path / "out" / "4.STR"),
            "\"1001\",\"Smith\",\"Ann\",\"Main St 1\"\r\n"
            "\"1002\",\"Jones\",\"Bo'b\",\"Elm St\"\r\n"
            "\"1004\",\"\x8E"
            "ker\",\"Eva\",\"\"\r\n");
  EXPECT_EQ(read_file(tmp.path / "out" / "2.STR"), "\"1003\",\"Lee\"\r\n");
  EXPECT_TRUE(fs::is_empty(tmp.path / "OLD"));
}

// A name the code page lacks opens the file it names on the full screen too, shown as its code
// points where the screen cannot draw it. Before: the file did not open and the main menu came
// up without a word.
TEST(PtySalvage, ANameBeyondTheCodePageOpensAndIsShownAsCodePoints) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"1001", "Smith"}));
  b.put(testdb::record_chunk(101, {"1002", "Jones"}));
  ASSERT_TRUE(b.write((tmp.path / "日本.dtf").string()));
  fs::create_directory(tmp.path / "Søren");

  std::string err;
  auto p = PtyProcess::spawn({KX_BINARY, "日本.dtf", "-pSøren"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("Extraction Complete!", kWait)) << p->screen().dump();
  EXPECT_EQ(p->wait_exit(kWait), 0);
  test::VtGrid last;
  const std::string& out = p->output();
  last.feed(out.substr(0, out.rfind("\x1B[?1049l")));
  EXPECT_NE(last.row_text(11).find("{65E5}{672C}.DTF"), std::string::npos) << last.dump();
  EXPECT_NE(last.row_text(12).find("S{00F8}REN\\2.STR"), std::string::npos) << last.dump();
  EXPECT_EQ(read_file(tmp.path / "Søren" / "2.STR"),
            "\"1001\",\"Smith\"\r\n\"1002\",\"Jones\"\r\n");
}

}  // namespace
}  // namespace kx
