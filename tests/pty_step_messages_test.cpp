// End to end on a pseudo-terminal: what the full screen says when the form design is missing,
// and the record box after the first data file could not be opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/pty_extract_support.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

using test::PtyProcess;

constexpr int kWait = 20000;  // ms

constexpr char kNotExtracted[] = "  Structure is missing/damaged -- Not Extracted  ";

TEST(PtyStepMessages, AMissingFormDesignIsReportedAsMissingNotAsADiskProblem) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  testdb::DtfBuilder b;  // records, and no design chunk at all
  b.put(testdb::record_chunk(100, {"1001", "Smith"}));
  ASSERT_TRUE(b.write((tmp.path / "NODESIGN.DTF").string()));

  std::string err;
  auto p = PtyProcess::spawn({KX_BINARY, "NODESIGN.DTF"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  const int bells_before = p->screen().bells();
  p->send("\r");
  ASSERT_TRUE(p->wait_for(
      [](const test::VtGrid& s) {
        return s.contains("\"Form Design\"") && s.contains(kNotExtracted);
      },
      kWait))
      << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("Unable to open export file")) << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("DESIGN.ASC")) << p->screen().dump();
  EXPECT_GT(p->screen().bells(), bells_before) << "the failure sound";
  EXPECT_EQ(p->wait_exit(kWait), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "DESIGN.ASC"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path / "2.STR"));
}

TEST(PtyStepMessages, AfterTheFirstDataFileCannotBeOpenedTheRecordBoxShowsNoCount) {
  test::TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"1001", "Smith", "Ann"}));
  b.put(testdb::record_chunk(101, {"1002", "Jones", "Bo"}));
  ASSERT_TRUE(b.write((tmp.path / "CUST.DTF").string()));
  // The first record's file is a directory: it cannot be opened.
  std::filesystem::create_directory(tmp.path / "3.STR");

  std::string err;
  auto p = PtyProcess::spawn({KX_BINARY, "CUST.DTF"}, tmp.path.string(), {}, err);
  ASSERT_TRUE(p) << err;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("EXPORT", kWait)) << p->screen().dump();
  ASSERT_TRUE(p->wait_for([](const test::VtGrid& s) { return s.contains("3.STR"); }, kWait))
      << p->screen().dump();
  p->send("\r");  // the export failure box waits for a key
  ASSERT_TRUE(p->wait_for(
      [](const test::VtGrid& s) {
        return s.contains("EXTRACTING DATA RECORDS") && s.contains("Unable to open export file");
      },
      kWait))
      << p->screen().dump();
  EXPECT_EQ(p->wait_exit(kWait), 0);
  // Row 14: "Number of records extracted:" and nothing after it (columns 46 to 64).
  const std::string row = p->screen().row_text(14);
  EXPECT_NE(row.find("Number of records extracted:"), std::string::npos) << p->screen().dump();
  EXPECT_EQ(row.substr(45, 19), std::string(19, ' ')) << p->screen().dump();
  EXPECT_NE(p->screen().row_text(12).find("3.STR"), std::string::npos) << p->screen().dump();
}

}  // namespace
}  // namespace kx
