// The table outputs end to end: header rows read by pandas and the sqlite3 program, the database
// read by Python's sqlite3, and shifted records realigned in both.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "driver/full_screen.h"
#include "extract/scan.h"
#include "extract/sink_set.h"
#include "platform/headless_console.h"
#include "platform/progress_line.h"
#include "tests/batch_support.h"
#include "tests/csv_reader.h"
#include "tests/host_temp.h"
#include "tests/python_literals.h"
#include "tests/readers.h"
#include "tests/sweep_support.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace kx {
namespace {

using test::BatchRig;
using test::hex_of;
using test::py_rows;
using test::Rows;

// Runs `python` on `script` with `arg` as sys.argv[1].
std::string run_python(const std::string& python, const std::string& script,
                       const std::string& arg) {
  const std::string path = test::temp_file({script.begin(), script.end()});
  const std::string cmd = "'" + python + "' " + path + " '" + arg + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out = "python failed: " + out;
  }
  std::remove(path.c_str());
  return out;
}

std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out = "failed: " + out;
  }
  return out;
}

std::string all_bytes_but_zero() {
  std::string s;
  for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// Field names that break a header row or a statement built by splicing.
const std::vector<std::string> kNames = {"Name",
                                         "say \"hi\"",
                                         "a,b",
                                         "two words",
                                         "Stra\xE1"
                                         "e",
                                         "x\"); DROP TABLE t; --",
                                         "Name"};
// The columns they become.
const std::vector<std::string> kColumns = {"Name",
                                           "say \"hi\"",
                                           "a,b",
                                           "two words",
                                           "Stra\xE1"
                                           "e",
                                           "x\"); DROP TABLE t; --",
                                           "Name_2"};
const Rows kRecords = {
    {"M\x81ller", "He said \"no\"", "1,5", "line1\r\nline2", "", "'; --", "0042"},
    {all_bytes_but_zero(), "\"", ",", " ", "\xE1", "NULL", "nan"},
    {"Ann", "", "", "", "", "", "x"},
};

testdb::DtfBuilder named_db() {
  testdb::DtfBuilder b(5);
  b.link(df::master_field_list, 5, testdb::field_name_chunk(kNames));
  int32_t crn = 100;
  for (const auto& r : kRecords) b.put(testdb::record_chunk(crn++, r));
  b.put(testdb::record_chunk(crn++, {"a", "b"}));  // another shape: FIELD1, FIELD2
  return b;
}

// The CSV files of named_db, with --utf8 or without, written to `dir`: 7.csv, 2.csv.
void write_named_csv(const test::TempDir& dir, bool utf8) {
  BatchRig rig(named_db());
  std::vector<std::string> opts = {"--data", "--csv"};
  if (utf8) opts.push_back("--utf8");
  ASSERT_EQ(rig.run(opts), 0) << rig.err.str();
  std::ofstream(dir.path / "7.csv", std::ios::binary) << rig.file("7.csv");
  EXPECT_EQ(rig.file("2.csv"), "\"FIELD1\",\"FIELD2\"\r\n\"a\",\"b\"\r\n");
}

TEST(TableOutputs, PandasReadsTheHeaderRow) {
  const std::string python = test::python_with("pandas");
  if (python.empty()) {
    GTEST_SKIP() << test::missing_reader("pandas for a python3 on PATH", "python3-pandas");
  }
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "--utf8" : "code page 437");
    test::TempDir dir;
    write_named_csv(dir, utf8);
    const std::string encoding = utf8 ? "utf-8" : "cp437";
    const std::string pandas =
        "import pandas as pd, sys\n"
        "names = " +
        test::py_bytes_list(kColumns) + "\nwant = " + py_rows(kRecords) + "\nenc = '" + encoding +
        "'\n" + R"(
df = pd.read_csv(sys.argv[1], dtype=str, keep_default_na=False, encoding=enc)
problems = []
if [c.encode('cp437') for c in df.columns] != names:
    problems.append('columns %r' % list(df.columns))
got = [[v.encode('cp437') for v in row] for row in df.itertuples(index=False)]
if len(got) != len(want):
    problems.append('%d rows' % len(got))
elif got != want:
    problems.append('values %r' % got)
print('ok' if not problems else '; '.join(problems))
)";
    EXPECT_EQ(run_python(python, pandas, (dir.path / "7.csv").string()), "ok\n");
  }
}

