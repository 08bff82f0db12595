// The SQLite database of a run, read back with Python's sqlite3 module and the sqlite3 program.
#include "extract/sqlite_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "extract/column_profile.h"
#include "platform/host_files.h"
#include "platform/memory_files.h"
#include "tests/batch_support.h"
#include "tests/child_report.h"
#include "tests/decoded_records.h"
#include "tests/host_temp.h"
#include "tests/python_literals.h"
#include "tests/readers.h"

namespace kx {
namespace {

using test::hex_of;
using test::py_rows;
using test::Rows;

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// Checks table `table` of the database at sys.argv[1] with Python's sqlite3: its field columns
// are `columns` (code page 437 bytes) followed by the four of ours, and its rows, with every
// value mapped back to bytes, are `rows` in order. Prints "ok" or what differs.
std::string check_table(const std::string& db, const std::string& table,
                        const std::vector<std::string>& columns, const Rows& rows) {
  const std::string script =
      "import sqlite3, sys\n"
      "want_cols = " +
      test::py_bytes_list(columns) + "\nwant = " + py_rows(rows) + "\ntable = bytes.fromhex('" +
      hex_of(table) + "').decode()\n" + R"(
con = sqlite3.connect(sys.argv[1])
cur = con.execute('SELECT * FROM "%s" ORDER BY _offset' % table.replace('"', '""'))
cols = [d[0] for d in cur.description]
got_cols = [c.encode('cp437') for c in cols[:-4]]
rows = [[v.encode('cp437') for v in r[:-4]] for r in cur.fetchall()]
problems = []
if cols[-4:] != ['_offset', '_generation', '_fields', '_realigned']:
    problems.append('ours %r' % cols[-4:])
if got_cols != want_cols:
    problems.append('columns %r' % got_cols)
if len(rows) != len(want):
    problems.append('%d rows' % len(rows))
elif rows != want:
    problems.append('values %r' % rows)
types = con.execute('SELECT DISTINCT typeof("%s") FROM "%s"' % (cols[0].replace('"', '""'), table.replace('"', '""'))).fetchall()
if rows and types != [('text',)]:
    problems.append('types %r' % types)
print('ok' if not problems else '; '.join(problems))
)";
  return test::python(script, db);
}

// A database and the census of the rows it took, which decides the table's shape as a run does.
struct Db {
  HostFiles host;  // the database is the host's: its effects go through these services
  test::TempDir dir;
  std::string path = (dir.path / "out.db").string();
  std::unique_ptr<SqliteSink> sink;
  ShapeCensus census;

