// SIGTERM or SIGHUP during the scan: every gathered line reaches its file, then the signal ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "extract/run.h"
#include "extract/scan.h"
#include "extract/work_buffers.h"
#include "platform/break_flag.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/host_files.h"
#include "tests/host_temp.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// The DOS form of a host directory below the root of drive C:.
std::string dos_dir(const fs::path& host) {
  std::string d = "C:";
  for (char c : host.string()) d += c == '/' ? '\\' : c;
  return d + "\\";
}

// Opens CUST.DTF of `out_dir` (a DOS folder) as the run's database, the outputs beside it.
bool open_source(kx::Run& run, HostFiles& files, const std::string& out_dir) {
  run.in_file = files.open_read(out_dir + "CUST.DTF");
  if (!run.in_file) return false;
  run.file_length = run.in_file->size();
  run.name_ptr = out_dir + "CUST.DTF";
  run.drive = "C:";
  run.dir = out_dir.substr(2);
  return true;
}

// On one thread, and with the blocks decoded by pieces on threads of their own (whose lines wait
// in their pieces to be written).
TEST(ScanSignal, HeldTerminationWritesEveryGatheredLineThenEndsByTheSignal) {
  for (const auto& [sig, threads] :
       {std::pair{SIGTERM, 1}, {SIGHUP, 1}, {SIGTERM, 4}, {SIGHUP, 4}}) {
    SCOPED_TRACE(testing::Message() << "signal " << sig << ", " << threads << " threads");
    const test::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path& dir = temp.path;
    testdb::DtfBuilder b;
    b.put(testdb::record_chunk(100, {"Ann", "Oslo"}));
    b.put(testdb::record_chunk(101, {"Bob", "Rome"}));
    b.put(testdb::record_chunk(102, {"Cy", "Lima"}));
    b.pad_to(16 << 20);  // the first percentage change lies far behind the records
    ASSERT_TRUE(b.write((dir / "cust.dtf").string()));
    const std::string out_dir = dos_dir(dir);

    EXPECT_EXIT(
        {
          HeadlessBackend backend;
          backend.on_empty = [] { return 13; };
          Console con(backend);
          HostFiles files;
          kx::Run run(con, files);
          if (!open_source(run, files, out_dir)) std::_Exit(4);
          run.out.threads = threads;
          allocate(run);
          Scan scan(run);
          scan.prepare();
          scan.step(8);
          // The lines are gathered, not yet written: the test would prove nothing otherwise.
          if (fs::exists(dir / "2.STR") && fs::file_size(dir / "2.STR") > 0) std::_Exit(3);
          raise(sig);  // held while the scan runs, not the end yet
          scan.step(1000);
          scan.finish();
          if (!scan.cancelled()) std::_Exit(5);
          end_by_held_signal();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "");

    EXPECT_EQ(read_file(dir / "2.STR"),
              "\"Ann\",\"Oslo\"\r\n\"Bob\",\"Rome\"\r\n\"Cy\",\"Lima\"\r\n");
  }
}

// The same during the repair after the walk: the records as stored and the repairs made before
// the signal are in their file, whole, under its own name; the candidates left are not repaired.
TEST(ScanSignal, HeldTerminationDuringTheRepairEndsAsInTheWalk) {
  const test::TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const fs::path& dir = temp.path;
  testdb::DtfBuilder b;
  std::string want;
  for (int i = 0; i < 30; ++i) {
    const std::string id = std::to_string(1001 + i);
    b.put(testdb::record_chunk(100 + i, {id, i % 2 ? "Smith" : "Jones"}));
    want += "\"" + id + "\",\"" + (i % 2 ? "Smith" : "Jones") + "\"\r\n";
  }
  for (int i = 0; i < 3; ++i) {
    testdb::Bytes chunk = testdb::record_chunk(500 + i, {std::to_string(7001 + i), "Brown"});
    chunk[0] = chunk[1] = chunk[2] = chunk[3] = 0;  // crn 0: skipped, then repaired
    b.put(chunk);
  }
  want += "\"7001\",\"Brown\"\r\n";  // the one repair before the signal
  ASSERT_TRUE(b.write((dir / "cust.dtf").string()));
  const std::string out_dir = dos_dir(dir);

  EXPECT_EXIT(
      {
        HeadlessBackend backend;
        backend.on_empty = [] { return 13; };
        Console con(backend);
        HostFiles files;
        kx::Run run(con, files);
        if (!open_source(run, files, out_dir)) std::_Exit(4);
        run.out.repair = true;
        allocate(run);
        Scan scan(run);
        scan.prepare();
        if (!scan.step(int64_t{1} << 30)) std::_Exit(3);        // the walk; the repair waits
        if (!scan.step(Scan::kBlocksPerRepair)) std::_Exit(6);  // one candidate repaired
        raise(SIGTERM);
        if (scan.step(Scan::kBlocksPerRepair)) std::_Exit(7);
        scan.finish();
        if (!scan.cancelled()) std::_Exit(5);
        end_by_held_signal();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");

  EXPECT_EQ(read_file(dir / "2.STR"), want);
  EXPECT_FALSE(fs::exists(dir / "2.STR.UNFINISHED"));
}

}  // namespace
}  // namespace kx