TEST(TableOutputs, TheSqliteProgramTakesTheHeaderRowAsColumns) {
  const std::string sqlite3 = test::on_path("sqlite3");
  if (sqlite3.empty()) {
    GTEST_SKIP() << test::missing_reader("the sqlite3 program on PATH", "sqlite3");
  }
  test::TempDir dir;
  write_named_csv(dir, true);
  const std::string csv = (dir.path / "7.csv").string();
  const std::string db = (dir.path / "import.db").string();
  EXPECT_EQ(shell("'" + sqlite3 + "' '" + db + "' \".import --csv '" + csv + "' t\" " +
                  "\"SELECT COUNT(*) FROM t\" " +
                  "\"SELECT name FROM pragma_table_info('t') ORDER BY cid\""),
            "3\nName\nsay \"hi\"\na,b\ntwo words\nStraße\nx\"); DROP TABLE t; --\nName_2\n");
}

TEST(TableOutputs, PythonsSqliteReadsEveryRecordUnderItsFieldNames) {
  BatchRig rig(named_db());
  test::TempDir dir;
  // Made in the memory files' current directory, read back on the host.
  ASSERT_EQ(rig.run({"--sqlite", "cust.db"}), 0) << rig.err.str();
  const std::string db = test::copied_to_host(rig.files, "cust.db", dir.path / "cust.db");
  // The record files are written as usual, and the database holds the same records.
  EXPECT_EQ(rig.summary.records(), 4);
  EXPECT_EQ(test::read_csv(rig.file("7.STR")).size(), 3u);
  const std::string script =
      "import sqlite3, sys\n"
      "names = " +
      test::py_bytes_list(kColumns) + "\nwant = " + py_rows(kRecords) + R"(
con = sqlite3.connect(sys.argv[1])
cur = con.execute('SELECT * FROM records ORDER BY _offset')
cols = [d[0] for d in cur.description]
rows = cur.fetchall()
problems = []
if [c.encode('cp437') for c in cols[:-4]] != names:
    problems.append('columns %r' % cols)
if cols[-4:] != ['_offset', '_generation', '_fields', '_realigned']:
    problems.append('ours %r' % cols[-4:])
got = [[v.encode('cp437') for v in r[:-4]] for r in rows]
if got != want:
    problems.append('values %r' % got)
if [r[-2] for r in rows] != [7, 7, 7]:
    problems.append('fields %r' % [r[-2] for r in rows])
total = sum(con.execute('SELECT COUNT(*) FROM "%s"' % t).fetchone()[0]
            for (t,) in con.execute("SELECT name FROM sqlite_master WHERE name LIKE 'records%'"))
facts = dict(con.execute('SELECT key, value FROM salvage'))
if facts.get('scan complete') != 'yes' or facts.get('field names') != '7':
    problems.append('facts %r' % facts)
if total != int(facts['records written']) or total != 4:
    problems.append('%d rows for %s records' % (total, facts['records written']))
print('ok' if not problems else '; '.join(problems))
)";
  EXPECT_EQ(test::python(script, db), "ok\n");
  // The offsets are where the records lie in the database file.
  EXPECT_EQ(test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print([r[0] % 64 for r in con.execute('SELECT _offset FROM records')],
      con.execute('SELECT FIELD1, FIELD2 FROM records_2').fetchall())
)",
                         db),
            "[0, 0, 0] [('a', 'b')]\n");
  EXPECT_NE(rig.err.str().find("SQLite database cust.db: 4 rows, table records of 7 fields"),
            std::string::npos)
      << rig.err.str();
}

// A database of customers (the name list has their 11 names) with shifted records of every
// kind planted among them, and parts records of other shapes that fit no customer column.
struct ShiftedDb {
  testdb::DtfBuilder builder{5};
  testdb::ShiftPlanter planter{builder};
  testdb::RowMaker rows{11};

  ShiftedDb() {
    builder.link(df::master_field_list, 5,
                 testdb::field_name_chunk(testdb::RowMaker::customer_columns()));
    const testdb::Shift kinds[] = {testdb::Shift::kOffsetUp, testdb::Shift::kOffsetDown,
                                   testdb::Shift::kInserted, testdb::Shift::kRemoved};
    for (int i = 0; i < 240; ++i) {
      std::vector<std::string> row = rows.customer(1000 + i);
      row[10] = "Stammkunde";
      const testdb::Shift kind = i % 10 == 3 ? kinds[(i / 10) % 4] : testdb::Shift::kNone;
      planter.plant(100 + i, row, kind);
      if (i % 40 == 7) planter.plant(5000 + i, rows.part(10), testdb::Shift::kNone);
    }
  }
};

