// Realignment of shifted records onto the dominant columns, and records it must leave alone.
#include "extract/realign.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/decoded_records.h"
#include "tests/learned_realigner.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace kx {
namespace {

using test::decoded_fields;
using test::Learned;
using test::OwnedRecord;
using testdb::RowMaker;
using testdb::Shift;

TEST(Realign, PutsEveryIntactFieldOfEachShiftIntoItsColumn) {
  Learned l;
  struct Case {
    Shift kind;
    // What the columns the shift touched hold afterwards (the others are intact).
    std::vector<std::pair<size_t, ColumnNote>> notes;
    bool exact;  // every column comes back as stored
  } cases[] = {
      {Shift::kOffsetUp, {{0, ColumnNote::kRestored}}, true},
      {Shift::kOffsetDown, {{0, ColumnNote::kRestored}, {10, ColumnNote::kMissing}}, false},
      {Shift::kInserted, {{0, ColumnNote::kJoined}}, true},
      {Shift::kRemoved, {{0, ColumnNote::kSplit}, {1, ColumnNote::kSplit}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testdb::shift_name(c.kind));
    int realigned = 0, tried = 0;
    for (int i = 0; i < 40; ++i) {
      std::vector<std::string> row = l.rows.customer(5000 + i);
      row[10] = "Stammkunde";  // the last column is lost by `offset down`: let it hold data
      const testdb::ShiftedRecord s = testdb::shifted_record(100, row, c.kind);
      if (!s.decodes) continue;
      ++tried;
      OwnedRecord r(decoded_fields(s));
      const std::optional<Alignment> a = l.realigner->align(r.record);
      if (!a) continue;
      ++realigned;
      for (size_t f = 0; f < s.intact_column.size(); ++f) {
        const int col = s.intact_column[f];
        if (col >= 0) {
          EXPECT_TRUE(a->values[static_cast<size_t>(col)] == row[static_cast<size_t>(col)])
              << "column " << col << " of row " << row[0] << ": " << l.realigner->marker(*a);
        }
      }
      std::vector<ColumnNote> want(11, ColumnNote::kIntact);
      for (const auto& [col, note] : c.notes) want[col] = note;
      EXPECT_EQ(a->notes, want) << l.realigner->marker(*a);
      if (c.exact) {
        EXPECT_TRUE(a->values == row) << l.realigner->marker(*a) << " for row " << row[0];
      }
      if (c.kind == Shift::kOffsetDown) {
        EXPECT_EQ(a->values[0], row[0]);
        EXPECT_EQ(a->values[10], "");
      }
    }
    EXPECT_GT(tried, 30);
    EXPECT_GE(realigned, tried * 95 / 100);
  }
}

TEST(Realign, LeavesRecordsThatFitNoAlignment) {
  Learned l;
  int forced = 0;
  for (int fields : {9, 10, 12, 13}) {
    for (int i = 0; i < 30; ++i) {
      OwnedRecord r(l.rows.part(fields));
      if (l.realigner->align(r.record)) ++forced;
    }
  }
  EXPECT_EQ(forced, 0);
  // Records of the dominant count, or three and more fields off, are not its business.
  for (int fields : {11, 8, 14, 1}) {
    std::vector<std::string> row = l.rows.customer(1);
    row.resize(static_cast<size_t>(fields), "x");
    OwnedRecord r(row);
    EXPECT_FALSE(l.realigner->align(r.record)) << fields << " fields";
  }
}

TEST(Realign, MarkerNamesTheColumnsItGuessed) {
  Learned l;
  std::vector<std::string> row = l.rows.customer(77);
  row[10] = "zahlt bar";
  OwnedRecord down(decoded_fields(testdb::shifted_record(100, row, Shift::kOffsetDown)));
  const auto a = l.realigner->align(down.record);
  ASSERT_TRUE(a);
  EXPECT_EQ(l.realigner->marker(*a), "No:restored;Notes:missing");
  EXPECT_EQ(l.realigner->where(*a), "at the end");
  OwnedRecord up(decoded_fields(testdb::shifted_record(100, row, Shift::kOffsetUp)));
  const auto b = l.realigner->align(up.record);
  ASSERT_TRUE(b);
  EXPECT_EQ(l.realigner->marker(*b), "No:restored;+12:dropped");
}

TEST(ShapeCensus, ProfilesWithinItsColumnBudget) {
  ShapeCensus census;
  // Shapes of 2,000 fields: four fit the budget of 8,192 columns, the fifth is only counted.
  for (int s = 0; s < 5; ++s) {
    OwnedRecord r(std::vector<std::string>(static_cast<size_t>(1996 + s), "v"));
    census.take(r.record);
  }
  for (size_t n = 1996; n < 2000; ++n) EXPECT_NE(census.profile(n), nullptr) << n;
  EXPECT_EQ(census.profile(2000), nullptr);
  EXPECT_EQ(census.count(2000), 1);
}

}  // namespace
}  // namespace kx