  explicit Db(SqliteSink::Setup setup = {}) : census(setup.field_names.size(), false) {
    std::string error;
    sink = SqliteSink::create(host, path, std::move(setup), &error);
    EXPECT_NE(sink, nullptr) << error;
  }
  void take(const std::vector<std::string>& fields, int64_t offset, uint8_t generation = 0) {
    test::OwnedRecord r(fields, offset, generation);
    census.take(r.record);
    EXPECT_TRUE(sink->take(r.as_stored()));
  }
  bool close() {
    sink->set_table_shape(census.table_shape());
    return sink->close();
  }
};

TEST(SqliteSink, StoresEveryByteOfEveryValueUnderTheFieldNames) {
  // Names that would break a header or a statement spliced together from them.
  const std::vector<std::string> names = {"Name",
                                          "a \"quoted\" one",
                                          "comma,name",
                                          "with space",
                                          "Stra\xE1"
                                          "e",
                                          "x\"); DROP TABLE t; --",
                                          ""};
  Db db({names});
  ASSERT_NE(db.sink, nullptr);
  const Rows seven = {
      {"M\x81ller", "say \"hi\"", "a,b", "line1\r\nline2", std::string("\0z\0", 3), "", "x"},
      {all_bytes(), "'", "\"", ";", "--", "\x7F", std::string(1, '\0')},
  };
  db.take(seven[0], 3584);
  db.take({"only", "two"}, 3648, 3);
  db.take(seven[1], 3712, 200);
  db.sink->skipped({3776, SkipReason::kNegativeLength});
  // The lost and found: a candidate's own bytes, every byte value kept.
  const std::string lost = std::string("\x01\x00\xFF", 3) + "lost";
  db.sink->skipped({3840,
                    SkipReason::kTooLarge,
                    {reinterpret_cast<const uint8_t*>(lost.data()), lost.size()},
                    64});
  db.sink->set_design("NAME: ____\r\n");
  db.sink->set_programming("IF Name = \"X\"\r\n");
  db.sink->add_salvage("database", "C:\\DB\\CUST.DTF");
  ASSERT_TRUE(db.close()) << db.sink->error();
  EXPECT_EQ(db.sink->dominant(), 7u);
  EXPECT_TRUE(std::filesystem::exists(db.path));
  EXPECT_FALSE(std::filesystem::exists(db.path + ".UNFINISHED"));

  const std::vector<std::string> columns = {"Name",
                                            "a \"quoted\" one",
                                            "comma,name",
                                            "with space",
                                            "Stra\xE1"
                                            "e",
                                            "x\"); DROP TABLE t; --",
                                            "FIELD7"};
  EXPECT_EQ(check_table(db.path, "records", columns, seven), "ok\n");
  EXPECT_EQ(check_table(db.path, "records_2", {"FIELD1", "FIELD2"}, {{"only", "two"}}), "ok\n");
  const std::string rest = R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
q = lambda sql: con.execute(sql).fetchall()
print(q('SELECT _offset, _generation, _fields, _realigned FROM records ORDER BY _offset'))
print(q('SELECT * FROM skipped'))
print(q('SELECT text FROM design'), q('SELECT text FROM programming'))
print(q("SELECT value FROM salvage WHERE key = 'database'"))
print(sorted(r[0] for r in q("SELECT name FROM sqlite_master WHERE type = 'table'")))
)";
  EXPECT_EQ(test::python(rest, db.path),
            "[(3584, 0, 7, ''), (3712, 200, 7, '')]\n"
            "[(3776, 'negative length', None, None), (3840, 'too large', 64, "
            "b'\\x01\\x00\\xfflost')]\n"
            "[('NAME: ____\\r\\n',)] [('IF Name = \"X\"\\r\\n',)]\n"
            "[('C:\\\\DB\\\\CUST.DTF',)]\n"
            "['design', 'programming', 'records', 'records_2', 'salvage', 'skipped']\n");
}

TEST(SqliteSink, TheSqliteProgramReadsTheTableAsText) {
  const std::string sqlite3 = test::on_path("sqlite3");
  if (sqlite3.empty()) {
    GTEST_SKIP() << test::missing_reader("the sqlite3 program on PATH", "sqlite3");
  }
  Db db({{"Name", "City"}});
  db.take({"M\x81ller", "K\x94ln"}, 3584);
  db.take({"Ann", "Bonn"}, 3648);
  ASSERT_TRUE(db.close());
  const std::string cmd = "'" + sqlite3 + "' -list -header '" + db.path +
                          "' 'SELECT Name, City, _offset FROM records ORDER BY _offset' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
  }
  EXPECT_EQ(out, "Name|City|_offset\nMüller|Köln|3584\nAnn|Bonn|3648\n");
}

// The table of the run's shape becomes records; the others keep their names.
TEST(SqliteSink, TheTableOfTheRunsShapeBecomesRecords) {
  struct Case {
    std::vector<std::string> names;
    std::vector<size_t> shapes;
    size_t dominant;
  } cases[] = {
      {{}, {3, 3, 2}, 3},
      {{"A", "B"}, {3, 3, 2}, 2},
      {{"A", "B", "C", "D"}, {3, 3, 2}, 3},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    Db db({c.names});
    int64_t offset = 3584;
    for (size_t n : c.shapes) {
      db.take(std::vector<std::string>(n, "v"), offset);
      offset += 64;
    }
    ASSERT_TRUE(db.close());
    EXPECT_EQ(db.sink->dominant(), c.dominant);
    const std::string tables = test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(sorted(r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE name LIKE 'records%'")))
)",
                                            db.path);
    std::string want = "[";
    std::vector<std::string> names;
    for (size_t n : c.shapes) {
      const std::string t = n == c.dominant ? "records" : "records_" + std::to_string(n);
      if (std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t);
    }
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) want += (i ? ", '" : "'") + names[i] + "'";
    EXPECT_EQ(tables, want + "]\n") << "dominant " << c.dominant;
  }
}

