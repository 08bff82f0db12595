// Faults of the environment: a missing or unwritable output directory, a disk that fills up in
// the middle of the scan, and a process killed in the middle of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "platform/memory_files.h"
#include "tests/child_report.h"
#include "tests/host_temp.h"
#include "tests/pty_harness.h"
#include "tests/sweep_support.h"
#include "tools/dtf_builder.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

constexpr char kExportFailure[] = "Unable to open export file";

// The record count of the progress screen (row 14, columns 46 to 65); -1 when it shows none.
long shown_count(const ProgramRun& run) {
  if (run.screen.size() < 14) return -1;
  const std::string cells = run.screen[13].substr(45, 20);
  const size_t first = cells.find_first_of("0123456789");
  if (first == std::string::npos) return -1;
  return std::stol(cells.substr(first));
}

// Records of eight fields, every tenth of seven; `lines` gets the line each one must give.
Bytes records_database(int count, size_t pad, std::map<std::string, std::string>& lines) {
  testdb::DtfBuilder db(5);
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> f = {std::to_string(i),
                                  "1991.01.01",
                                  "LAST" + std::to_string(i),
                                  "FIRST",
                                  "STREET",
                                  "CITY" + std::string(pad, 'c'),
                                  "ST",
                                  "12345"};
    if (i % 10 == 9) f.pop_back();
    db.put(testdb::record_chunk(100 + i, f));
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? ",\"" : "\"") + f[k] + "\"";
    lines[std::to_string(f.size()) + ".STR"] += line + "\r\n";
  }
  return db.bytes();
}

bool write_all(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string dos_path_of(const fs::path& host) {
  std::string s = host.string();
  for (char& c : s) c = c == '/' ? '\\' : c;
  return "C:" + s;
}

TEST(Faults, OutputDirectoryMissingOrUnwritable) {
  struct Case {
    const char* name;
    std::function<void(MemoryFiles&)> setup;
  };
  const Case cases[] = {
      {"missing", [](MemoryFiles&) {}},
      {"unwritable",
       [](MemoryFiles& f) {
         f.add_dir("C:\\OUT");
         f.set_unwritable("C:\\OUT");
       }},
  };
  const Bytes db = good_database(5, 20, false, "");
  for (const Case& c : cases) {
    for (int mode : {1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
      MemoryFiles files;
      files.add_file("C:\\DB\\DB.DTF", std::vector<uint8_t>(db.begin(), db.end()));
      c.setup(files);
      const ProgramRun run = run_program(files, "C:\\DB\\DB.DTF", "C:\\OUT\\", mode);
      ASSERT_TRUE(run.finished);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.screen_has(kExportFailure));
      EXPECT_FALSE(run.screen_has("Extraction Complete!"));
      EXPECT_TRUE(files.list("C:\\OUT").empty());
      EXPECT_EQ(files.list("C:\\DB"), std::vector<std::string>{"DB.DTF"});
      if (mode == 1 || mode == 4) {
        EXPECT_LE(shown_count(run), 0) << "nothing was written, nothing may be counted";
      }
    }
  }
}

// The run in a child process whose files may not grow past `limit` bytes; the child sends back
// the screen.
ProgramRun run_with_file_limit(const fs::path& db, const fs::path& out, rlim_t limit) {
  const std::optional<std::string> sent = report_under_file_limit(limit, [&] {
    HostFiles files;
    const ProgramRun run = run_program(files, dos_path_of(db), dos_path_of(out) + "\\", 4);
    std::string report = std::to_string(run.finished) + " " + std::to_string(run.status) + "\n";
    for (const std::string& row : run.screen) report += row + "\n";
    return report;
  });
  ProgramRun run;
  if (!sent) return run;
  const std::string& report = *sent;
  size_t at = report.find('\n');
  run.finished = report[0] == '1';
  run.status = std::stoi(report.substr(2, at - 2));
  while (at != std::string::npos && at + 1 < report.size()) {
    const size_t next = report.find('\n', at + 1);
    run.screen.push_back(report.substr(at + 1, next - at - 1));
    at = next;
  }
  return run;
}

TEST(Faults, DiskFullMidScanKeepsWholeRecordsAndCountsOnlyThem) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::map<std::string, std::string> lines;
  const Bytes db = records_database(3000, 40, lines);
  ASSERT_TRUE(write_all(tmp.path / "DB.DTF", db));
  fs::create_directory(tmp.path / "out");
  // 8.STR (about 300 kB) outgrows the limit; 7.STR (about 30 kB) does not.
  constexpr rlim_t kLimit = 100000;
  ASSERT_GT(lines["8.STR"].size(), kLimit);
  ASSERT_LT(lines["7.STR"].size(), kLimit);

  const ProgramRun run = run_with_file_limit(tmp.path / "DB.DTF", tmp.path / "out", kLimit);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.screen_has(kExportFailure));
  EXPECT_FALSE(run.screen_has("Extraction Complete!"));

  long on_disk = 0;
  for (const auto& [name, all] : lines) {
    const Bytes got = read_all(tmp.path / "out" / name);
    const std::string text(got.begin(), got.end());
    EXPECT_LE(got.size(), kLimit) << name;
    // Whole records only, in the order of the file: a prefix of the lines, cut at a line end.
    EXPECT_EQ(all.compare(0, text.size(), text), 0) << name;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << name;
    on_disk += std::count(text.begin(), text.end(), '\n');
  }
  EXPECT_GT(on_disk, 0);
  EXPECT_EQ(shown_count(run), on_disk) << "the count shown is what reached the disk";
  EXPECT_EQ(read_all(tmp.path / "DB.DTF"), db);
}

TEST(Faults, KilledMidScanLeavesOnlyWholeLines) {
  constexpr int kRecords = 40000;
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::map<std::string, std::string> lines;
  ASSERT_TRUE(write_all(tmp.path / "DB.DTF", slow_scan_database(kRecords, &lines)));
  std::string error;
  auto p = PtyProcess::spawn({KX_BINARY, "DB.DTF"}, tmp.path.string(), {}, error);
  ASSERT_TRUE(p) << error;
  ASSERT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", 10000)) << p->screen().dump();
  p->send("\r");
  // Killed once the count shows records, and so before the scan is through.
  const bool counting = p->wait_for(
      [](const VtGrid& g) {
        return g.row_text(14).substr(45, 20).find_first_of("123456789") != std::string::npos;
      },
      60000);
  ASSERT_TRUE(counting) << p->screen().dump();
  p->send_signal(SIGKILL);
  EXPECT_EQ(p->wait_exit(10000), 128 + SIGKILL);
  EXPECT_FALSE(p->screen().contains("Extraction Complete!")) << "the scan ended before the kill";
  long on_disk = 0;
  for (const auto& [name, all] : lines) {
    const Bytes got = read_all(tmp.path / name);
    const std::string text(got.begin(), got.end());
    // Whole records only, in the order of the file: a prefix of its lines, cut at a line end.
    EXPECT_EQ(all.compare(0, text.size(), text), 0) << name;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << name;
    on_disk += std::count(text.begin(), text.end(), '\n');
    // What the run had gathered stays under the working name; its last line may be cut.
    const Bytes working = read_all(tmp.path / (name + ".UNFINISHED"));
    EXPECT_EQ(all.compare(0, working.size(), std::string(working.begin(), working.end())), 0)
        << name << ".UNFINISHED";
  }
  EXPECT_LT(on_disk, kRecords);
}

}  // namespace
}  // namespace kx::test
