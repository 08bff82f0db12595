// One whole run on the headless console: the command line, the steps in order, the ends; the
// scan of --realign, a break during it, and the table lines left for the terminal.
#include "driver/full_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "dbfile/layout.h"
#include "extract/scan.h"
#include "platform/break_flag.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tests/batch_support.h"
#include "tests/foreign_files.h"
#include "tests/host_temp.h"
#include "tests/screen_probe.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace kx {
namespace {

using testdb::Bytes;

Bytes sample_db() {
  testdb::DtfBuilder b;
  b.put(testdb::design_chunk(testdb::design_body("NAME: ____\xFF\x01")));
  b.put(testdb::record_chunk(100, {"Ann", "Main St"}));
  b.put(testdb::record_chunk(101, {"Bob"}));
  b.put(testdb::record_chunk(102, {"Cy", "Elm St"}));
  return b.bytes();
}

struct DriverRig {
  HeadlessBackend backend;
  Console con{backend};
  MemoryFiles files;

  DriverRig() {
    files.add_file("C:\\DB\\CUST.DTF", sample_db());
    files.add_dir("C:\\OUT");
  }
  int run(const std::vector<std::string>& args, const std::string& keys) {
    backend.keys(keys);
    return kalderix(con, files, args);
  }
  bool row_has(int row, const std::string& text) const {
    return con.row_text(row).find(text) != std::string::npos;
  }
};

TEST(Driver, CommandLineRunExtractsEverythingAndEndsWithStatus0) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"c:\\db\\cust.dtf", "-pc:\\out"}, "\r"), 0);
  EXPECT_EQ(rig.files.file_text("C:\\OUT\\2.STR"), "\"Ann\",\"Main St\"\r\n\"Cy\",\"Elm St\"\r\n");
  EXPECT_EQ(rig.files.file_text("C:\\OUT\\1.STR"), "\"Bob\"\r\n");
  EXPECT_TRUE(rig.files.exists("C:\\OUT\\DESIGN.ASC"));
  // The progress screen stays with its closing line, the count and 100 %.
  EXPECT_TRUE(rig.row_has(15, "Extraction Complete!")) << rig.con.row_text(15);
  EXPECT_EQ(rig.con.row_text(14).substr(45, 2), "3 ");
  EXPECT_EQ(rig.con.row_text(18).substr(51, 3), "100");
  EXPECT_TRUE(rig.row_has(11, "C:\\DB\\CUST.DTF"));
  EXPECT_EQ(rig.con.cursor_row(), 24);
  EXPECT_EQ(rig.backend.keys_left(), 0u);
  // The pauses of the design and programming steps: 2500 ms each at least.
  EXPECT_GE(rig.backend.now_ms(), 5000u);
}

TEST(Driver, OutputBesideTheDatabaseWithoutP) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF", "-g"}, "\r"), 0);
  EXPECT_EQ(rig.files.file_text("C:\\DB\\g0f1.STR"), "\"Bob\"\r\n");
  EXPECT_TRUE(rig.files.exists("C:\\DB\\g0f2.STR"));
  EXPECT_TRUE(rig.files.list("C:\\OUT").empty());
}

TEST(Driver, EscInTheWarningBoxEndsBeforeAnythingIsOpened) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF"}, "\x1B"), 0);
  EXPECT_EQ(rig.files.counters().read_opens, 0);
  EXPECT_EQ(rig.files.counters().write_opens, 0);
}

TEST(Driver, MenuExitWhenNoFileOpens) {
  DriverRig rig;
  ASSERT_EQ(rig.run({"-g"}, "\rX"), 0);
  EXPECT_EQ(rig.files.counters().write_opens, 0);
  EXPECT_EQ(rig.backend.keys_left(), 0u);
}