TEST(SqliteSink, AShapeWiderThanATableKeepsTheRestAsOneCsvValue) {
  Db db;
  std::vector<std::string> wide(1998, "v");
  wide[1995] = "a,\"b\"";
  wide[1997] = "\x81";
  db.take(wide, 3584);
  ASSERT_TRUE(db.close()) << db.sink->error();
  EXPECT_EQ(test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
cur = con.execute('SELECT * FROM records')
row = cur.fetchone()
print(len(cur.description), cur.description[1995][0], repr(row[1995]), row[1996:])
)",
                         db.path),
            "2000 _rest '\"a,\"\"b\"\"\",\"v\",\"ü\"' (3584, 0, 1998, '')\n");
}

// Thousands of shapes would cost SQLite a table and statements each: past the column budget the
// shapes share records_other, every field in _rest, and no row is lost. The name list's shape,
// seen last, still gets its table and becomes records.
TEST(SqliteSink, ShapesPastTheColumnBudgetShareOneTableAndLoseNothing) {
  constexpr size_t kShapes = 400, kNamed = 401;
  Db db({std::vector<std::string>(kNamed, "N")});
  ASSERT_NE(db.sink, nullptr);
  auto row = [](size_t shape, size_t copy) {
    std::vector<std::string> f;
    for (size_t c = 0; c < shape; ++c) f.push_back(std::to_string(shape) + "." + std::to_string(c));
    f[0] = "a,\"" + std::to_string(copy) + "\"\x81";
    return f;
  };
  int64_t offset = 3584;
  for (size_t shape = 1; shape <= kShapes; ++shape) db.take(row(shape, 0), offset += 64);
  db.take(row(3, 1), offset += 64);    // a shape with a table keeps it
  db.take(row(300, 1), offset += 64);  // one without stays in records_other
  db.take(row(kNamed, 0), offset += 64);
  ASSERT_TRUE(db.close()) << db.sink->error();
  EXPECT_EQ(db.sink->dominant(), kNamed);
  const std::string script = "budget = " + std::to_string(SqliteSink::kFieldColumnBudget) +
                             "\nshapes = " + std::to_string(kShapes) +
                             "\nnamed = " + std::to_string(kNamed) + R"(
import csv, sqlite3, sys
def row(shape, copy):
    return ['a,"%d"\u00fc' % copy] + ['%d.%d' % (shape, c) for c in range(1, shape)]
own, used = [], 0
for shape in range(1, shapes + 1):
    if used + shape <= budget:
        own.append(shape)
        used += shape
con = sqlite3.connect(sys.argv[1])
tables = sorted(r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE name LIKE 'records%'"))
problems = []
if tables != sorted(['records', 'records_other'] + ['records_%d' % s for s in own]):
    problems.append('tables %d: %r' % (len(tables), tables[-3:]))
for shape in (1, 3, own[-1]):
    got = [list(r[:shape]) for r in con.execute('SELECT * FROM records_%d ORDER BY _offset' % shape)]
    if got != [row(shape, c) for c in range(2 if shape == 3 else 1)]:
        problems.append('records_%d' % shape)
other = [(r[1], next(csv.reader([r[0]]))) for r in
         con.execute('SELECT _rest, _fields FROM records_other ORDER BY _offset')]
want = [(s, row(s, 0)) for s in range(1, shapes + 1) if s not in own] + [(300, row(300, 1))]
if other != want:
    problems.append('records_other: %d rows' % len(other))
named_rows = con.execute('SELECT COUNT(*) FROM records WHERE _fields = ?', (named,)).fetchone()[0]
if named_rows != 1:
    problems.append('records: %d' % named_rows)
print('ok' if not problems else '; '.join(problems))
)";
  EXPECT_EQ(test::python(script, db.path), "ok\n");
}

