// Fields drawn per record wait for a due frame, but the screen is whole whenever it is shown.
#include <gtest/gtest.h>

#include <string>

#include "driver/full_screen_reporter.h"
#include "extract/run.h"
#include "extract/scan.h"
#include "extract/work_buffers.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

// A terminal that never has a frame due between the forced ones.
class NeverDueBackend : public HeadlessBackend {
 public:
  bool frame_due() override { return false; }
};

std::string cells(const Console& con, int row, int from, int to) {
  return con.row_text(row).substr(from - 1, to - from + 1);
}

// On one thread and with the blocks decoded by pieces on threads of their own.
class ScanFramesOnThreads : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Threads, ScanFramesOnThreads, testing::Values(1, 4));

TEST_P(ScanFramesOnThreads, CountAndNameAreCurrentAtTheEndAndAtEveryFlush) {
  NeverDueBackend backend;
  backend.on_empty = [] { return 13; };
  Console con(backend);
  MemoryFiles files;
  files.add_dir("C:\\OUT");
  testdb::DtfBuilder b;
  for (int i = 0; i < 5; ++i) b.put(testdb::record_chunk(100 + i, {"a", "b", "c"}));
  b.put(testdb::record_chunk(200, {"x", "y"}));
  files.add_file("C:\\DB\\CUST.DTF", b.bytes());
  kx::Run run(con, files);
  FullScreenReporter reporter(run);
  run.reporter = &reporter;
  run.in_file = files.open_read("C:\\DB\\CUST.DTF");
  run.file_length = run.in_file->size();
  run.name_ptr = "C:\\DB\\CUST.DTF";
  run.drive = "C:";
  run.dir = "\\OUT\\";
  run.out.threads = GetParam();
  ASSERT_EQ(allocate(run), 1);

  Scan scan(run);
  scan.prepare();
  scan.step(3);  // three records of three fields
  ASSERT_TRUE(scan.flush());
  EXPECT_EQ(cells(con, 14, 46, 48), "3  ");
  EXPECT_EQ(cells(con, 12, 29, 40), "C:\\OUT\\3.STR");

  while (scan.step(100)) {
  }
  scan.finish();
  EXPECT_EQ(cells(con, 14, 46, 48), "6  ");
  EXPECT_EQ(cells(con, 12, 29, 40), "C:\\OUT\\2.STR");
  EXPECT_EQ(files.file_text("C:\\OUT\\2.STR"), "\"x\",\"y\"\r\n");
}

}  // namespace
}  // namespace kx