TEST(Driver, ArgumentTooLongIsRefusedWithoutDrawing) {
  DriverRig rig;
  EXPECT_EQ(rig.run({std::string(80, 'A')}, ""), 2);
  EXPECT_EQ(rig.run({"C:\\DB\\CUST.DTF", "-p" + std::string(70, 'o')}, ""), 2);
  EXPECT_EQ(rig.backend.presents(), 0);
  EXPECT_EQ(rig.files.counters().read_opens, 0);
}

TEST(Driver, OutputFailureStillEndsWithStatus0) {
  DriverRig rig;
  rig.files.set_file_limit("C:\\OUT\\2.STR", 10);
  // The export failure box waits for a key.
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF", "-pC:\\OUT\\"}, "\r\r"), 0);
  EXPECT_EQ(rig.files.file_text("C:\\OUT\\2.STR"), "");
  EXPECT_FALSE(rig.row_has(15, "Extraction Complete!"));
}

// A file that is no database, or is cut inside its header, is named in a box before the steps
// and in the lines under the last screen. Esc leaves without writing; Enter goes on with the
// steps, whose screens keep their texts (a 100-byte file: "No Data Records Found!").
TEST(Driver, AFileThatIsNoDatabaseIsNamedBeforeTheSteps) {
  std::vector<test::ForeignFile> files = test::foreign_files();
  files.push_back({"100 zero bytes", "TINY.DTF", Bytes(100, 0),
                   "is too short to hold a database header (100 bytes)"});
  for (const test::ForeignFile& f : files) {
    for (const int key : {0x1B, int{'\r'}}) {
      SCOPED_TRACE(std::string(f.what) + (key == 0x1B ? ", Esc" : ", Enter"));
      DriverRig rig;
      const std::string path = std::string("C:\\DB\\") + f.name;
      rig.files.add_file(path, f.bytes);
      rig.backend.keys("\r");  // the warning box
      std::string box;         // the box's inner cells, row after row
      rig.backend.on_empty = [&] {
        if (!box.empty()) return int{'\r'};  // the steps' questions, if any
        for (int row = 8; row <= 17; ++row) box += test::text_at(rig.con, 23, row, 35) + " ";
        return key;
      };
      std::string notes;
      ASSERT_EQ(kalderix(rig.con, rig.files, {path}, OutputOptions{}, &notes, nullptr), 0);
      std::string flat;  // blanks squeezed, so that a wrapped reason reads as one line
      for (char c : box)
        if (c != ' ' || (!flat.empty() && flat.back() != ' ')) flat += c;
      EXPECT_NE(flat.find(f.name), std::string::npos) << box;
      EXPECT_NE(flat.find(f.why), std::string::npos) << box;
      EXPECT_NE(notes.find(std::string("kalderix: ") + path + ": " + f.why + "\n"),
                std::string::npos)
          << notes;
      if (key == 0x1B) {
        EXPECT_EQ(rig.files.counters().write_opens, 0);
      } else if (std::string(f.name) == "TINY.DTF") {
        EXPECT_TRUE(rig.row_has(15, "No Data Records Found!")) << rig.con.row_text(15);
      }
    }
  }
  // A database is never stopped by the box.
  DriverRig rig;
  ASSERT_EQ(rig.run({"C:\\DB\\CUST.DTF"}, "\r"), 0);
  EXPECT_TRUE(rig.row_has(15, "Extraction Complete!")) << rig.con.row_text(15);
}

