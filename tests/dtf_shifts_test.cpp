// The shifted records of the test-database builder, read back through the real record decoder.
#include "tools/dtf_shifts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/batch_support.h"
#include "tests/csv_reader.h"

namespace kx::testdb {
namespace {

using test::BatchRig;

// Plants shifted records through ShiftPlanter, salvages the database as CSV and holds the
// builder's forecast (decodes, decoded, intact_column) against the rows that come out. Rows are
// grouped by field count, so a shifted record lands in another group than its two-field
// neighbours. One test covers records that decode, the other those that must vanish while the
// record after them survives.
const std::vector<std::string> kRecord = {"1042", "12.03.1991", "M\x81ller", "Hauptstr. 5",
                                          "80331"};

// Salvages `db` as lossless CSV and returns the records of every output file by field count.
std::map<size_t, std::vector<std::vector<std::string>>> salvage(const DtfBuilder& db) {
  BatchRig rig(db);
  EXPECT_EQ(rig.run({"--data", "--csv", "--no-header"}), 0) << rig.err.str();
  std::map<size_t, std::vector<std::vector<std::string>>> by_count;
  // Looks for files of up to 11 fields; the longest record expected here decodes to 6.
  for (size_t n = 1; n < 12; ++n) {
    const std::string text = rig.file(std::to_string(n) + ".csv");
    // A field count without output gets no key, so the size of the map tells how many counts came
    // out.
    if (text.empty()) continue;
    bool ok = false;
    by_count[n] = test::read_csv(text, &ok);
    EXPECT_TRUE(ok) << n << ".csv";
  }
  return by_count;
}

TEST(DtfShifts, EveryKindDecodesAsTheBuilderSays) {
  struct Case {
    Shift kind;
    // Where an inserted shift cuts column 0, "1042": at 0 the column stays whole in the second
    // decoded field, at 4 in the first, at 1 in neither. The other kinds pass -1.
    int split;
    size_t decoded_fields;
    std::vector<int> intact;  // column of each decoded field, -1 for a damaged one
  } cases[] = {
      {Shift::kNone, -1, 5, {0, 1, 2, 3, 4}},
      {Shift::kOffsetUp, -1, 6, {-1, 1, 2, 3, 4, -1}},
      {Shift::kOffsetDown, -1, 4, {-1, 1, 2, 3}},
      {Shift::kInserted, 1, 6, {-1, -1, 1, 2, 3, 4}},
      {Shift::kInserted, 0, 6, {-1, 0, 1, 2, 3, 4}},
      {Shift::kInserted, 4, 6, {0, -1, 1, 2, 3, 4}},
      {Shift::kRemoved, -1, 4, {-1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(shift_name(c.kind)) + " split " + std::to_string(c.split));
    DtfBuilder b;
    ShiftPlanter planter(b);
    // A plain record on each side shows that the shifted one disturbs no neighbour.
    planter.plant(100, {"a", "b"}, Shift::kNone);
    const PlantedRecord p = planter.plant(101, kRecord, c.kind, 0, c.split);
    const ShiftedRecord shifted = p.record;
    planter.plant(102, {"c", "d"}, Shift::kNone);
    ASSERT_TRUE(shifted.decodes);
    EXPECT_EQ(shifted.decoded.size(), c.decoded_fields);
    EXPECT_EQ(shifted.intact_column, c.intact);
    EXPECT_EQ(p.offset % 64, 0);
    // intact_column leads from a decoded field back to its column in kRecord: for kRemoved,
    // decoded field 1 must equal column 2, the name.
    for (size_t i = 0; i < shifted.intact_column.size(); ++i) {
      if (shifted.intact_column[i] >= 0) {
        EXPECT_EQ(*shifted.decoded[i], kRecord[static_cast<size_t>(shifted.intact_column[i])]);
      }
    }

    auto files = salvage(b);
    // The record between them decodes to 4, 5 or 6 fields, so the two-field group must hold just
    // the neighbours, in file order.
    EXPECT_EQ(files[2], (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}}));
    ASSERT_EQ(files[c.decoded_fields].size(), 1u);
    const std::vector<std::string>& got = files[c.decoded_fields][0];
    ASSERT_EQ(got.size(), shifted.decoded.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // A decoded field without a value has no forecast to compare; it counts only towards the
      // size checked above.
      if (shifted.decoded[i]) {
        EXPECT_EQ(got[i], *shifted.decoded[i]) << "field " << i;
      }
    }
  }
}

TEST(DtfShifts, RecordsTheDecoderDropsAreReportedAsNotDecoding) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    Shift kind;
  } cases[] = {
      // A second byte of 0x80 or more makes the extra end position negative.
      {"offset up, extra end negative", {"\x01\x90xyz", "b"}, Shift::kOffsetUp},
      {"offset up, first field too short", {"x", "b"}, Shift::kOffsetUp},
      {"offset down on one field", {"only"}, Shift::kOffsetDown},
      {"removed on one field", {"only"}, Shift::kRemoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DtfBuilder b;
    ShiftPlanter planter(b);
    EXPECT_FALSE(planter.plant(100, c.fields, c.kind).record.decodes);
    planter.plant(101, {"a", "b"}, Shift::kNone);
    auto files = salvage(b);
    // Checked before files[2] is read, because operator[] would add a missing key and hide an
    // empty result.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files[2], (std::vector<std::vector<std::string>>{{"a", "b"}}));
  }
}

}  // namespace
}  // namespace kx::testdb
