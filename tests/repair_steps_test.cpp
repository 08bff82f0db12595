// The repair after the walk, a step at a time: the full screen and the batch line show that it
// goes on, and a break there is taken as in the walk (the question box, whole files on a stop).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/scan.h"
#include "platform/break_flag.h"
#include "platform/progress_line.h"
#include "tests/batch_support.h"
#include "tests/run_rig.h"

namespace kx {
namespace {

using test::EnterAfter;
using test::RunRig;

// `intact` two-field records, and after every other one of the first 2 * `damaged` a record
// whose crn is 0: the scan skips those and the repair takes them back ("header:crn").
testdb::DtfBuilder crn_damaged_db(int intact, int damaged) {
  testdb::DtfBuilder b;
  for (int i = 0; i < intact; ++i) {
    b.put(testdb::record_chunk(100 + i, {std::to_string(1001 + i), i % 2 ? "Smith" : "Jones"}));
    if (i % 2 == 1 && i / 2 < damaged) {
      testdb::Bytes chunk = testdb::record_chunk(5000 + i, {std::to_string(7001 + i), "Brown"});
      chunk[0] = chunk[1] = chunk[2] = chunk[3] = 0;
      b.put(chunk);
    }
  }
  return b;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));  // a cut line: never there when a file is whole
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The walk ends with the figure and the bar full and the repair's line on the screen; each
// step after it takes one candidate (16 blocks a candidate), the line says how far it came, and
// the closing line covers it at the end. The repaired records come after all the others.
TEST(RepairSteps, TheScreenShowsTheRepairGoOnAfterTheWalk) {
  RunRig rig{EnterAfter{}};
  ASSERT_TRUE(rig.open(crn_damaged_db(40, 12)));
  rig.run.out.repair = true;
  Scan scan(rig.run);
  scan.prepare();
  ASSERT_TRUE(scan.step(int64_t{1} << 30));  // the whole walk, then the repair waits
  EXPECT_EQ(rig.cells(18, 52, 54), "100");
  EXPECT_EQ(rig.con.row_text(19).substr(23, 33), std::string(33, '\xDB'));
  const auto repair_line = [](int done) {
    std::string line = " Repairing skipped records: " + std::to_string(done) + " of 12";
    return line.append(48 - line.size(), ' ');
  };
  EXPECT_EQ(rig.cells(15, 16, 63), repair_line(0));
  int steps = 1;
  while (scan.step(Scan::kBlocksPerRepair)) {
    ++steps;
    EXPECT_EQ(rig.cells(15, 16, 63), repair_line(steps - 1));
  }
  EXPECT_EQ(steps, 12);  // the twelfth step took the last candidate and ended the scan
  EXPECT_EQ(scan.state(), Scan::State::kEnded);
  scan.finish();
  EXPECT_NE(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos);
  EXPECT_EQ(rig.con.row_text(15).find("Repairing"), std::string::npos);
  const std::vector<std::string> lines = lines_of(rig.out("2.STR"));
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[39], "\"1040\",\"Smith\"");
  EXPECT_EQ(lines[40], "\"7002\",\"Brown\"");
  EXPECT_EQ(lines[51], "\"7024\",\"Brown\"");
}

// Ctrl-C during the repair asks over the scan's screen. 'n' goes on to the same files as a run
// without the break, the figure, the bar and the repair's line drawn again; 'y' stops with every
// file whole under its own name: the records as stored and the repairs made before the stop.
TEST(RepairSteps, ABreakDuringTheRepairIsTakenAsInTheWalk) {
  const testdb::DtfBuilder db = crn_damaged_db(40, 12);
  RunRig plain{EnterAfter{}};
  ASSERT_TRUE(plain.open(db));
  plain.run.out.repair = true;
  {
    Scan scan(plain.run);
    scan.prepare();
    while (scan.step(Scan::kBlocksPerRepair)) {
    }
    scan.finish();
  }
  const std::string whole = plain.out("2.STR");
  ASSERT_EQ(lines_of(whole).size(), 52u);

  for (const char answer : {'n', 'y'}) {
    SCOPED_TRACE(answer);
    RunRig rig{EnterAfter{std::string(1, answer)}};
    ASSERT_TRUE(rig.open(db));
    rig.run.out.repair = true;
    Scan scan(rig.run);
    scan.prepare();
    ASSERT_TRUE(scan.step(int64_t{1} << 30));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(scan.step(Scan::kBlocksPerRepair));
    request_break();
    const bool goes_on = scan.step(Scan::kBlocksPerRepair);
    EXPECT_FALSE(break_requested());
    if (answer == 'n') {
      ASSERT_TRUE(goes_on);
      EXPECT_EQ(rig.cells(18, 52, 54), "100");
      EXPECT_EQ(rig.cells(15, 17, 50), "Repairing skipped records: 6 of 12");
      while (scan.step(Scan::kBlocksPerRepair)) {
      }
      scan.finish();
      EXPECT_EQ(rig.out("2.STR"), whole);
      EXPECT_NE(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos);
      continue;
    }
    EXPECT_FALSE(goes_on);
    EXPECT_TRUE(scan.cancelled());
    scan.finish();
    EXPECT_NE(rig.con.row_text(15).find("Extraction Cancelled by User !"), std::string::npos);
    EXPECT_TRUE(rig.has("2.STR"));
    EXPECT_FALSE(rig.has("2.STR.UNFINISHED"));
    // The 40 as stored and the 5 repaired before the break, each line whole.
    const std::string stopped = rig.out("2.STR");
    const std::vector<std::string> lines = lines_of(stopped);
    ASSERT_EQ(lines.size(), 45u) << stopped;
    EXPECT_EQ(stopped, whole.substr(0, stopped.size()));
    EXPECT_EQ(stopped.substr(stopped.size() - 2), "\r\n");
  }
}

// In batch the progress line says that the repair goes on and how far it came, then names the
// file again at the end. Without --repair it never mentions one.
TEST(RepairSteps, TheBatchLineShowsTheRepairGoOn) {
  const testdb::DtfBuilder db = crn_damaged_db(1200, 600);
  for (const bool repair : {true, false}) {
    SCOPED_TRACE(repair ? "--repair" : "without --repair");
    test::BatchRig rig(db);
    std::ostringstream line;
    uint64_t now = 0;
    ProgressLine progress(
        line, true, [&now] { return now += 1000; }, 100, 1);
    rig.progress = &progress;
    std::vector<std::string> args = {"--data"};
    if (repair) args.push_back("--repair");
    ASSERT_EQ(rig.run(args), 0) << rig.err.str();
    const std::string drawn = line.str();
    // The walk's records, then the first step's repairs among them.
    const size_t start =
        drawn.find("\rkalderix: 100%  1200 records  repairing skipped records: 0 of 600");
    const size_t some = drawn.find("records  repairing skipped records: " +
                                   std::to_string(4096 / Scan::kBlocksPerRepair) + " of 600");
    EXPECT_EQ(start != std::string::npos, repair) << drawn;
    EXPECT_EQ(some != std::string::npos, repair) << drawn;
    const std::string last =
        repair ? "1800 records  C:\\OUT\\2.STR" : "1200 records  C:\\OUT\\2.STR";
    const size_t end = drawn.rfind("\rkalderix: 100%  ");
    ASSERT_NE(end, std::string::npos) << drawn;
    EXPECT_EQ(drawn.substr(end + 17, last.size()), last) << drawn;
    if (repair) {
      EXPECT_LT(start, some);
      EXPECT_LT(some, end);
    }
  }
}

}  // namespace
}  // namespace kx