// Under its last screen the full screen names every output of the run, written or not and why:
// a refused design lock (which the screen shows for two seconds), a refused access, a record
// file that could not be written, the damage map. Before: only the table lines were left.
TEST(Driver, TheLinesUnderTheLastScreenNameEveryOutputWrittenOrNot) {
  const std::string records =
      "kalderix: Data records: 6 in 3 files (C:\\OUT\\3.STR, C:\\OUT\\2.STR, C:\\OUT\\4.STR)\n";
  const std::string refused = " (access refused: not a valid user id/password)\n";
  struct Case {
    const char* what;
    std::string keys;
    std::string map;       // --map, "" for none
    std::string limit;     // an output file that takes no more than 10 bytes
    std::string expected;  // the notes, whole
  } cases[] = {
      {"lock refused", "\rann\rpw\rwrong\r", "", "",
       "kalderix: DESIGN.ASC: written (C:\\OUT\\DESIGN.ASC)\n"
       "kalderix: PROGRAM.ASC: not written (the design lock password was refused)\n" +
           records},
      {"lock opened, map written", "\rann\rpw\rsecret\r", "C:\\OUT\\MAP.SVG", "",
       "kalderix: DESIGN.ASC: written (C:\\OUT\\DESIGN.ASC)\n"
       "kalderix: PROGRAM.ASC: written (C:\\OUT\\PROGRAM.ASC)\n" +
           records + "kalderix: Damage map: written (C:\\OUT\\MAP.SVG)\n"},
      {"access refused", "\rbob\rnope\r", "C:\\OUT\\MAP.SVG", "",
       "kalderix: DESIGN.ASC: not written" + refused + "kalderix: PROGRAM.ASC: not written" +
           refused + "kalderix: Data records: not written" + refused +
           "kalderix: Damage map: written (C:\\OUT\\MAP.SVG)\n"},
      {"a record file and the map cannot be written", "\rann\rpw\rsecret\r", "C:\\NOWHERE\\MAP.SVG",
       "C:\\OUT\\2.STR",
       "kalderix: DESIGN.ASC: written (C:\\OUT\\DESIGN.ASC)\n"
       "kalderix: PROGRAM.ASC: written (C:\\OUT\\PROGRAM.ASC)\n"
       "kalderix: Data records: 1 in 1 file (C:\\OUT\\3.STR); stopped: could not write "
       "C:\\OUT\\2.STR\n"
       "kalderix: Damage map: not written (could not write C:\\NOWHERE\\MAP.SVG)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverRig rig;
    rig.files.add_file("C:\\DB\\LOCKED.DTF", testdb::complete_database(5, true, "secret"));
    if (!c.limit.empty()) rig.files.set_file_limit(c.limit, 10);
    rig.backend.keys(c.keys);
    int extra_keys = 0;
    rig.backend.on_empty = [&] {
      ++extra_keys;
      return int{'\r'};  // the boxes that wait for a key
    };
    MapRequest map{c.map};
    std::string notes;
    ASSERT_EQ(kalderix(rig.con, rig.files, {"C:\\DB\\LOCKED.DTF", "-pC:\\OUT"}, OutputOptions{},
                       &notes, c.map.empty() ? nullptr : &map),
              0);
    EXPECT_LE(extra_keys, 2);
    EXPECT_EQ(notes, c.expected);
  }
}

// Customers under their 11 names, one in ten shifted, one in forty a parts record of 10 fields;
// padded so that the scan walks several progress pieces.
testdb::DtfBuilder shifted_db() {
  testdb::DtfBuilder b = testdb::shifted_customers(
      200, [](testdb::DtfBuilder&, testdb::ShiftPlanter& planter, testdb::RowMaker& rows, int i) {
        if (i % 40 == 7) planter.plant(5000 + i, rows.part(10), testdb::Shift::kNone);
      });
  b.pad_to(kFirstDataBlock + 6 * Reporter::kProgressBlocks * kBlockSize);
  return b;
}

// Keeps what the scan's screen shows whenever a listener asks whether a frame is due (the
// screen is then whole between two events), answers the break question with `answer` (every
// other key wait with Enter), and presses Ctrl-C at the scan's frame `break_at` (0: never).
class ScanWatcher : public HeadlessBackend {
 public:
  struct Frame {
    std::string figure;  // row 18, columns 52 to 54
    std::string count;   // row 14, columns 46 to 55
    std::string file;    // row 12, columns 29 to 58
    bool operator==(const Frame&) const = default;
  };
  std::vector<Frame> frames;
  size_t frames_before_question = 0;
  int questions = 0;
  ScreenCells question{};  // the screen when the question was asked
  int break_at = 0;
  int answer = 'n';

  void present(const ScreenCells& cells, int col, int row, bool visible, bool force) override {
    HeadlessBackend::present(cells, col, row, visible, force);
    last_ = cells;
  }
  bool frame_due() override {
    if (test::text_at(last_, 29, 9, 23) == "EXTRACTING DATA RECORDS") {
      frames.push_back({test::text_at(last_, 52, 18, 3), test::text_at(last_, 46, 14, 10),
                        test::text_at(last_, 29, 12, 30)});
      if (static_cast<int>(frames.size()) == break_at) request_break();
    }
    return true;
  }
  int read_key() override {
    if (test::text_at(last_, 35, 12, 11) != "Quit? (y/n)") return '\r';
    ++questions;
    question = last_;
    frames_before_question = frames.size();
    return answer;
  }

 private:
  ScreenCells last_{};
};

struct ScreenRun {
  ScanWatcher backend;
  Console con{backend};
  MemoryFiles files;
  std::string notes;
  int status = -1;

  explicit ScreenRun(const testdb::DtfBuilder& db) {
    files.add_file("C:\\DB\\CUST.DTF", db.bytes());
    files.add_dir("C:\\OUT");
  }
  ScreenRun(const testdb::DtfBuilder& db, const OutputOptions& out) : ScreenRun(db) { run(out); }
  void run(const OutputOptions& out) {
    status = kalderix(con, files, {"C:\\DB\\CUST.DTF", "-pC:\\OUT"}, out, &notes);
  }
  std::vector<std::string> written() const {
    std::vector<std::string> records;
    for (const std::string& f : files.list("C:\\OUT")) {
      if (f.find(".csv") != std::string::npos || f.find(".STR") != std::string::npos) {
        records.push_back(f);
      }
    }
    return records;
  }
};

// The lines of a batch summary that start with one of `heads`, each as a note of the full screen.
std::string as_notes(const std::string& summary, const std::vector<std::string>& heads) {
  std::istringstream in(summary);
  std::string line, notes;
  while (std::getline(in, line)) {
    for (const std::string& head : heads) {
      if (line.rfind(head, 0) == 0) notes += "kalderix: " + line + "\n";
    }
  }
  return notes;
}

// The file is read once: no screen before the scan's, whose figure and count only grow; the
// records that waited for the table's shape come at the end, under the same screen.
TEST(DriverRealign, TheScanScreenAloneShowsTheRun) {
  OutputOptions out;
  out.csv = true;
  out.realign = true;
  ScreenRun run(shifted_db(), out);
  ASSERT_EQ(run.status, 0);
  const auto& frames = run.backend.frames;
  ASSERT_GE(frames.size(), 4u);
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(std::stoi(frames[i].figure), std::stoi(frames[i - 1].figure));
    EXPECT_GE(std::stoi(frames[i].count), std::stoi(frames[i - 1].count));
  }
  EXPECT_EQ(run.backend.questions, 0);
  EXPECT_NE(run.con.row_text(9).find("EXTRACTING DATA RECORDS"), std::string::npos);
  EXPECT_NE(run.con.row_text(15).find("Extraction Complete!"), std::string::npos);
  EXPECT_EQ(run.con.row_text(18).substr(51, 3), "100");
}