TEST(SqliteSink, ADatabaseThatCannotBeMadeSaysWhy) {
  HostFiles host;
  test::TempDir dir;
  std::string error;
  EXPECT_EQ(SqliteSink::create(host, (dir.path / "no" / "such" / "dir.db").string(), {}, &error),
            nullptr);
  EXPECT_NE(error.find("dir.db"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(SqliteSink::create(host, dir.path.string(), {}, &error), nullptr);
  EXPECT_NE(error.find("a directory"), std::string::npos) << error;
  std::filesystem::create_symlink(dir.path / "elsewhere.db", dir.path / "link.db");
  error.clear();
  EXPECT_EQ(SqliteSink::create(host, (dir.path / "link.db").string(), {}, &error), nullptr);
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

// The library reads a name that starts with "file:" as a URI whose options choose where and how
// it opens (this system's library does): the user's name must only ever name a file.
TEST(SqliteSink, AFileNameIsNeverReadAsAUri) {
  test::TempDir dir;
  HostFiles host(dir.path.string());
  const std::string name = "file:u.db?mode=memory&vfs=unix-none";
  std::string error;
  auto sink = SqliteSink::create(host, name, {}, &error);
  ASSERT_NE(sink, nullptr) << error;
  test::OwnedRecord r({"a", "b"}, 3584);
  EXPECT_TRUE(sink->take(r.as_stored()));
  ASSERT_TRUE(sink->close()) << sink->error();
  EXPECT_EQ(test::python(R"(
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute('SELECT FIELD1 FROM records_2').fetchall())
)",
                         (dir.path / name).string()),
            "[('a',)]\n");
}

// In memory: the database is built under its working name through the file services, put in
// place complete, and looked at through them without being taken as a source.
TEST(SqliteSink, TheDatabaseIsBuiltAndLookedAtThroughTheFileServices) {
  MemoryFiles files;
  files.add_dir("C:\\OUT");
  std::string error;
  auto sink = SqliteSink::create(files, "C:\\OUT\\x.db", {{"Name", "City"}}, &error);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_EQ(sink->path(), "C:\\OUT\\x.db");
  ShapeCensus census(2, false);
  // Enough rows that the library writes pages while they come, and reads some back.
  std::vector<std::unique_ptr<test::OwnedRecord>> records;
  for (int i = 0; i < 20000; ++i) {
    records.push_back(std::make_unique<test::OwnedRecord>(
        std::vector<std::string>{std::to_string(i), std::string(60, 'a' + i % 26) + "\x81"},
        3584 + 64 * int64_t{i}));
    census.take(records.back()->record);
    EXPECT_TRUE(sink->take(records.back()->as_stored()));
  }
  EXPECT_EQ(files.list("C:\\OUT"), std::vector<std::string>{"x.db.UNFINISHED"});
  sink->add_salvage(kProgramVersionKey, std::string(kProgramVersionPrefix) + "test");
  sink->set_table_shape(census.table_shape());
  ASSERT_TRUE(sink->close()) << sink->error();
  EXPECT_EQ(files.list("C:\\OUT"), std::vector<std::string>{"x.db"});
  EXPECT_EQ(files.counters().open_outputs, 0);
  EXPECT_EQ(files.file_text("C:\\OUT\\x.db").substr(0, 16), std::string("SQLite format 3\0", 16));

  EXPECT_TRUE(is_salvage_database(files, "C:\\OUT\\x.db"));
  // Looked at, not taken as a source: an output may still replace it.
  EXPECT_NE(files.create("C:\\OUT\\x.db"), nullptr);
  files.add_file("C:\\OUT\\x.db", "not a database, now");
  test::TempDir dir;
  auto again = SqliteSink::create(files, "C:\\OUT\\y.db", {}, &error);
  ASSERT_NE(again, nullptr) << error;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(again->take(records[static_cast<size_t>(i)]->as_stored()));
  ASSERT_TRUE(again->close()) << again->error();
  const std::string host = test::copied_to_host(files, "C:\\OUT\\y.db", dir.path / "y.db");
  EXPECT_EQ(test::python(R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute('SELECT FIELD1, _offset FROM records_2 ORDER BY _offset').fetchall())
)",
                         host),
            "[('0', 3584), ('1', 3648), ('2', 3712)]\n");
  // A database without the program's version row, a file that is no database, none at all.
  for (const char* other : {"C:\\OUT\\y.db", "C:\\OUT\\x.db", "C:\\OUT\\none.db"}) {
    EXPECT_FALSE(is_salvage_database(files, other)) << other;
  }
}

