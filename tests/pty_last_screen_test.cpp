// After the program ends, its last screen stays readable above the shell's prompt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/foreign_files.h"
#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(PtyLastScreen, TheClosingScreenIsPrintedOnTheTerminalsOwnScreen) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const fs::path& dir = tmp.path;
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"1001", "Smith"}));
  b.put(testdb::record_chunk(101, {"1002", "Jones"}));
  ASSERT_TRUE(b.write((dir / "cust.dtf").string()));

  std::string err;
  auto p = test::PtyProcess::spawn({KX_BINARY, "CUST.DTF"}, dir.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", 20000)) << p->screen().dump();
  p->send("\r");
  EXPECT_EQ(p->wait_exit(30000), 0) << p->screen().dump();
  EXPECT_FALSE(p->screen().alternate());
  EXPECT_TRUE(p->screen().contains("Extraction Complete!")) << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("Number of records extracted:  2")) << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("KALDERIX Data Extraction Utility")) << p->screen().dump();
}

// --repair on the full screen: the repaired record comes after the others, and the count of the
// repairs by kind stays under the last screen.
TEST(PtyLastScreen, RepairsAreCountedUnderTheLastScreen) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  testdb::DtfBuilder b;
  for (int i = 0; i < 30; ++i) {
    testdb::Bytes chunk =
        testdb::record_chunk(100 + i, {std::to_string(1001 + i), i % 2 ? "Smith" : "Jones"});
    if (i == 12) chunk[0] = chunk[1] = chunk[2] = chunk[3] = 0;  // crn 0: skipped by the scan
    b.put(chunk);
  }
  ASSERT_TRUE(b.write((tmp.path / "cust.dtf").string()));
  std::string err;
  auto p = test::PtyProcess::spawn({KX_BINARY, "--repair", "CUST.DTF"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", 20000)) << p->screen().dump();
  p->send("\r");
  EXPECT_EQ(p->wait_exit(30000), 0) << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("Number of records extracted:  30")) << p->screen().dump();
  EXPECT_TRUE(
      p->screen().contains("kalderix: Repaired records: 1 (header 1, table 0, offset 0, span 0)"))
      << p->screen().dump();
  std::ifstream in(tmp.path / "2.STR", std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines.substr(lines.size() - 16), "\"1013\",\"Jones\"\r\n") << lines;
}

// A picture named as the database: a box says what it is before any step, and after Esc the
// line under the last screen keeps it. Before: "Not a valid user id/password" was all it said.
TEST(PtyLastScreen, AFileThatIsNoDatabaseIsNamedBeforeTheStepsAndAfterTheEnd) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const testdb::Bytes png = test::png_picture();
  std::ofstream(tmp.path / "PICTURE.DTF", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  std::string err;
  auto p = test::PtyProcess::spawn({KX_BINARY, "PICTURE.DTF"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", 20000)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("THIS IS NOT A .DTF DATABASE:", 20000)) << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("not a .DTF database (no database")) << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("Not a valid user id/password")) << p->screen().dump();
  p->send("\x1B");
  EXPECT_EQ(p->wait_exit(30000), 0) << p->screen().dump();
  EXPECT_FALSE(p->screen().alternate());
  EXPECT_TRUE(
      p->screen().contains("kalderix: PICTURE.DTF: not a .DTF database (no database header)"))
      << p->screen().dump();
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator{}), 1)
      << "nothing written";
}

}  // namespace
}  // namespace kx