// What batch says of the table outputs, the full screen leaves under its last screen.
TEST(DriverRealign, TheTableLinesOfTheRunAreLeftForTheTerminal) {
  struct Case {
    const char* what;
    bool csv;
    std::string sqlite;
  } cases[] = {
      {"--csv", true, ""},
      {"--sqlite", false, "screen.db"},
      {"--csv --sqlite", true, "both.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputOptions out;
    out.csv = c.csv;
    out.sqlite = c.sqlite;
    out.realign = true;
    ScreenRun run(shifted_db(), out);
    ASSERT_EQ(run.status, 0);

    test::BatchRig batch(shifted_db());
    std::vector<std::string> opts = {"--data", "--realign"};
    if (c.csv) opts.push_back("--csv");
    const std::string batch_db = c.sqlite.empty() ? "" : c.sqlite + ".batch";
    if (!c.sqlite.empty()) opts.insert(opts.end(), {"--sqlite", batch_db});
    ASSERT_EQ(batch.run(opts), 0) << batch.err.str();
    std::string want = as_notes(batch.err.str(), {"SQLite database ", "Realigned records of "});
    if (!c.sqlite.empty()) want.replace(want.find(batch_db), batch_db.size(), c.sqlite);
    ASSERT_NE(want.find("Realigned records of 10 fields: "), std::string::npos) << want;
    ASSERT_NE(want.find("Realigned records of 12 fields: "), std::string::npos) << want;
    EXPECT_EQ(c.sqlite.empty(), want.find("SQLite database") == std::string::npos) << want;
    // The table lines among the notes, as batch says them.
    std::istringstream notes(run.notes);
    std::string table;
    for (std::string line; std::getline(notes, line);) {
      if (line.rfind("kalderix: SQLite database ", 0) == 0 ||
          line.rfind("kalderix: Realigned records of ", 0) == 0)
        table += line + "\n";
    }
    EXPECT_EQ(table, want);
    EXPECT_NE(run.notes.find("kalderix: Data records: 205 in "), std::string::npos) << run.notes;
  }
}

// A database asked for that the run never came to make is said too (before: not a word).
TEST(DriverRealign, ADatabaseTheRunDidNotComeToIsSaidUnderTheLastScreen) {
  MemoryFiles files;
  files.add_file("C:\\DB\\CUST.DTF", test::batch_db({.access = true}).bytes());
  HeadlessBackend backend;
  backend.keys("\rann\rwrong\r");  // the warning box, then a refused log-in
  backend.on_empty = [] { return '\r'; };
  Console con(backend);
  OutputOptions out;
  out.sqlite = "never.db";
  std::string notes;
  ASSERT_EQ(kalderix(con, files, {"C:\\DB\\CUST.DTF"}, out, &notes), 0);
  const std::string refused = ": not written (access refused: not a valid user id/password)\n";
  EXPECT_EQ(notes, "kalderix: DESIGN.ASC" + refused + "kalderix: PROGRAM.ASC" + refused +
                       "kalderix: Data records" + refused +
                       "kalderix: never.db: not written (the data step did not run)\n");
}

TEST(DriverRealign, ADatabaseThatCannotBeMadeIsSaidUnderTheLastScreen) {
  OutputOptions out;
  out.sqlite = "/nonexistent/dir/x.db";
  ScreenRun run(shifted_db(), out);
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.notes.find("\nkalderix: /nonexistent/dir/x.db: No such file or directory\n"),
            std::string::npos)
      << run.notes;
}