// Whatever the file services refuse or fail at, before the first row or after the last, reaches
// the caller with the user's name and the reason, and leaves no database, no working file and
// no byte behind.
TEST(SqliteSink, EveryFailureOfTheFileServicesIsSaidAndLeavesNothing) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(MemoryFiles&)> fail;
    bool made;  // the sink is made; it fails at close()
    std::string error;
  };
  const std::string x = "C:\\OUT\\x.db";
  const std::string why = "is the database being read; give the SQLite file a name of its own";
  const std::vector<Case> cases = {
      {"refused before anything is made", x, [&](MemoryFiles& f) { f.refuse_library_file(why); },
       false, x + ": " + why},
      {"a directory that cannot be written", x, [](MemoryFiles& f) { f.set_unwritable("C:\\OUT"); },
       false, x + ": " + std::strerror(EACCES)},
      {"no such directory", "C:\\NONE\\x.db", [](MemoryFiles&) {}, false,
       "C:\\NONE\\x.db: " + std::string(std::strerror(ENOENT))},
      {"no file descriptor left", x, [](MemoryFiles& f) { f.set_open_limit(0); }, false,
       x + ": " + std::strerror(EMFILE)},
      {"a disk that fills while the rows come", x,
       [](MemoryFiles& f) { f.set_total_limit(256 * 1024); }, true,
       x + ": " + std::strerror(ENOSPC)},
      {"a working file that may not grow", x,
       [&](MemoryFiles& f) { f.set_file_limit(x + ".UNFINISHED", 100 * 1024); }, true,
       x + ": " + std::strerror(ENOSPC)},
      {"a rename that fails after the whole database was written", x,
       [](MemoryFiles& f) { f.fail_library_rename(EXDEV); }, true, x + ": " + std::strerror(EXDEV)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    files.add_dir("C:\\OUT");
    c.fail(files);
    std::string error;
    auto sink = SqliteSink::create(files, c.path, {}, &error);
    ASSERT_EQ(sink != nullptr, c.made) << error;
    if (sink) {
      for (int i = 0; i < 30000; ++i) {
        test::OwnedRecord r({std::to_string(i), std::string(90, 'a' + i % 26)}, 3584 + 64 * i);
        EXPECT_TRUE(sink->take(r.as_stored()));  // the scan goes on whatever the database does
      }
      sink->set_table_shape(2);
      EXPECT_FALSE(sink->close());
      error = sink->error();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(files.list("C:\\OUT"), std::vector<std::string>());
    EXPECT_EQ(files.total_bytes(), 0);
    EXPECT_EQ(files.counters().open_outputs, 0);
  }
}

TEST(SqliteSink, ADatabaseWhoseDirectoryVanishedIsReportedNotClaimed) {
  HostFiles host;
  test::TempDir dir;
  const std::filesystem::path sub = dir.path / "gone";
  std::filesystem::create_directory(sub);
  std::string error;
  auto sink = SqliteSink::create(host, (sub / "x.db").string(), {}, &error);
  ASSERT_NE(sink, nullptr) << error;
  test::OwnedRecord r({"a", "b"});
  EXPECT_TRUE(sink->take(r.as_stored()));
  std::filesystem::remove_all(sub);
  // The rows keep coming (the scan must not stop for the database), the close says it failed.
  EXPECT_TRUE(sink->take(r.as_stored()));
  EXPECT_FALSE(sink->close());
  EXPECT_NE(sink->error().find("x.db"), std::string::npos) << sink->error();
  EXPECT_FALSE(std::filesystem::exists(sub / "x.db"));
}

// The rows of the parallel run below: record i has 5 fields, one in ten 2 and one in ten 3
// (so the tables' batches fill at different times and each ends with a part batch); some fields
// are empty or hold a byte above 127, in patterns that change from row to row; generations come
// in runs. The Python check builds the same rows.
constexpr int kManyRows = 30000;
std::vector<std::string> many_row(int i) {
  const int shape = i % 10 < 8 ? 5 : (i % 10 == 8 ? 2 : 3);
  std::vector<std::string> fields;
  for (int c = 0; c < shape; ++c) {
    if ((i + c) % 4 == 0) {
      fields.emplace_back();
    } else {
      fields.push_back(std::to_string(i) + "." + std::to_string(c) +
                       ((i + c) % 5 == 0 ? "\x81" : ""));
    }
  }
  return fields;
}

TEST(SqliteSink, ManyBatchesOfSeveralTablesArriveCompleteAndInOrder) {
  // Made first, so that the rows come faster than the writer stores them and parcels queue up.
  std::vector<std::unique_ptr<test::OwnedRecord>> records;
  for (int i = 0; i < kManyRows; ++i) {
    records.push_back(std::make_unique<test::OwnedRecord>(many_row(i), 3584 + 64 * int64_t{i},
                                                          static_cast<uint8_t>(i / 7 % 256)));
  }
  Db db;
  ASSERT_NE(db.sink, nullptr);
  for (int i = 0; i < kManyRows; ++i) {
    db.census.take(records[static_cast<size_t>(i)]->record);
    EXPECT_TRUE(db.sink->take(records[static_cast<size_t>(i)]->as_stored()));
    if (i % 97 == 0) {
      // Bytes of every length up to 64 KiB between the rows' texts in the parcels.
      const std::string bytes(static_cast<size_t>(i * 31 % 65536), static_cast<char>(i % 251));
      db.sink->skipped({3584 + 64 * int64_t{i} + 32,
                        i % 2 == 0 ? SkipReason::kTooLarge : SkipReason::kNegativeLength,
                        {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                        static_cast<int64_t>(bytes.size())});
    }
  }
  ASSERT_TRUE(db.close()) << db.sink->error();
  EXPECT_EQ(db.sink->dominant(), 5u);
  const std::map<size_t, int64_t> want_rows = {{2, 3000}, {3, 3000}, {5, 24000}};
  EXPECT_EQ(db.sink->rows(), want_rows);
  // Rows in the order stored (rowid), not sorted: a batch out of order or lost shows.
  const std::string script = "N = " + std::to_string(kManyRows) + R"(
import sqlite3, sys
want = {2: [], 3: [], 5: []}
skipped = []
for i in range(N):
    shape = 5 if i % 10 < 8 else (2 if i % 10 == 8 else 3)
    fields = [b'' if (i + c) % 4 == 0 else
              ('%d.%d' % (i, c)).encode() + (b'\x81' if (i + c) % 5 == 0 else b'')
              for c in range(shape)]
    want[shape].append(fields + [3584 + 64 * i, i // 7 % 256, shape, ''])
    if i % 97 == 0:
        n = i * 31 % 65536
        skipped.append((3584 + 64 * i + 32, 'too large' if i % 2 == 0 else 'negative length',
                        n if n else None, bytes([i % 251]) * n if n else None))
con = sqlite3.connect(sys.argv[1])
problems = []
for shape, table in ((5, 'records'), (2, 'records_2'), (3, 'records_3')):
    got = [[v.encode('cp437') for v in r[:shape]] + list(r[shape:])
           for r in con.execute('SELECT * FROM %s ORDER BY rowid' % table)]
    if got != want[shape]:
        bad = next((k for k, (g, w) in enumerate(zip(got, want[shape])) if g != w), None)
        problems.append('%s: %d rows, first difference at %r' % (table, len(got), bad))
if con.execute('SELECT offset, reason, length, bytes FROM skipped ORDER BY rowid').fetchall() != skipped:
    problems.append('skipped')
print('ok' if not problems else '; '.join(problems))
)";
  EXPECT_EQ(test::python(script, db.path), "ok\n");
}

TEST(SqliteSink, AFailureOnTheWritersThreadReachesCloseAndLeavesNoFile) {
  HostFiles host;
  // The database may not grow past 1 MiB: SQLite's first write past it fails while rows still
  // come (the rows are several times that). The limit holds for the whole process, so the sink
  // runs in a child, which reports back through a pipe.
  test::TempDir dir;
  const std::string path = (dir.path / "out.db").string();
  constexpr int kRows = 80000;
  const std::optional<std::string> sent = test::report_under_file_limit(1 << 20, [&] {
    std::string error;
    auto sink = SqliteSink::create(host, path, {}, &error);
    if (!sink) return "not made: " + error;
    bool all_taken = true;
    for (int i = 0; i < kRows; ++i) {
      test::OwnedRecord r({std::to_string(i), std::string(90, 'a' + i % 26)}, 3584 + 64 * i);
      all_taken = sink->take(r.as_stored()) && all_taken;
    }
    int64_t rows = 0;
    for (const auto& [fields, n] : sink->rows()) rows += n;
    const bool closed = sink->close();
    return std::string(all_taken ? "all taken" : "refused") + ", " +
           (rows < kRows ? "stopped counting" : "counted all") + ", " +
           (closed ? "closed" : "failed") + ", " +
           (std::filesystem::exists(path + ".UNFINISHED") ? "working file left"
                                                          : "no working file") +
           ", " + (std::filesystem::exists(path) ? "database made" : "no database") + "\n" +
           sink->error();
  });
  ASSERT_TRUE(sent.has_value());
  const std::string& report = *sent;
  const size_t line = report.find('\n');
  EXPECT_EQ(report.substr(0, line),
            "all taken, stopped counting, failed, no working file, no database");
  // SQLite's own words for a write that failed, after the name the user gave (never the
  // working file's).
  const std::string why = report.substr(line + 1);
  const std::string prefix = path + ": ";
  ASSERT_EQ(why.substr(0, prefix.size()), prefix);
  // The system's reason where the library kept it, else the library's words.
  EXPECT_TRUE(why.substr(prefix.size()) == "File too large" ||
              why.substr(prefix.size()) == "disk I/O error" ||
              why.substr(prefix.size()) == "database or disk is full")
      << why;
}

TEST(SqliteSink, AnAbandonedRunLeavesNoDatabase) {
  // One row, and enough rows that parcels still wait for the writer when the run is abandoned
  // (or the sink simply goes away).
  const test::OwnedRecord row({"a", "b"}, 3584);
  for (const int rows : {1, 20000}) {
    for (const bool destroyed : {false, true}) {
      Db db;
      for (int i = 0; i < rows; ++i) EXPECT_TRUE(db.sink->take(row.as_stored()));
      EXPECT_TRUE(std::filesystem::exists(db.path + ".UNFINISHED"));
      if (destroyed) {
        db.sink.reset();
      } else {
        db.sink->abandon();
      }
      EXPECT_FALSE(std::filesystem::exists(db.path + ".UNFINISHED")) << rows << " " << destroyed;
      EXPECT_FALSE(std::filesystem::exists(db.path)) << rows << " " << destroyed;
    }
  }
}

}  // namespace
}  // namespace kx
