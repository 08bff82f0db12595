// End to end on a pseudo-terminal: --realign on the full screen, Ctrl-C during its scan, and the
// realignment lines under the last screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dbfile/layout.h"
#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::PtyProcess;

constexpr int kWait = 20000;  // ms; the programming step pauses 2.5 s

// Customers under their 11 names with one in ten shifted, in CUST.DTF of `dir`, followed by
// `padding` zero bytes (a sparse tail the scan walks through). The design and programming sit
// near the start, so that the steps before the scan find them at once instead of searching the
// whole padding for them: only the scan takes its time.
bool write_shifted_db(const fs::path& dir, uintmax_t padding) {
  testdb::DtfBuilder b(5);
  b.put(testdb::design_chunk(testdb::design_body("CUSTOMER\xFF\x01NAME: ____")));
  b.link(df::formula_loc, 7, testdb::programming_chunk({testdb::bytes("plain")}));
  b.link(df::master_field_list, 5, testdb::field_name_chunk(testdb::RowMaker::customer_columns()));
  testdb::ShiftPlanter planter(b);
  testdb::RowMaker rows(5);
  for (int i = 0; i < 100; ++i) {
    planter.plant(100 + i, rows.customer(1000 + i),
                  i % 10 == 3 ? testdb::Shift::kRemoved : testdb::Shift::kNone);
  }
  const fs::path db = dir / "CUST.DTF";
  if (!b.write(db.string())) return false;
  std::error_code ec;
  if (padding > 0) fs::resize_file(db, fs::file_size(db) + padding, ec);
  return !ec;
}

// kalderix --csv --realign CUST.DTF on a pseudo-terminal, in a fresh directory that holds the
// shifted database followed by `padding` zero bytes, past its warning box.
struct PtyRealign : ::testing::Test {
  void start(uintmax_t padding) {
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_TRUE(write_shifted_db(tmp.path, padding));
    std::string err;
    p = PtyProcess::spawn({KX_BINARY, "--csv", "--realign", "CUST.DTF"}, tmp.path.string(), {},
                          err);
    ASSERT_TRUE(p) << err;
    ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
    p->send("\r");
  }

  test::TempDir tmp;
  std::unique_ptr<PtyProcess> p;
};

TEST_F(PtyRealign, TheRealignmentIsSaidUnderTheLastScreen) {
  ASSERT_NO_FATAL_FAILURE(start(0));
  EXPECT_EQ(p->wait_exit(kWait), 0) << p->screen().dump();
  EXPECT_FALSE(p->screen().alternate());
  EXPECT_TRUE(p->screen().contains("Extraction Complete!")) << p->screen().dump();
  EXPECT_TRUE(
      p->screen().contains("kalderix: Realigned records of 10 fields: 10 realigned into "
                           "11 fields (10 "))
      << p->screen().dump();
  EXPECT_TRUE(p->screen().contains(", 0 left as they are")) << p->screen().dump();
  EXPECT_TRUE(fs::exists(tmp.path / "11.csv"));
  EXPECT_FALSE(fs::exists(tmp.path / "10.csv"));
}

TEST_F(PtyRealign, CtrlCAndYDuringTheScanStillPlaceTheRecordsThatWaited) {
  // Empty blocks behind the records make the scan last long enough to be interrupted there,
  // with every record read and the shifted ones still waiting.
  ASSERT_NO_FATAL_FAILURE(start(uintmax_t{4} << 30));
  ASSERT_TRUE(p->wait_for_text("EXTRACTING DATA RECORDS", kWait)) << p->screen().dump();
  ASSERT_TRUE(p->wait_for_text("90", kWait)) << p->screen().dump();
  p->send("\x03");
  ASSERT_TRUE(p->wait_for_text("Quit? (y/n)", kWait)) << p->screen().dump();
  p->send("y");
  EXPECT_EQ(p->wait_exit(kWait), 0) << p->screen().dump();
  EXPECT_FALSE(p->screen().alternate());
  EXPECT_TRUE(p->modes().canonical);
  EXPECT_TRUE(p->screen().contains("Extraction Cancelled by User !")) << p->screen().dump();
  EXPECT_TRUE(
      p->screen().contains("kalderix: Realigned records of 10 fields: 10 realigned into "
                           "11 fields (10 "))
      << p->screen().dump();
  EXPECT_TRUE(fs::exists(tmp.path / "11.csv"));
  EXPECT_FALSE(fs::exists(tmp.path / "10.csv"));
}

}  // namespace
}  // namespace kx
