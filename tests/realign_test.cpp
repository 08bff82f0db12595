// Realignment of shifted records onto the dominant columns, and records it must leave alone.
#include "extract/realign.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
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

// The bytes of the stored fields that are in no value and not in the rest: none, when
// realignment keeps every byte (values made by a step may only add bytes, never lose one).
std::string bytes_lost(const DecodedRecord& r, const Alignment& a) {
  std::array<int64_t, 256> count{};
  for (size_t f = 0; f < r.field_count(); ++f) {
    for (uint8_t b : r.field(f)) ++count[b];
  }
  for (const std::string& v : a.values) {
    for (char ch : v) --count[static_cast<uint8_t>(ch)];
  }
  for (char ch : a.rest) --count[static_cast<uint8_t>(ch)];
  std::string lost;
  for (int b = 0; b < 256; ++b) {
    if (count[static_cast<size_t>(b)] > 0) lost += std::to_string(b) + " ";
  }
  return lost;
}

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
      EXPECT_EQ(bytes_lost(r.record, *a), "") << l.realigner->marker(*a);
    }
    EXPECT_GT(tried, 30);
    EXPECT_GE(realigned, tried * 95 / 100);
  }
}

// A table offset moved up makes the last field swallow what follows the chunk: here 13 KB of
// the following records. The true last value keeps its column; the 13 KB go to the rest, never
// into a column, and no byte of the record is lost.
TEST(Realign, AFieldThatSwallowedTheFollowingRecordsStaysOutOfTheColumns) {
  Learned l;
  for (const size_t stray : {size_t{60}, size_t{13000}}) {
    SCOPED_TRACE(stray);
    std::vector<std::string> row = l.rows.customer(77);
    row[10] = "zahlt bar";
    testdb::ShiftedRecord up = testdb::shifted_record(100, row, Shift::kOffsetUp);
    ASSERT_TRUE(up.decodes);
    up.stray_length = stray;
    OwnedRecord r(decoded_fields(up));
    const std::optional<Alignment> a = l.realigner->align(r.record);
    ASSERT_TRUE(a);
    // Column 0 is restored from the stray field's end, which this fixture does not keep in step
    // with the longer stray: the other columns are as stored.
    for (size_t c = 1; c < row.size(); ++c) {
      EXPECT_EQ(a->values[c], row[c]) << "column " << c << ": " << l.realigner->marker(*a);
    }
    const std::span<const uint8_t> swallowed = r.record.field(r.record.field_count() - 1);
    ASSERT_EQ(swallowed.size(), stray);
    EXPECT_NE(a->rest.find(std::string(swallowed.begin(), swallowed.end())), std::string::npos);
    EXPECT_EQ(bytes_lost(r.record, *a), "");
  }
}

// A column plainly has no value like one far longer than its longest, or one with control bytes
// where none of its values had any; with too few values it rejects nothing.
TEST(ColumnProfile, AColumnPlainlyRejectsWhatNoneOfItsValuesIsLike) {
  struct Case {
    const char* what;
    int values;  // values of the column: "89525-1234" and the like
    std::string value;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {"a ZIP", 40, "12345-6789", false},
      {"a longer code", 40, std::string(40, '7'), false},
      {"13 KB of the following records", 40, std::string(13000, 'a'), true},
      {"control bytes", 40, std::string("1234\0\x01", 6), true},
      {"too few values to tell", 10, std::string(13000, 'a'), false},
  };
  for (const Case& c : cases) {
    ShapeProfile p(1);
    for (int i = 0; i < c.values; ++i) {
      const std::string zip = std::to_string(10000 + i * 37) + "-" + std::to_string(1000 + i);
      p.add_value(0, {reinterpret_cast<const uint8_t*>(zip.data()), zip.size()});
    }
    p.finish();
    const std::span<const uint8_t> v(reinterpret_cast<const uint8_t*>(c.value.data()),
                                     c.value.size());
    EXPECT_EQ(p.rejects(0, ValueFeatures::of(v)), c.rejected) << c.what;
  }
}

