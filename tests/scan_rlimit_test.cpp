// A real write failure: the scan under a file size limit on the host file system.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "extract/scan.h"
#include "extract/work_buffers.h"
#include "platform/headless_console.h"
#include "platform/host_files.h"
#include "tests/host_temp.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(ScanRlimit, FileSizeLimitCutsBackToWholeLinesAndCountsThem) {
  const test::TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const fs::path& dir = temp.path;
  const std::string kPad(190, 'x');  // 50 lines of about 200 bytes: well past the limit
  testdb::DtfBuilder b;
  for (int i = 0; i < 50; ++i)
    b.put(testdb::record_chunk(100 + i, {"record " + std::to_string(i) + kPad}));
  ASSERT_TRUE(b.write((dir / "DB.DTF").string()));
  constexpr rlim_t kLimit = 4096 + 100;  // the database is written; the output may not pass it

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The signal as a shell leaves it; the program's own start turns it into a write error.
    signal(SIGXFSZ, SIG_DFL);
    make_file_size_limit_a_write_error();
    rlimit lim{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &lim);
    HeadlessBackend backend;
    backend.on_empty = [] { return 13; };
    Console con(backend);
    HostFiles files(dir.string());
    kx::Run run(con, files);
    run.in_file = files.open_read("DB.DTF");
    if (!run.in_file || allocate(run) == 0) _exit(255);
    run.file_length = run.in_file->size();
    run.name_ptr = "DB.DTF";
    Scan scan(run, ReadAhead::kDefaultPiece, 64, /*flush_bytes=*/4096 * 4);
    scan.prepare();
    while (scan.step(1000)) {
    }
    scan.finish();
    _exit(scan.failed() && run.flag == kFailed ? run.num_data_recs : 254);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int counted = WEXITSTATUS(status);

  std::ifstream in(dir / "1.STR", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::string expected;
  for (int i = 0; i < counted; ++i) expected += "\"record " + std::to_string(i) + kPad + "\"\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_GT(counted, 0);
  EXPECT_LT(counted, 50);
  EXPECT_LE(text.size(), kLimit);
}

}  // namespace
}  // namespace kx
