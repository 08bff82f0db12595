// End to end on a pseudo-terminal: the menu path of a whole run, and Ctrl-C during a long scan.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host_temp.h"
#include "tests/pty_harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::PtyProcess;

constexpr int kWait = 20000;  // ms; the run's own pauses take 5 s in mode A

using test::read_file;

std::string read_prefix(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// A fresh directory holding SAMPLE.DTF, the demo database (records of 8, 7 and 9 fields, a
// design and programming), optionally followed by `padding` zero bytes: a long scan through
// empty blocks after the records.
struct Workspace {
  explicit Workspace(uintmax_t padding = 0) {
    if (temp.path.empty()) return;
    dir = temp.path;
    db = dir / "SAMPLE.DTF";
    const std::string cmd = std::string(KX_SAMPLE_TOOL) + " '" + db.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(db)) return;
    original = read_file(db);
    if (padding > 0) fs::resize_file(db, fs::file_size(db) + padding);
    size = fs::file_size(db);
    ok = true;
  }
  // The database as it was made: same size, same bytes (the padding is zeros).
  bool unchanged() const {
    return fs::file_size(db) == size && read_prefix(db, original.size()) == original;
  }
  // The record files written, by name.
  std::vector<fs::path> record_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".STR") out.push_back(e.path());
    }
    return out;
  }

  bool ok = false;
  test::TempDir temp;  // removed with everything in it when the workspace goes
  fs::path dir, db;
  std::string original;  // the bytes before the padding
  uintmax_t size = 0;
};

// Every line of a record file is whole: quoted fields, CR LF at the end, nothing cut off.
void expect_whole_lines(const fs::path& file) {
  const std::string text = read_file(file);
  ASSERT_FALSE(text.empty()) << file;
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << file;
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << file;
    const std::string line = text.substr(start, end - start);
    EXPECT_GE(line.size(), 2u) << file << " line " << lines;
    EXPECT_EQ(line.front(), '"') << file << " line " << lines;
    EXPECT_EQ(line.back(), '"') << file << " line " << lines;
    start = end + 2;
    ++lines;
  }
}

// The last screen the program drew before it left the alternate screen on exit.
test::VtGrid last_screen(const PtyProcess& p) {
  const std::string& out = p.output();
  const size_t leave = out.rfind("\x1B[?1049l");
  test::VtGrid grid;
  grid.feed(std::string_view(out).substr(0, leave));
  return grid;
}

// Starts the binary without arguments and walks it to the source file dialog in mode `mode`.
std::unique_ptr<PtyProcess> start_to_dialog(const Workspace& ws, const char* mode) {
  std::string err;
  auto p = PtyProcess::spawn({KX_BINARY}, ws.dir.string(), {}, err);
  EXPECT_TRUE(p) << err;
  if (!p) return p;
  EXPECT_TRUE(p->wait_for_text("THIS IS BETA SOFTWARE!", kWait)) << p->screen().dump();
  p->send("\r");
  EXPECT_TRUE(p->wait_for_text("KALDERIX MAIN MENU", kWait)) << p->screen().dump();
  p->send(mode);
  EXPECT_TRUE(p->wait_for_text("  File name:", kWait)) << p->screen().dump();
  return p;
}

TEST(PtyMenu, MenuDialogAndFullExtraction) {
  Workspace ws;
  ASSERT_TRUE(ws.ok);
  auto p = start_to_dialog(ws, "A");
  ASSERT_TRUE(p);
  p->send("sample\r");
  ASSERT_TRUE(p->wait_for_text(" Destination directory:", kWait)) << p->screen().dump();
  p->send("\r");
  EXPECT_EQ(p->wait_exit(kWait), 0) << p->screen().dump();
  EXPECT_TRUE(p->modes().canonical);

  EXPECT_FALSE(read_file(ws.dir / "DESIGN.ASC").empty());
  EXPECT_FALSE(read_file(ws.dir / "PROGRAM.ASC").empty());
  const std::vector<fs::path> files = ws.record_files();
  EXPECT_GE(files.size(), 2u);  // the demo has records shifted to other field counts
  EXPECT_TRUE(fs::exists(ws.dir / "8.STR"));
  for (const fs::path& f : files) expect_whole_lines(f);
  EXPECT_TRUE(ws.unchanged());  // the database is never written
}

TEST(PtyMenu, EscAtTheFileNameEndsWithStatusOne) {
  Workspace ws;
  ASSERT_TRUE(ws.ok);
  auto p = start_to_dialog(ws, "d");
  ASSERT_TRUE(p);
  p->send("\x1B");
  EXPECT_EQ(p->wait_exit(kWait), 1) << p->screen().dump();
  EXPECT_TRUE(p->modes().canonical);
  EXPECT_TRUE(ws.record_files().empty());
}

TEST(PtyMenu, CtrlCDuringTheScanAnsweredNThenY) {
  Workspace ws(uintmax_t{1} << 30);  // a gigabyte of empty blocks behind the records
  ASSERT_TRUE(ws.ok);
  auto p = start_to_dialog(ws, "D");
  ASSERT_TRUE(p);
  p->send("sample\r");
  ASSERT_TRUE(p->wait_for_text(" Destination directory:", kWait)) << p->screen().dump();
  p->send("\r");
  ASSERT_TRUE(p->wait_for_text("Hit <Ctrl-Break> to quit", kWait)) << p->screen().dump();

  p->send("\x03");
  ASSERT_TRUE(p->wait_for_text("Quit? (y/n)", kWait)) << p->screen().dump();
  EXPECT_TRUE(p->screen().contains("<Ctrl-Break> Pressed...Choose 'n' to continue"));
  p->send("n");
  // Going on: the question is gone and the scan's own message row is back.
  ASSERT_TRUE(p->wait_for(
      [](const test::VtGrid& g) {
        return !g.contains("Quit? (y/n)") && g.contains("Hit <Ctrl-Break> to quit");
      },
      kWait))
      << p->screen().dump();
  EXPECT_FALSE(p->exited());

  p->send("\x03");
  ASSERT_TRUE(p->wait_for_text("Quit? (y/n)", kWait)) << p->screen().dump();
  p->send("y");
  EXPECT_EQ(p->wait_exit(kWait), 0) << p->screen().dump();
  const test::VtGrid last = last_screen(*p);
  EXPECT_TRUE(last.contains("Extraction Cancelled by User !")) << last.dump();
  EXPECT_FALSE(p->screen().alternate());
  EXPECT_TRUE(p->modes().canonical);

  const std::vector<fs::path> files = ws.record_files();
  EXPECT_FALSE(files.empty());
  for (const fs::path& f : files) expect_whole_lines(f);
  EXPECT_TRUE(ws.unchanged());
}

}  // namespace
}  // namespace kx