TEST(TableOutputs, RealignPutsShiftedRecordsBackAndLeavesTheStrFilesAlone) {
  ShiftedDb db;
  BatchRig plain(db.builder);
  ASSERT_EQ(plain.run({"--data"}), 0);
  BatchRig rig(db.builder);
  test::TempDir dir;
  ASSERT_EQ(rig.run({"--data", "--csv", "--realign", "--sqlite", "cust.db"}), 0) << rig.err.str();
  const std::string path = test::copied_to_host(rig.files, "cust.db", dir.path / "cust.db");
  // Expected: every shifted record that decodes goes into the 11-field table with each of its
  // intact fields in its column; the parts records (10 fields) stay where they are.
  std::map<int64_t, const testdb::PlantedRecord*> shifted;
  int parts = 0;
  for (const testdb::PlantedRecord& p : db.planter.planted()) {
    if (p.record.kind != testdb::Shift::kNone && p.record.decodes) shifted[p.offset] = &p;
    if (p.record.fields.size() == 10) ++parts;
  }
  ASSERT_GT(shifted.size(), 15u);

  const Rows csv = test::read_csv(rig.file("11.csv"));
  ASSERT_FALSE(csv.empty());
  std::vector<std::string> header = testdb::RowMaker::customer_columns();
  header.push_back("_rest");
  header.push_back("_realigned");
  EXPECT_EQ(csv[0], header);
  size_t marked = 0;
  for (size_t r = 1; r < csv.size(); ++r) marked += csv[r].back().empty() ? 0 : 1;
  EXPECT_EQ(marked, shifted.size());
  EXPECT_EQ(test::read_csv(rig.file("10.csv")).size(), static_cast<size_t>(parts) + 1);
  EXPECT_FALSE(rig.files.exists("C:\\OUT\\12.csv") || rig.files.exists("C:\\OUT\\9.csv"));

  // The database: every shifted record by its offset, each intact field in its column.
  std::string expect = "{";
  for (const auto& [offset, p] : shifted) {
    expect += std::to_string(offset) + ": {";
    for (size_t f = 0; f < p->record.intact_column.size(); ++f) {
      const int col = p->record.intact_column[f];
      if (col < 0) continue;
      expect += std::to_string(col) + ": bytes.fromhex('" +
                hex_of(p->record.fields[static_cast<size_t>(col)]) + "'),";
    }
    expect += "},";
  }
  expect += "}";
  const std::string script = "import sqlite3, sys\nwant = " + expect + R"(
con = sqlite3.connect(sys.argv[1])
rows = {r[-4]: r for r in con.execute("SELECT * FROM records WHERE _realigned <> ''")}
problems = []
if sorted(rows) != sorted(want):
    problems.append('realigned at %r' % sorted(set(rows) ^ set(want)))
for offset, cols in want.items():
    r = rows.get(offset)
    if r is None: continue
    for col, value in cols.items():
        if r[col].encode('cp437') != value:
            problems.append('%d column %d: %r' % (offset, col, r[col]))
left = con.execute('SELECT COUNT(*) FROM records_10').fetchone()[0]
print('ok' if not problems else '; '.join(problems[:5]), left)
)";
  EXPECT_EQ(test::python(script, path), "ok " + std::to_string(parts) + "\n");

  // The classic files are the same bytes as without any option.
  for (const std::string& f : plain.outputs()) {
    if (f.size() > 4 && f.substr(f.size() - 4) == ".STR") {
      EXPECT_TRUE(rig.file(f).empty()) << f << " written with --csv";
    }
  }
  BatchRig sqlite_only(db.builder);
  ASSERT_EQ(sqlite_only.run({"--data", "--realign", "--sqlite", "b.db"}), 0);
  EXPECT_TRUE(sqlite_only.files.exists("b.db"));
  for (const std::string& f : plain.outputs()) {
    EXPECT_TRUE(sqlite_only.file(f) == plain.file(f)) << f;
  }
  EXPECT_EQ(sqlite_only.outputs(), plain.outputs());
  // The summary says, per off shape, what was realigned and where.
  const std::string err = rig.err.str();
  size_t longer = 0;
  for (const auto& [offset, p] : shifted) longer += p->record.decoded.size() == 12 ? 1 : 0;
  const std::string ten =
      "Realigned records of 10 fields: " + std::to_string(shifted.size() - longer) +
      " realigned into 11 fields (";
  const std::string twelve =
      "Realigned records of 12 fields: " + std::to_string(longer) + " realigned into 11 fields (";
  EXPECT_NE(err.find(ten), std::string::npos) << err;
  EXPECT_NE(err.find(twelve), std::string::npos) << err;
  EXPECT_NE(err.find("), " + std::to_string(parts) + " left as they are\n" + twelve),
            std::string::npos)
      << err;
}