// A break during a --realign scan asks over the scan's screen. Quitting still places the
// records that waited: every record read is in a file. Going on gives the run without the break.
TEST(DriverRealign, ABreakDuringTheScanStillPlacesTheRecordsThatWaited) {
  OutputOptions out;
  out.csv = true;
  out.realign = true;
  const testdb::DtfBuilder db = shifted_db();
  const ScreenRun plain(db, out);
  ASSERT_FALSE(plain.written().empty());
  for (const int answer : {int{'y'}, int{'n'}}) {
    SCOPED_TRACE(static_cast<char>(answer));
    ScreenRun run(db);
    run.backend.break_at = 150;  // a frame per record: shifted records wait by then
    run.backend.answer = answer;
    run.run(out);
    ASSERT_EQ(run.status, 0);
    EXPECT_FALSE(break_requested());
    ASSERT_EQ(run.backend.questions, 1);
    const ScreenCells& q = run.backend.question;
    EXPECT_EQ(test::text_at(q, 29, 9, 23), "EXTRACTING DATA RECORDS");
    EXPECT_EQ(test::text_at(q, 16, 15, 49), "  <Ctrl-Break> Pressed...Choose 'n' to continue  ");
    if (answer == 'y') {
      EXPECT_EQ(test::text_at(run.con, 16, 15, 49),
                "         Extraction Cancelled by User !          ");
      // The rows in the files are every record counted on the screen when the question came,
      // the ones that waited included.
      size_t rows = 0;
      for (const std::string& f : run.written()) {
        const std::string text = run.files.file_text("C:\\OUT\\" + f);
        rows += static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;  // header
      }
      const size_t shown = std::stoul(test::text_at(q, 46, 14, 10));
      EXPECT_GE(rows, shown);
      EXPECT_NE(run.notes.find("Realigned records of "), std::string::npos) << run.notes;
    } else {
      EXPECT_EQ(run.written(), plain.written());
      for (const std::string& f : plain.written()) {
        EXPECT_EQ(run.files.file_text("C:\\OUT\\" + f), plain.files.file_text("C:\\OUT\\" + f))
            << f;
      }
      EXPECT_EQ(run.notes, plain.notes);
      EXPECT_NE(run.con.row_text(15).find("Extraction Complete!"), std::string::npos);
    }
  }
}

