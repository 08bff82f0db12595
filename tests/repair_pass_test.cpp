// --repair over a whole batch run: repaired records after the others in every output, marked,
// counted; the classic records as they were; the lost and found of what stays skipped.
#include "extract/repair_pass.h"

#include <gtest/gtest.h>

#include "tests/batch_support.h"
#include "tests/csv_reader.h"
#include "tests/host_temp.h"
#include "tools/dtf_damage.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace kx {
namespace {

using testdb::Bytes;

std::string hex(const Bytes& b, size_t n) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n && i < b.size(); ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

void set_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// 60 customer rows, three of them damaged so that the scan skips them (an end negative, crn out
// of range, offset 3), and a candidate of a shape nothing learned (two fields, a negative
// length) that no repair takes. Undamaged: the same rows and candidate, the three as stored.
struct Damaged {
  testdb::DtfBuilder db{5};
  std::vector<std::vector<std::string>> intact, repaired;
  int64_t lost_at = 0;

  explicit Damaged(bool damage = true) {
    db.link(df::master_field_list, 5,
            testdb::field_name_chunk(testdb::RowMaker::customer_columns()));
    testdb::RowMaker rows(21);
    for (int i = 0; i < 60; ++i) {
      const std::vector<std::string> fields = rows.customer(100 + i);
      Bytes chunk = testdb::record_chunk(100 + i, fields);
      switch (damage ? i : -1) {
        case 10:
          chunk[14 + 2 * 5 + 1] |= 0x80;
          break;
        case 20:
          chunk[0] = chunk[1] = chunk[2] = chunk[3] = 0;
          break;
        case 30:
          set_u16(chunk, 12, 3);
          break;
        default:
          intact.push_back(fields);
          break;
      }
      if (i == 10 || i == 20 || i == 30) repaired.push_back(fields);
      db.put(chunk);
      if (i == 40) lost_at = testdb::plant(db, SkipReason::kNegativeLength).offset;
    }
  }
};

TEST(RepairRun, RepairedRecordsFollowTheOthersMarkedWhileTheClassicLinesStay) {
  Damaged d;
  test::BatchRig classic(d.db);
  ASSERT_EQ(classic.run({"--data"}), 0);
  test::BatchRig rig(d.db);
  ASSERT_EQ(rig.run({"--data", "--repair"}), 0);
  // The classic file: its lines as before, then the repaired records' lines.
  const std::string before = classic.file("11.STR");
  const std::string after = rig.file("11.STR");
  ASSERT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(
      std::count(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end(), '\n'), 3);
  EXPECT_NE(rig.err.str().find("Repaired records: 3 (header 1, table 1, offset 1, span 0)\n"),
            std::string::npos)
      << rig.err.str();

  test::BatchRig csv(d.db);
  ASSERT_EQ(csv.run({"--data", "--repair", "--csv"}), 0);
  bool ok = false;
  const auto rows = test::read_csv(csv.file("11.csv"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 1 + d.intact.size() + d.repaired.size());
  EXPECT_EQ(rows[0].back(), "_repaired");
  for (size_t i = 0; i < d.intact.size(); ++i) {
    std::vector<std::string> want = d.intact[i];
    want.emplace_back();
    EXPECT_EQ(rows[1 + i], want) << i;
  }
  const std::vector<std::string> marks = {"table:Zip length inferred", "header:crn", "offset:-22"};
  for (size_t i = 0; i < d.repaired.size(); ++i) {
    std::vector<std::string> want = d.repaired[i];
    want.push_back(marks[i]);
    EXPECT_EQ(rows[1 + d.intact.size() + i], want) << i;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A repaired record's line is the one its record writes undamaged, in the classic and the UTF-8
// files, and in the CSV file its row holds the record's fields and its mark, on one thread or
// several (the lines and marks are made beside the repairs).
TEST(RepairRun, ARepairedRecordWritesTheLineOfItsRecordUndamaged) {
  const Damaged d, undamaged(false);
  for (const std::string threads : {"1", "4"}) {
    for (const bool utf8 : {false, true}) {
      SCOPED_TRACE(threads + (utf8 ? " threads, UTF-8" : " threads, classic"));
      std::vector<std::string> args = {"--data", "--repair", "--threads", threads};
      if (utf8) args.emplace_back("--utf8");
      test::BatchRig truth(undamaged.db), rig(d.db);
      ASSERT_EQ(truth.run(args), 0);
      ASSERT_EQ(rig.run(args), 0);
      const std::vector<std::string> want = lines_of(truth.file("11.STR"));
      const std::vector<std::string> got = lines_of(rig.file("11.STR"));
      ASSERT_EQ(want.size(), 60u);
      ASSERT_EQ(got.size(), 60u);
      EXPECT_EQ(got[57], want[10]);
      EXPECT_EQ(got[58], want[20]);
      EXPECT_EQ(got[59], want[30]);
    }
    SCOPED_TRACE(threads + " threads, CSV");
    test::BatchRig csv(d.db);
    ASSERT_EQ(csv.run({"--data", "--repair", "--csv", "--utf8", "--threads", threads}), 0);
    bool ok = false;
    const auto rows = test::read_csv(csv.file("11.csv"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 61u);
    const std::vector<std::string> marks = {"table:Zip length inferred", "header:crn",
                                            "offset:-22"};
    for (size_t i = 0; i < 3; ++i) {
      std::vector<std::string> want = d.repaired[i];
      want.push_back(marks[i]);
      EXPECT_EQ(rows[58 + i], want) << i;
    }
  }
}

// A repaired candidate is counted once, as repaired: not among the skipped, by total, by reason
// or by offset, in the text or the JSON. Without --repair every candidate counts as skipped.
TEST(RepairRun, ARepairedCandidateCountsOnceAsRepaired) {
  Damaged d;
  test::BatchRig rig(d.db);
  ASSERT_EQ(rig.run({"--data", "--repair", "--json"}), 0);
  const std::string json = rig.out.str();
  EXPECT_NE(json.find("\"repaired\":{\"total\":3,\"header\":1,\"table\":1,\"offset\":1,"
                      "\"span\":0,\"not_tried\":0}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"skipped\":{\"total\":1,\"implausible_header\":0,\"no_fields\":0,"
                      "\"negative_length\":1,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"skipped_offsets\":{\"listed\":[{\"offset\":" + std::to_string(d.lost_at) +
                      ",\"reason\":\"negative_length\"}],\"not_listed\":0}"),
            std::string::npos)
      << json;
  test::BatchRig text(d.db);
  ASSERT_EQ(text.run({"--data", "--repair"}), 0);
  EXPECT_NE(text.err.str().find("\nCandidate blocks skipped: 1\n  implausible header: 0\n"
                                "  no fields: 0\n  negative length: 1\n"),
            std::string::npos)
      << text.err.str();

  test::BatchRig plain(d.db);
  ASSERT_EQ(plain.run({"--data", "--json"}), 0);
  EXPECT_EQ(plain.out.str().find("\"repaired\""), std::string::npos);
  EXPECT_NE(plain.out.str().find("\"skipped\":{\"total\":4,\"implausible_header\":1,"
                                 "\"no_fields\":1,\"negative_length\":2,"),
            std::string::npos)
      << plain.out.str();
  EXPECT_NE(plain.out.str().find("\"reason\":\"negative_length\"}],\"not_listed\":0}"),
            std::string::npos)
      << plain.out.str();
}

TEST(RepairRun, TheDatabaseMarksRepairedRowsAndKeepsTheBytesOfWhatStaysSkipped) {
  Damaged d;
  test::TempDir dir;
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "--skipped-max 0" : "the default bound");
    const std::string name = bounded ? "b.db" : "a.db";
    test::BatchRig rig(d.db);
    std::vector<std::string> args = {"--data", "--repair", "--sqlite", name};
    if (bounded) args.insert(args.end(), {"--skipped-max", "0"});
    ASSERT_EQ(rig.run(args), 0) << rig.err.str();
    const std::string path = test::copied_to_host(rig.files, name, dir.path / name);
    const std::string script = R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute("SELECT COUNT(*) FROM records WHERE _repaired = ''").fetchall())
print(con.execute("SELECT _repaired FROM records WHERE _repaired != '' ORDER BY rowid").fetchall())
for offset, reason, length, data in con.execute('SELECT * FROM skipped'):
    print(offset, reason, length, None if data is None else data[:14].hex())
)";
    const std::string lost = hex(testdb::bad_candidate(SkipReason::kNegativeLength), 14);
    EXPECT_EQ(test::python(script, path),
              "[(57,)]\n"
              "[('table:Zip length inferred',), ('header:crn',), ('offset:-22',)]\n" +
                  std::to_string(d.lost_at) + " negative length 64 " +
                  (bounded ? std::string("None") : lost) + "\n");
    const bool said = rig.err.str().find(
                          "Skipped candidates kept without their bytes: 1 "
                          "(--skipped-max 0 MiB reached)") != std::string::npos;
    EXPECT_EQ(said, bounded) << rig.err.str();
  }
}

// With --realign and --repair the shapes are learned once, for both: the realignment does what
// it does alone, and the repair finds its models in the same census.
TEST(RepairRun, WithRealignmentBothReadOneCensus) {
  const testdb::DtfBuilder b = testdb::shifted_customers(
      200, [](testdb::DtfBuilder& db, testdb::ShiftPlanter&, testdb::RowMaker& rows, int i) {
        if (i % 50 != 20) return;
        Bytes chunk = testdb::record_chunk(3000 + i, rows.customer(3000 + i));
        chunk[0] = chunk[1] = chunk[2] = chunk[3] = 0;  // crn 0
        db.put(chunk);
      });
  const auto lines = [](const std::string& text, const std::string& head) {
    std::string out;
    for (size_t at = 0; (at = text.find(head, at)) != std::string::npos;) {
      const size_t end = text.find('\n', at);
      out += text.substr(at, end - at + 1);
      at = end;
    }
    return out;
  };
  test::BatchRig alone(b);
  ASSERT_EQ(alone.run({"--data", "--csv", "--realign"}), 0) << alone.err.str();
  test::BatchRig both(b);
  ASSERT_EQ(both.run({"--data", "--csv", "--realign", "--repair"}), 0) << both.err.str();
  const std::string realigned = lines(alone.err.str(), "Realigned records of ");
  ASSERT_NE(realigned.find("Realigned records of 10 fields: "), std::string::npos)
      << alone.err.str();
  EXPECT_EQ(lines(both.err.str(), "Realigned records of "), realigned);
  EXPECT_NE(both.err.str().find("Repaired records: 4 (header 4, table 0, offset 0, span 0)\n"),
            std::string::npos)
      << both.err.str();
}

}  // namespace
}  // namespace kx