// The byte classes present in a value by their definition, one byte at a time, as bits.
uint8_t classes_by_hand(const std::string& v) {
  uint8_t present = 0;  // digit, upper, lower, high, blank, punct, control
  for (unsigned char c : v) {
    const int k = c >= '0' && c <= '9'   ? 0
                  : c >= 'A' && c <= 'Z' ? 1
                  : c >= 'a' && c <= 'z' ? 2
                  : c >= 128             ? 3
                  : c == ' '             ? 4
                  : c < 32 || c == 127   ? 6
                                         : 5;
    present |= static_cast<uint8_t>(1 << k);
  }
  return present;
}
constexpr uint8_t kControlBit = 1 << 6;

// The classes present of a value with a control byte need only say so: its shape is told by it.
void expect_same(const ValueFeatures& got, const ValueFeatures& want, const std::string& what) {
  EXPECT_EQ(got.length_bucket, want.length_bucket) << what;
  EXPECT_EQ(got.shape, want.shape) << what;
  EXPECT_EQ(got.first_class, want.first_class) << what;
  EXPECT_EQ(got.last_class, want.last_class) << what;
  EXPECT_EQ(got.classes, want.classes) << what;
  EXPECT_EQ(got.sampled, want.sampled) << what;
  EXPECT_EQ(got.length, want.length) << what;
  if ((want.present & kControlBit) != 0) {
    EXPECT_NE(got.present & kControlBit, 0) << what;
  } else {
    EXPECT_EQ(got.present, want.present) << what;
  }
}

// The features of the parts of every cut, and of two values joined, are those of the parts and
// of the joined value made afresh; the classes present in long values (looked at 16 bytes at a
// time) are those of their bytes one by one.
TEST(ColumnProfile, FeaturesOfCutsAndJoinsAreThoseOfTheValuesMadeAfresh) {
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  std::string mixed;
  for (int i = 0; i < 5000; ++i) mixed += static_cast<char>((i * 37 + i / 11) % 256);
  // Long values without a control byte, each class left out of one of them in turn, one with a
  // class in its last byte alone, and one whose only control byte comes late.
  std::vector<std::string> long_values;
  const std::string samples[] = {"0123456789", "ABCXYZ", "abcxyz", "\x80\xE4\xFF", " ", "-.,;\"'"};
  for (size_t out = 0; out <= std::size(samples); ++out) {
    std::string v;
    for (int i = 0; v.size() < 3000 + out; ++i) {
      const size_t k = static_cast<size_t>(i) % std::size(samples);
      if (k != out) v += samples[k][static_cast<size_t>(i / 7) % samples[k].size()];
    }
    long_values.push_back(v);
  }
  long_values.push_back(std::string(3001, 'x') + "7");
  long_values.push_back(long_values[0]);
  long_values.back()[2500] = '\x1F';
  const std::vector<std::string> values = {"",
                                           "7",
                                           "12.03.1991",
                                           "1991-03-120",
                                           "-1,234.50",
                                           "12.03.19x1",
                                           "K1000",
                                           "Berlin Mitte",
                                           "Mustermann",
                                           "  ",
                                           "a\x01"
                                           "b",
                                           std::string(40, '9'),
                                           "12.03." + std::string(30, '1'),
                                           every,
                                           mixed,
                                           "89525-9680" + std::string(13000, '\0')};
  std::vector<std::string> all_values = values;
  all_values.insert(all_values.end(), long_values.begin(), long_values.end());
  for (const std::string& v : all_values) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    const ValueFeatures whole = ValueFeatures::of(bytes);
    const uint8_t present = classes_by_hand(v);
    if ((present & kControlBit) != 0) {
      EXPECT_NE(whole.present & kControlBit, 0) << v.size() << " bytes";
    } else {
      EXPECT_EQ(whole.present, present) << v.size() << " bytes";
    }
    if (v.size() <= 300) {
      std::vector<ValueFeatures> heads, tails;
      ValueFeatures::of_cuts(bytes, heads, tails);
      ASSERT_EQ(heads.size(), v.size() + 1);
      ASSERT_EQ(tails.size(), v.size() + 1);
      for (size_t at = 0; at <= v.size(); ++at) {
        const std::string what = "'" + v.substr(0, 20) + "' cut at " + std::to_string(at);
        expect_same(heads[at], ValueFeatures::of(bytes.first(at)), what + ", head");
        expect_same(tails[at], ValueFeatures::of(bytes.subspan(at)), what + ", tail");
      }
    }
    for (const std::string& w : {std::string(), std::string("1991"), std::string(".03.1991"),
                                 std::string(20, 'x'), mixed}) {
      const std::span<const uint8_t> second(reinterpret_cast<const uint8_t*>(w.data()), w.size());
      const std::string both = v + w;
      expect_same(ValueFeatures::joined(bytes, whole, second, ValueFeatures::of(second)),
                  ValueFeatures::of({reinterpret_cast<const uint8_t*>(both.data()), both.size()}),
                  "'" + v.substr(0, 20) + "' joined with '" + w.substr(0, 20) + "'");
    }
  }
}

