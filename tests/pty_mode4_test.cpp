// End to end on a pseudo-terminal: "Extract All" on a version 5 database writes every file.
#include <gtest/gtest.h>

#include "tests/pty_extract_support.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

using test::PtyProcess;

constexpr int kWait = 20000;  // ms; the design and programming steps pause 5 s in all

TEST(PtyMode4, DesignProgrammingAndRecordsInOrder) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  ASSERT_TRUE(test::SampleDb{}.build().write((tmp.path / "CUST.DTF").string()));

  std::string err;
  auto p = PtyProcess::spawn({KX_BINARY, "CUST.DTF"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  p->send("\r");

  // The three extraction screens, one after the other.
  ASSERT_TRUE(p->wait_for(
      [](const test::VtGrid& s) {
        return s.contains("\"Form Design\"") && s.contains("Extraction Complete !");
      },
      kWait))
      << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("DESIGN.ASC")) << p->screen().dump();
  ASSERT_TRUE(p->wait_for(
      [](const test::VtGrid& s) {
        return s.contains("\"Program Spec\"") && s.contains("Extraction Complete !");
      },
      kWait))
      << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("PROGRAM.ASC")) << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("\"Form Design\""));
  ASSERT_TRUE(p->wait_for_text("EXTRACTING DATA RECORDS", kWait)) << p->screen().dump();
  EXPECT_EQ(p->wait_exit(kWait), 0);

  EXPECT_EQ(test::files_in(tmp.path),
            (std::set<std::string>{"CUST.DTF", "DESIGN.ASC", "PROGRAM.ASC", "3.STR", "2.STR"}));
  EXPECT_EQ(test::read_file(tmp.path / "DESIGN.ASC"), test::SampleDb::kDesign);
  EXPECT_EQ(test::read_file(tmp.path / "PROGRAM.ASC"), test::SampleDb::kProgram);
  EXPECT_EQ(test::read_file(tmp.path / "3.STR"), test::SampleDb::k3Str);
  EXPECT_EQ(test::read_file(tmp.path / "2.STR"), test::SampleDb::k2Str);
}

}  // namespace
}  // namespace kx