// The provenance hears where each placed record's line went: every file's span is the first
// and last offset of the lines it holds, the realigned records placed at the end included.
TEST(TableOutputs, EachFilesSpanIsThatOfTheLinesItHolds) {
  ShiftedDb db;
  BatchRig rig(db.builder);
  ASSERT_EQ(rig.run({"--data", "--csv", "--offsets", "--realign"}), 0) << rig.err.str();
  ASSERT_EQ(rig.summary.files.size(), 2u);  // 11.csv (realigned rows among them) and 10.csv
  for (const OutputCount& f : rig.summary.files) {
    SCOPED_TRACE(f.file);
    ASSERT_EQ(f.file.rfind(test::kBatchOut, 0), 0u);
    const Rows rows = test::read_csv(rig.file(f.file.substr(std::strlen(test::kBatchOut))));
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "_offset");
    int64_t first = INT64_MAX, last = -1;
    for (size_t r = 1; r < rows.size(); ++r) {
      const int64_t at = std::stoll(rows[r][0]);
      first = std::min(first, at);
      last = std::max(last, at);
    }
    EXPECT_EQ(f.records, static_cast<int64_t>(rows.size() - 1));
    EXPECT_EQ(f.first_offset, first);
    EXPECT_EQ(f.last_offset, last);
  }
}

// The design and programming tables hold the texts as their steps wrote them (in UTF-8), taken
// from the steps: the run opens no output file for reading, and each stays free to be replaced.
TEST(TableOutputs, TheTextTablesHoldWhatTheStepsWrote) {
  const testdb::Bytes db = test::good_database(5, 40, false, "");
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "--utf8" : "code page 437");
    BatchRig plain;
    plain.files.add_file(test::kBatchDb, db);
    ASSERT_EQ(plain.run(utf8 ? std::vector<std::string>{"--utf8"} : std::vector<std::string>{}), 0);
    BatchRig rig;
    rig.files.add_file(test::kBatchDb, db);
    std::vector<std::string> opts = {"--sqlite", "t.db"};
    if (utf8) opts.push_back("--utf8");
    ASSERT_EQ(rig.run(opts), 0) << rig.err.str();
    EXPECT_EQ(rig.files.counters().read_opens, plain.files.counters().read_opens);
    test::TempDir dir;
    const std::string path = test::copied_to_host(rig.files, "t.db", dir.path / "t.db");
    std::string want;
    for (const char* file : {"DESIGN.ASC", "PROGRAM.ASC"}) {
      const std::string text = rig.file(file);
      ASSERT_FALSE(text.empty()) << file;
      EXPECT_EQ(text, plain.file(file)) << file;
      want += hex_of(utf8 ? text : cp437_text(text)) + "\n";
      EXPECT_NE(rig.files.create(test::kBatchOut + std::string(file)), nullptr) << file;
    }
    EXPECT_EQ(test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
for table in ('design', 'programming'):
    print(''.join(r[0] for r in con.execute('SELECT text FROM ' + table)).encode().hex())
)",
                           path),
              want);
  }
}

TEST(TableOutputs, TheFullScreenProgramWritesTheDatabaseToo) {
  HeadlessBackend backend;
  backend.on_empty = [] { return 13; };
  Console con(backend);
  MemoryFiles files;
  files.add_file(test::kBatchDb, named_db().bytes());
  files.add_dir("C:\\OUT");
  test::TempDir dir;
  OutputOptions out;
  out.sqlite = "screen.db";
  EXPECT_EQ(kalderix(con, files, {test::kBatchDb, "-pC:\\OUT"}, out), 0);
  EXPECT_EQ(test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute('SELECT COUNT(*) FROM records').fetchone()[0],
      con.execute('SELECT COUNT(*) FROM records_2').fetchone()[0])
)",
                         test::copied_to_host(files, "screen.db", dir.path / "screen.db")),
            "3 1\n");
}