// best_fit bounds the fit of any value: the search leaves out the cuts it cannot beat by it.
TEST(ColumnProfile, NoValueFitsAColumnBetterThanItsBestFit) {
  Learned l;
  const ShapeProfile& p = *l.census.profile(11);
  std::mt19937 rng(5);
  std::vector<std::string> values = {"", "7", "Stammkunde", std::string(40, 'x')};
  for (int i = 0; i < 200; ++i) {
    for (const std::string& v : l.rows.customer(9000 + i)) values.push_back(v);
    std::string noise(rng() % 50, ' ');
    for (char& c : noise) c = static_cast<char>(rng());
    values.push_back(noise);
  }
  double closest = -1e300;  // the bound is no empty promise: some value comes near it
  for (size_t col = 0; col < p.columns(); ++col) {
    for (const std::string& v : values) {
      const double fit = p.fit(col, {reinterpret_cast<const uint8_t*>(v.data()), v.size()});
      EXPECT_LE(fit, p.best_fit(col) + 1e-4) << "column " << col << ", '" << v << "'";
      closest = std::max(closest, fit - p.best_fit(col));
    }
  }
  EXPECT_GT(closest, -3.0);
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

// One AlignWork kept over records of every kind, and over two realigners of different shapes,
// aligns each record as a fresh one does: nothing worked out for one record leaks into the next.
TEST(Realign, WorkKeptFromRecordToRecordAlignsAsAFreshOne) {
  Learned customers;
  ShapeCensus parts_census;
  RowMaker parts_rows(5);
  for (int i = 0; i < 400; ++i) {
    OwnedRecord r(parts_rows.part(9));
    parts_census.take(r.record);
  }
  const Realigner parts(*parts_census.profile(9), std::vector<std::string>(9, "P"));
  const Shift kinds[] = {Shift::kOffsetUp, Shift::kOffsetDown, Shift::kInserted, Shift::kRemoved};
  std::vector<std::unique_ptr<OwnedRecord>> records;
  for (int i = 0; i < 40; ++i) {
    std::vector<std::string> row = customers.rows.customer(300 + i);
    row[10] = i % 2 ? "Stammkunde" : "";
    testdb::ShiftedRecord s = testdb::shifted_record(100 + i, row, kinds[i % 4]);
    if (i % 8 == 0) s.stray_length = 3000;  // a last field that swallowed what followed
    if (s.decodes) records.push_back(std::make_unique<OwnedRecord>(decoded_fields(s)));
    const testdb::ShiftedRecord p =
        testdb::shifted_record(500 + i, parts_rows.part(9), kinds[i % 4]);
    if (p.decodes) records.push_back(std::make_unique<OwnedRecord>(decoded_fields(p)));
    records.push_back(std::make_unique<OwnedRecord>(parts_rows.part(8 + i % 6)));
  }
  AlignWork work;
  int aligned = 0;
  // Every record into both, over two passes; within a pass the realigner changes every third
  // record.
  const Realigner* both[] = {customers.realigner.get(), &parts};
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < records.size(); ++i) {
      const Realigner* r = both[(i / 3 + pass) % 2];
      const DecodedRecord& rec = records[i]->record;
      SCOPED_TRACE(testing::Message() << "record " << i << " of " << rec.field_count()
                                      << " fields, into " << r->columns());
      const std::optional<Alignment> kept = r->align(rec, work);
      const std::optional<Alignment> fresh = r->align(rec);
      ASSERT_EQ(kept.has_value(), fresh.has_value());
      if (!fresh) continue;
      ++aligned;
      EXPECT_TRUE(kept->values == fresh->values);
      EXPECT_EQ(kept->notes, fresh->notes);
      EXPECT_EQ(kept->dropped, fresh->dropped);
      EXPECT_EQ(kept->rest, fresh->rest);
      EXPECT_EQ(kept->score, fresh->score);
      EXPECT_EQ(kept->margin, fresh->margin);
    }
  }
  EXPECT_GT(aligned, 60);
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