// The lines of the record files a run wrote.
size_t lines_written(const ScreenRun& run) {
  size_t lines = 0;
  for (const std::string& f : run.written()) {
    const std::string text = run.files.file_text("C:\\OUT\\" + f);
    lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

// The records as stored reach their files in runs, and the screen is drawn after a run as after
// its last record, one frame for a run: on several threads as on one, frame for frame, and the
// screen at the end is the same.
TEST(DriverScan, TheFramesOnThreadsAreTheFramesOnOneThread) {
  const testdb::DtfBuilder db = shifted_db();
  const ScreenRun one(db, OutputOptions{});
  ASSERT_EQ(one.status, 0);
  OutputOptions threads;
  threads.threads = 4;
  const ScreenRun many(db, threads);
  ASSERT_EQ(many.status, 0);
  EXPECT_EQ(many.files.list("C:\\OUT"), one.files.list("C:\\OUT"));
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(many.con.row_text(row), one.con.row_text(row));
  const auto& frames = one.backend.frames;
  ASSERT_GT(frames.size(), 4u);
  EXPECT_LT(frames.size(), std::stoul(frames.back().count));  // fewer frames than records
  EXPECT_EQ(many.backend.frames, frames);
}

// A break on several threads asks over the count of the records in the files: quitting leaves
// them whole, going on gives the run without the break.
TEST(DriverScan, ABreakOnThreadsAsksOverTheCountOfTheRecordsInTheFiles) {
  const testdb::DtfBuilder db = shifted_db();
  const ScreenRun plain(db, OutputOptions{});
  OutputOptions threads;
  threads.threads = 4;
  for (const int answer : {int{'y'}, int{'n'}}) {
    SCOPED_TRACE(static_cast<char>(answer));
    ScreenRun run(db);
    run.backend.break_at = 3;
    run.backend.answer = answer;
    run.run(threads);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.backend.questions, 1);
    if (answer == 'y') {
      EXPECT_EQ(std::stoul(test::text_at(run.backend.question, 46, 14, 10)), lines_written(run));
      EXPECT_LT(lines_written(run), lines_written(plain));
      EXPECT_EQ(test::text_at(run.con, 16, 15, 49),
                "         Extraction Cancelled by User !          ");
    } else {
      EXPECT_EQ(lines_written(run), lines_written(plain));
      EXPECT_EQ(run.con.row_text(14), plain.con.row_text(14));
    }
  }
}

}  // namespace
}  // namespace kx