TEST(TableOutputs, TheFullScreenProgramRealignsItsCsvFiles) {
  ShiftedDb db;
  HeadlessBackend backend;
  backend.on_empty = [] { return 13; };
  Console con(backend);
  MemoryFiles files;
  files.add_file(test::kBatchDb, db.builder.bytes());
  files.add_dir("C:\\OUT");
  OutputOptions out;
  out.csv = true;
  out.realign = true;
  EXPECT_EQ(kalderix(con, files, {test::kBatchDb, "-pC:\\OUT"}, out), 0);
  size_t shifted = 0;
  for (const testdb::PlantedRecord& p : db.planter.planted()) {
    shifted += p.record.kind != testdb::Shift::kNone && p.record.decodes ? 1 : 0;
  }
  const Rows rows = test::read_csv(files.file_text("C:\\OUT\\11.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].back(), "_realigned");
  size_t marked = 0;
  for (size_t r = 1; r < rows.size(); ++r) marked += rows[r].back().empty() ? 0 : 1;
  EXPECT_EQ(marked, shifted);
  EXPECT_FALSE(files.exists("C:\\OUT\\12.csv"));
}

// The file is read once: the progress line goes from the start to the end once, with the
// scan's file name from its first piece on.
TEST(TableOutputs, TheBatchProgressLineShowsOneWalk) {
  ShiftedDb db;
  db.builder.pad_to(kFirstDataBlock + 3 * Reporter::kProgressBlocks * kBlockSize);
  BatchRig rig(db.builder);
  std::ostringstream line;
  uint64_t now = 0;
  ProgressLine progress(
      line, true, [&now] { return now += 1000; }, 100, 1);
  rig.progress = &progress;
  ASSERT_EQ(rig.run({"--data", "--csv", "--realign"}), 0) << rig.err.str();
  const std::string drawn = line.str();
  const size_t third = drawn.find("\rkalderix:  33%  ");
  const size_t two_thirds = drawn.find("\rkalderix:  66%  ");
  ASSERT_NE(third, std::string::npos) << drawn;
  ASSERT_NE(two_thirds, std::string::npos) << drawn;
  EXPECT_LT(third, two_thirds);
  EXPECT_EQ(drawn.find("\rkalderix:  33%  ", third + 1), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("C:\\OUT\\11.csv", third), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("surveying"), std::string::npos) << drawn;
}

// Field names for 3 fields and two records each of 2, 3 and 4 fields: the name list decides the
// table's shape, and the database, the map's legend and the JSON all say 3, with realignment or
// without (then the records of 2 and 4 fields are realigned into 3 or left, never into 2).
TEST(TableOutputs, OneShapeForTheDatabaseTheMapAndTheJson) {
  testdb::DtfBuilder b(5);
  b.link(df::master_field_list, 5, testdb::field_name_chunk({"Name", "City", "Zip"}));
  int32_t crn = 100;
  for (const size_t n : {2u, 3u, 4u, 2u, 3u, 4u}) {
    std::vector<std::string> f;
    for (size_t k = 0; k < n; ++k) f.push_back("v" + std::to_string(crn) + "." + std::to_string(k));
    b.put(testdb::record_chunk(crn++, f));
  }
  for (const bool realign : {false, true}) {
    SCOPED_TRACE(realign ? "--realign" : "without --realign");
    test::TempDir dir;
    BatchRig rig(b);
    std::vector<std::string> opts = {"--data",   "--json", "--sqlite",
                                     "three.db", "--map",  "C:\\OUT\\M.SVG"};
    if (realign) opts.push_back("--realign");
    ASSERT_EQ(rig.run(opts), 0) << rig.err.str();
    EXPECT_NE(rig.out.str().find("\"table_fields\":3,"), std::string::npos) << rig.out.str();
    const std::string svg = rig.files.file_text("C:\\OUT\\M.SVG");
    EXPECT_NE(svg.find("records of the table&apos;s shape (3 fields)"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("(2 fields)"), std::string::npos);
    const std::string path = test::copied_to_host(rig.files, "three.db", dir.path / "three.db");
    EXPECT_EQ(test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
cols = [d[0] for d in con.execute('SELECT * FROM records').description]
print(cols[:3], con.execute("SELECT value FROM salvage WHERE key = 'dominant table fields'").fetchone()[0])
)",
                           path),
              "['Name', 'City', 'Zip'] 3\n");
  }
}

// Records of 7 and of 9 fields, as many of each, with a name list of 8: the 9-field records are
// no damage of the 7-field table but a table of their own. They are left as they are, every ZIP
// only they hold stays in their file, and the summary and the JSON say why, in figures.
TEST(TableOutputs, AShapeAsCommonAsTheTablesIsLeftAndTheSummarySaysWhy) {
  testdb::DtfBuilder b(5);
  b.link(
      df::master_field_list, 5,
      testdb::field_name_chunk({"No", "Name", "First", "Street", "City", "State", "Phone", "Zip"}));
  testdb::RowMaker rows(3);
  std::vector<std::string> zips;
  for (int i = 0; i < 120; ++i) {
    std::vector<std::string> f = rows.customer(1000 + i);
    f.resize(i % 2 == 0 ? 7 : 9);
    if (i % 2 == 1) {
      f[8] = "89525-" + std::to_string(1000 + i);
      zips.push_back(f[8]);
    }
    b.put(testdb::record_chunk(100 + i, f));
  }
  BatchRig json(b);
  ASSERT_EQ(json.run({"--data", "--csv", "--realign", "--json"}), 0) << json.err.str();
  EXPECT_NE(json.out.str().find("\"realignment\":[{\"fields\":9,\"realigned\":0,\"left\":60,"
                                "\"own_table\":true,"),
            std::string::npos)
      << json.out.str();
  BatchRig rig(b);
  ASSERT_EQ(rig.run({"--data", "--csv", "--realign"}), 0) << rig.err.str();
  const std::string err = rig.err.str();
  EXPECT_NE(err.find("Realigned records of 9 fields: 0 realigned, 60 left as they are (at least "
                     "half as many as the table's 7-field records: a table of their own)"),
            std::string::npos)
      << err;
  const Rows nine = test::read_csv(rig.file("9.csv"));
  ASSERT_EQ(nine.size(), 61u);  // the header row and every 9-field record
  for (size_t i = 0; i < zips.size(); ++i) EXPECT_EQ(nine[i + 1][8], zips[i]);
  EXPECT_EQ(test::read_csv(rig.file("7.csv")).size(), 61u);
}

TEST(TableOutputs, ADatabaseThatCannotBeMadeEndsTheBatchRunWithStatus1) {
  BatchRig rig(named_db());
  ASSERT_EQ(rig.run({"--data", "--sqlite", "/nonexistent/dir/x.db"}), kExitOutputFailed);
  // The user's path and the system's reason, as an error line and in the summary.
  EXPECT_NE(rig.err.str().find("kalderix: /nonexistent/dir/x.db: No such file or directory\n"),
            std::string::npos)
      << rig.err.str();
  EXPECT_NE(rig.err.str().find(
                "SQLite database: not written (/nonexistent/dir/x.db: No such file or directory)"),
            std::string::npos)
      << rig.err.str();
  EXPECT_EQ(rig.summary.sqlite.why, "/nonexistent/dir/x.db: No such file or directory");
}

// A database that fails once the scan has begun (its disk fills, its rename fails) is said as
// that run's output failure, with the reason; the record files are complete all the same and no
// part of the database is left.
TEST(TableOutputs, ADatabaseThatFailsMidwayIsReportedAndLeavesNoPart) {
  ShiftedDb db;
  BatchRig plain(db.builder);
  ASSERT_EQ(plain.run({"--data"}), 0);
  const struct {
    const char* what;
    std::function<void(MemoryFiles&)> fail;
    int error;
  } cases[] = {
      {"a full disk", [](MemoryFiles& f) { f.set_file_limit("x.db.UNFINISHED", 64 * 1024); },
       ENOSPC},
      {"a failed rename", [](MemoryFiles& f) { f.fail_library_rename(EXDEV); }, EXDEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchRig rig(db.builder);
    c.fail(rig.files);
    ASSERT_EQ(rig.run({"--data", "--sqlite", "x.db"}), kExitOutputFailed) << rig.err.str();
    const std::string why = std::string("x.db: ") + std::strerror(c.error);
    EXPECT_EQ(rig.summary.sqlite.why, why);
    EXPECT_FALSE(rig.summary.sqlite.written);
    EXPECT_NE(rig.err.str().find("kalderix: " + why + "\n"), std::string::npos) << rig.err.str();
    // Neither the database nor its working file, in the folder that was to hold it.
    EXPECT_EQ(rig.files.list("C:\\"), std::vector<std::string>());
    EXPECT_EQ(rig.outputs(), plain.outputs());
    for (const std::string& f : plain.outputs()) EXPECT_TRUE(rig.file(f) == plain.file(f)) << f;
  }
}

}  // namespace
}  // namespace kx