// Once the name list's count has a record it is the table's shape for good: a census that tells
// no listener profiles no other shape from then on, one that tells a listener (for the repair,
// which models every shape) goes on profiling them all.
TEST(ShapeCensus, ProfilesOnlyTheNamedShapeOnceItHasARecord) {
  struct Told : ProfiledRecords {
    int records = 0;
    void profiled(const DecodedRecord&) override { ++records; }
  };
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "telling a listener" : "telling none");
    ShapeCensus census(3);
    Told told;
    if (listening) census.also_tell(&told);
    OwnedRecord two({"a", "b"}), three({"a", "b", "c"}), four({"a", "b", "c", "d"});
    for (const OwnedRecord* r : {&two, &three, &two, &four, &three}) census.take(r->record);
    EXPECT_EQ(census.count(2), 2);
    EXPECT_EQ(census.count(4), 1);
    EXPECT_EQ(census.table_shape(), 3u);
    ASSERT_NE(census.profile(3), nullptr);
    EXPECT_EQ(census.profile(3)->records(), 2u);
    ASSERT_NE(census.profile(2), nullptr);  // met before the named shape
    EXPECT_EQ(census.profile(2)->records(), listening ? 2u : 1u);
    EXPECT_EQ(census.profile(4) != nullptr, listening);
    EXPECT_EQ(told.records, listening ? 5 : 0);
  }
}

TEST(ShapeCensus, TellsHowManyRecordsComeBeforeTheNextItProfiles) {
  // The first five records of a shape, then one in `step` (a power of two, and another number).
  struct Told : ProfiledRecords {
    std::vector<size_t> fields;  // of each record told
    void profiled(const DecodedRecord& r) override { fields.push_back(r.field_count()); }
  };
  const struct {
    int64_t step;
    std::vector<int64_t> profiled;  // the records profiled, by their number in their shape
  } cases[] = {{8, {0, 1, 2, 3, 4, 8, 16, 24, 32, 40}},
               {6, {0, 1, 2, 3, 4, 6, 12, 18, 24, 30, 36, 42}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ShapeCensus census(0, true, 5, c.step);
    Told told;
    census.also_tell(&told);
    OwnedRecord r({"a", "b", "c"});
    OwnedRecord other({"a", "b"});
    for (int64_t i = 0; i < 40; ++i) {
      const int64_t next = *std::lower_bound(c.profiled.begin(), c.profiled.end(), i);
      ASSERT_EQ(census.unsampled_ahead(3), next - i) << i;
      census.take(r.record);
      if (i % 2 == 0) census.take(other.record);  // another shape counts apart
    }
    const auto of = [&](size_t n) { return std::count(told.fields.begin(), told.fields.end(), n); };
    EXPECT_EQ(of(3), static_cast<std::ptrdiff_t>(c.profiled.size() - 1));  // all but the last
    EXPECT_EQ(of(2), std::count_if(c.profiled.begin(), c.profiled.end(),
                                   [](int64_t k) { return k < 20; }));
  }
  ShapeCensus counted(0, false);
  EXPECT_EQ(counted.unsampled_ahead(3), INT64_MAX);
}

}  // namespace
}  // namespace kx
