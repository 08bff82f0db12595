// The repair of damaged candidates: each kind of damage read back to the record as stored, and
// the readings it must refuse.
#include "extract/record_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "tests/decoded_records.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_rows.h"

namespace kx {
namespace {

using testdb::Bytes;

const std::vector<std::string> kNames = testdb::RowMaker::customer_columns();

// A census that learned 300 customer rows as the scan hands them over.
RepairCensus& customers() {
  static RepairCensus census = [] {
    RepairCensus c(11);
    testdb::RowMaker rows(3);
    for (int i = 0; i < 300; ++i) {
      test::OwnedRecord r(rows.customer(1000 + i));
      c.take(r.record);
    }
    return c;
  }();
  return census;
}

void set_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get_u16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The chunk padded with zeros to whole blocks: the span a candidate may take when the next
// candidate starts on the block after it.
Bytes span_of(Bytes chunk) {
  chunk.resize((chunk.size() + 63) / 64 * 64, 0);
  return chunk;
}

std::vector<std::string> fields_of(const Repair& r, const Bytes& chunk) {
  std::vector<std::string> out;
  size_t from = 11u + r.offset;
  for (uint16_t e : r.ends) {
    out.emplace_back(chunk.begin() + static_cast<std::ptrdiff_t>(from),
                     chunk.begin() + static_cast<std::ptrdiff_t>(11u + e));
    from = 11u + e;
  }
  return out;
}

struct Case {
  const char* what;
  std::function<void(Bytes&)> damage;
  const char* mark;
};

// Each case's damage on eight customer rows made from `seed`: each comes back as stored, marked
// as the case says.
void expect_stored(const std::vector<Case>& cases, uint32_t seed, int first_row) {
  testdb::RowMaker rows(seed);
  for (const Case& k : cases) {
    for (int i = 0; i < 8; ++i) {
      const std::vector<std::string> fields = rows.customer(first_row + i);
      SCOPED_TRACE(std::string(k.what) + ", row " + std::to_string(i));
      Bytes chunk = testdb::record_chunk(200 + i, fields);
      k.damage(chunk);
      const Bytes span = span_of(chunk);
      const std::optional<Repair> r = repair_record(span, customers());
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(fields_of(*r, span), fields);
      EXPECT_EQ(repair_mark(*r, kNames), k.mark);
    }
  }
}

TEST(RecordRepairTest, EachKindOfDamageComesBackAsStored) {
  // Entries: chunk byte 14 + 2k holds the end of field k (0-based); field 6 is Zip.
  const std::vector<Case> cases = {
      {"a negative end", [](Bytes& c) { c[14 + 2 * 5 + 1] |= 0x80; }, "table:Zip length inferred"},
      {"an end zeroed", [](Bytes& c) { set_u16(c, 14 + 2 * 2, 0); }, "table:Name length inferred"},
      {"an end past the data",
       [](Bytes& c) { set_u16(c, 14 + 2 * 7, static_cast<uint16_t>(get_u16(c, 6) + 900)); },
       "table:Phone length inferred"},
      {"two ends exchanged",
       [](Bytes& c) {
         const uint16_t a = get_u16(c, 14 + 2 * 3), b = get_u16(c, 14 + 2 * 4);
         set_u16(c, 14 + 2 * 3, b);
         set_u16(c, 14 + 2 * 4, a);
       },
       "table:First,Street ends swapped"},
      {"the last end too large", [](Bytes& c) { set_u16(c, 14 + 2 * 10, 32700); },
       "table:Notes length inferred"},
      {"the last end too large, allsz oversized",
       [](Bytes& c) {
         set_u16(c, 14 + 2 * 10, 32700);
         set_u16(c, 6, 9000);
       },
       "table:Notes length inferred"},
      {"crn below the limit", [](Bytes& c) { c[0] = 3, c[1] = c[2] = c[3] = 0; }, "header:crn"},
      {"allsz above the limit", [](Bytes& c) { set_u16(c, 6, 64123); }, "header:allsz"},
      {"offset 3", [](Bytes& c) { set_u16(c, 12, 3); }, "offset:-22"},
      {"offset 1 (a count above 2000)", [](Bytes& c) { set_u16(c, 12, 1); }, "offset:-24"},
      {"offset moved up by 6", [](Bytes& c) { set_u16(c, 12, 31); }, "offset:+6"},
  };
  expect_stored(cases, 11, 5000);
}

TEST(RecordRepairTest, TwoFaultsInOneRecordComeBackAsStored) {
  // Field k's end is at chunk byte 14 + 2k: Name 2, First 3, Street 4, Zip 5, Phone 7, Notes 10.
  const auto exchange = [](Bytes& c, size_t k) {
    const uint16_t a = get_u16(c, 14 + 2 * k), b = get_u16(c, 14 + 2 * (k + 1));
    set_u16(c, 14 + 2 * k, b);
    set_u16(c, 14 + 2 * (k + 1), a);
  };
  const std::vector<Case> cases = {
      {"two ends apart",
       [](Bytes& c) {
         set_u16(c, 14 + 2 * 2, 0);
         c[14 + 2 * 7 + 1] |= 0x80;
       },
       "table:Name length inferred;table:Phone length inferred"},
      {"two neighbouring ends",
       [](Bytes& c) {
         set_u16(c, 14 + 2 * 2, 0);
         c[14 + 2 * 3 + 1] |= 0x80;
       },
       "table:Name length inferred;table:First length inferred"},
      {"an end and the last too large",
       [](Bytes& c) {
         c[14 + 2 * 5 + 1] |= 0x80;
         set_u16(c, 14 + 2 * 10, 32700);
       },
       "table:Zip length inferred;table:Notes length inferred"},
      {"the offset moved and an end",
       [](Bytes& c) {
         set_u16(c, 12, 31);
         c[14 + 2 * 5 + 1] |= 0x80;
       },
       "offset:+6;table:Zip length inferred"},
      {"offset 3 and an end",
       [](Bytes& c) {
         set_u16(c, 12, 3);
         set_u16(c, 14 + 2 * 7, static_cast<uint16_t>(get_u16(c, 6) + 900));
       },
       "offset:-22;table:Phone length inferred"},
      {"two ends exchanged and another",
       [&](Bytes& c) {
         exchange(c, 3);
         c[14 + 2 * 7 + 1] |= 0x80;
       },
       "table:First,Street ends swapped;table:Phone length inferred"},
      {"two ends exchanged and the last too large",
       [&](Bytes& c) {
         exchange(c, 3);
         set_u16(c, 14 + 2 * 10, 32700);
       },
       "table:First,Street ends swapped;table:Notes length inferred"},
      {"two pairs exchanged",
       [&](Bytes& c) {
         exchange(c, 3);
         exchange(c, 7);
       },
       "table:First,Street ends swapped;table:Phone,Code ends swapped"},
      {"two pairs exchanged, sharing an end",
       [&](Bytes& c) {
         exchange(c, 4);
         exchange(c, 3);
       },
       "table:First,Street ends swapped;table:Street,Zip ends swapped"},
      {"two ends exchanged, then one of them made negative",
       [&](Bytes& c) {
         exchange(c, 6);
         c[14 + 2 * 7 + 1] |= 0x80;
       },
       "table:City length inferred;table:Phone length inferred"},
      {"two ends exchanged, then one of them past the data",
       [&](Bytes& c) {
         exchange(c, 7);
         set_u16(c, 14 + 2 * 8, static_cast<uint16_t>(get_u16(c, 6) + 60));
       },
       "table:Phone length inferred;table:Code length inferred"},
  };
  expect_stored(cases, 14, 6000);
}

TEST(RecordRepairTest, ThreeFaultsInOneRecordComeBackAsStored) {
  // Field k's end is at chunk byte 14 + 2k: Name 2, First 3, Street 4, Zip 5, Phone 7, Code 8,
  // Amount 9, Notes 10.
  const auto exchange = [](Bytes& c, size_t k) {
    const uint16_t a = get_u16(c, 14 + 2 * k), b = get_u16(c, 14 + 2 * (k + 1));
    set_u16(c, 14 + 2 * k, b);
    set_u16(c, 14 + 2 * (k + 1), a);
  };
  const auto past_data = [](Bytes& c, size_t k) {
    set_u16(c, 14 + 2 * k, static_cast<uint16_t>(get_u16(c, 6) + 700));
  };
  const std::vector<Case> cases = {
      {"three ends apart",
       [&](Bytes& c) {
         set_u16(c, 14 + 2 * 2, 0);
         c[14 + 2 * 5 + 1] |= 0x80;
         past_data(c, 8);
       },
       "table:Name length inferred;table:Zip length inferred;table:Code length inferred"},
      {"two neighbouring ends and one apart",
       [&](Bytes& c) {
         c[14 + 2 * 3 + 1] |= 0x80;
         set_u16(c, 14 + 2 * 4, 0);
         past_data(c, 7);
       },
       "table:First length inferred;table:Street length inferred;table:Phone length inferred"},
      {"two ends exchanged and two more wrong",
       [&](Bytes& c) {
         exchange(c, 3);
         set_u16(c, 14 + 2 * 6, 0);
         c[14 + 2 * 8 + 1] |= 0x80;
       },
       "table:First,Street ends swapped;table:City length inferred;table:Code length inferred"},
      {"two ends exchanged, one of them made negative, and one more wrong",
       [&](Bytes& c) {
         exchange(c, 3);
         c[14 + 2 * 4 + 1] |= 0x80;
         past_data(c, 7);
       },
       "table:First length inferred;table:Street length inferred;table:Phone length inferred"},
      {"two pairs exchanged and an end past the data",
       [&](Bytes& c) {
         exchange(c, 4);
         exchange(c, 7);
         past_data(c, 1);
       },
       "table:Street,Zip ends swapped;table:Phone,Code ends swapped;table:Date length inferred"},
      {"two ends exchanged, one of them zeroed, and the last too large",
       [&](Bytes& c) {
         exchange(c, 5);
         set_u16(c, 14 + 2 * 6, 0);
         set_u16(c, 14 + 2 * 10, 32700);
       },
       "table:Zip length inferred;table:City length inferred;table:Notes length inferred"},
  };
  expect_stored(cases, 15, 8000);
}

TEST(RecordRepairTest, AFieldOfALengthItsColumnNeverHadIsNotRepaired) {
  // Names of letters, codes of five digits: the end between them is plain to see.
  RepairCensus census;
  std::mt19937 rng(9);
  auto run = [&](char from, int span, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(from + static_cast<int>(rng() % span));
    return s;
  };
  for (int i = 0; i < 200; ++i) {
    test::OwnedRecord r({run('a', 26, 3 + static_cast<int>(rng() % 6)), run('1', 9, 5), "END"});
    census.take(r.record);
  }
  const std::vector<Case> damages = {
      {"the end of the name lost", [](Bytes& c) { set_u16(c, 14, 0); }, ""},
      {"crn below the limit over a table that holds", [](Bytes& c) { c[0] = 3; }, ""},
  };
  for (const Case& d : damages) {
    for (const int digits : {5, 4, 6}) {
      const std::vector<std::string> fields = {"kessler", run('1', 9, digits), "END"};
      Bytes chunk = testdb::record_chunk(100, fields);
      d.damage(chunk);
      const std::optional<Repair> r = repair_record(span_of(chunk), census);
      EXPECT_EQ(r.has_value(), digits == 5) << d.what << ", " << digits << " digits";
      if (r) {
        EXPECT_EQ(fields_of(*r, span_of(chunk)), fields);
      }
    }
  }
}

TEST(RecordRepairTest, ALastFieldOverTheNextRecordIsCutWhereItStarts) {
  // No size in the header to go by: the last end runs on past the next candidate's header.
  testdb::RowMaker rows(12);
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> fields = rows.customer(7000 + i);
    fields[10] = "Stammkunde";
    Bytes chunk = testdb::record_chunk(300, fields);
    set_u16(chunk, 4, 64500);
    set_u16(chunk, 6, 64500);
    set_u16(chunk, 14 + 2 * 10, 32700);
    const std::optional<Repair> r = repair_record(span_of(chunk), customers());
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(fields_of(*r, span_of(chunk)), fields);
    EXPECT_TRUE(r->has(RepairKind::kSpan));
    EXPECT_EQ(repair_mark(*r, kNames),
              "header:bdsz;header:allsz;span:Notes cut at the next record");
  }
}

TEST(RecordRepairTest, RefusesWhatItCannotReadClearly) {
  testdb::RowMaker rows(13);
  const std::vector<std::string> fields = rows.customer(9000);
  // Intact: the scan takes it as it is.
  EXPECT_FALSE(repair_record(span_of(testdb::record_chunk(400, fields)), customers()));
  // A shape never seen intact.
  Bytes five = testdb::record_chunk(400, {"12", "ab", "cd", "ef", "gh"});
  five[14 + 1] |= 0x80;
  EXPECT_FALSE(repair_record(span_of(five), customers()));
  // Every field empty.
  EXPECT_FALSE(
      repair_record(span_of(testdb::record_chunk(5, std::vector<std::string>(11))), customers()));
  // Bytes that only look like a header: ctype 1 and an 11-field offset over text.
  Bytes junk = testdb::chead(100, 200, 200, 1, 0, 25);
  const std::string text(120, 'x');
  junk.insert(junk.end(), text.begin(), text.end());
  EXPECT_FALSE(repair_record(span_of(junk), customers()));
  // A header over what is not this shape's data: the values fit no column.
  Bytes other = testdb::record_chunk(5, {"\x01\x02", "\x03", "\x04\x05\x06", "\x07", "\x08", "\x0E",
                                         "\x0F", "\x10", "\x11", "\x12", "\x13"});
  EXPECT_FALSE(repair_record(span_of(other), customers()));
}

TEST(RecordRepairTest, ABoundaryNothingPlacesIsLeftAlone) {
  // Two columns of digit runs of any length side by side: no end between them is clearly best.
  RepairCensus census;
  std::mt19937 rng(5);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('1' + rng() % 9);
    return s;
  };
  for (int i = 0; i < 200; ++i) {
    test::OwnedRecord r(
        {digits(3 + static_cast<int>(rng() % 6)), digits(3 + static_cast<int>(rng() % 6)), "END"});
    census.take(r.record);
  }
  // Only a total of 6 or 16 digits parts one way (3 + 3, 8 + 8).
  for (int a = 3; a <= 8; ++a) {
    for (int b = 3; b <= 8; ++b) {
      const std::vector<std::string> fields = {digits(a), digits(b), "END"};
      Bytes chunk = testdb::record_chunk(100, fields);
      set_u16(chunk, 14, 0);  // the end of field 1 lost
      const std::optional<Repair> r = repair_record(span_of(chunk), census);
      EXPECT_EQ(r.has_value(), a + b == 6 || a + b == 16) << a << " + " << b;
      if (r) {
        EXPECT_EQ(fields_of(*r, span_of(chunk)), fields);
      }
    }
  }
}

// The search passes over the places whose ceiling cannot reach a score it has: no value may
// score above the ceiling of its length, and the ceilings must not be so high that nothing is
// passed over.
TEST(RecordRepairTest, NoValueScoresAboveTheCeilingOfItsLength) {
  RepairCensus& census = customers();
  census.finish();
  const ShapeModel* m = census.model(11);
  ASSERT_NE(m, nullptr);
  // Values of every column, and every cut of two neighbouring values (what a misplaced
  // boundary gives), and runs of bytes of one class.
  testdb::RowMaker rows(21);
  std::vector<std::string> values;
  for (int i = 0; i < 40; ++i) {
    const std::vector<std::string> row = rows.customer(3000 + i);
    for (size_t f = 0; f + 1 < row.size(); ++f) {
      const std::string both = row[f] + row[f + 1];
      for (size_t at = 0; at <= both.size(); ++at) {
        values.push_back(both.substr(0, at));
        values.push_back(both.substr(at));
      }
    }
  }
  for (const char c : {'7', 'Q', 'q', '\x84', ' ', '-', '\x01'}) {
    for (size_t n : {1, 5, 9, 30, 64, 65, 200}) values.emplace_back(n, c);
  }
  int near = 0;
  for (size_t col = 0; col < 11; ++col) {
    const ColumnEnds& ends = m->ends[col];
    double closest = std::numeric_limits<double>::infinity();
    for (const std::string& v : values) {
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(v.data()), v.size());
      const double score = m->score(col, bytes);
      ASSERT_LE(score, ends.ceiling(v.size())) << "column " << col << ", '" << v << "'";
      ASSERT_LE(ends.ceiling(v.size()), ends.highest_ceiling()) << "column " << col;
      closest = std::min(closest, ends.ceiling(v.size()) - score);
    }
    near += closest < 3.0 ? 1 : 0;
  }
  // Notes, mostly empty, has no value that takes the best class at every end position.
  EXPECT_GE(near, 10) << "columns with a value near their ceiling";
}

// The buffers of a thread serve one candidate after another: each repair comes out as with
// buffers of its own, whatever came before (readings, ends, scores of an earlier candidate).
TEST(RecordRepairTest, BuffersKeptFromCandidateToCandidateChangeNoRepair) {
  std::mt19937 rng(17);
  testdb::RowMaker rows(23);
  std::vector<Bytes> spans;
  for (int i = 0; i < 160; ++i) {
    Bytes chunk = testdb::record_chunk(500 + i, rows.customer(8000 + i));
    // One to three faults: ends lost, made negative, sent past the data, exchanged; the offset
    // moved; crn or allsz out of range.
    for (int faults = 1 + static_cast<int>(rng() % 3); faults > 0; --faults) {
      const size_t k = rng() % 11, at = 14 + 2 * k;
      switch (rng() % 6) {
        case 0:
          set_u16(chunk, at, 0);
          break;
        case 1:
          chunk[at + 1] |= 0x80;
          break;
        case 2:
          set_u16(chunk, at, static_cast<uint16_t>(get_u16(chunk, 6) + 700));
          break;
        case 3:
          if (k < 10) {
            const uint16_t a = get_u16(chunk, at), b = get_u16(chunk, at + 2);
            set_u16(chunk, at, b);
            set_u16(chunk, at + 2, a);
          }
          break;
        case 4:
          set_u16(chunk, 12, static_cast<uint16_t>(get_u16(chunk, 12) + 6));
          break;
        default:
          set_u16(chunk, 6, 64400);
          break;
      }
    }
    spans.push_back(span_of(chunk));
  }
  customers().finish();
  const RepairCensus& census = customers();
  auto same = [&](const std::optional<Repair>& kept, const std::optional<Repair>& own, int i) {
    ASSERT_EQ(kept.has_value(), own.has_value()) << i;
    if (!own) return;
    EXPECT_EQ(kept->offset, own->offset) << i;
    EXPECT_EQ(kept->ends, own->ends) << i;
    EXPECT_EQ(repair_mark(*kept, kNames), repair_mark(*own, kNames)) << i;
  };
  RepairScratch scratch;
  int repaired = 0;
  for (int i = 0; i < static_cast<int>(spans.size()); ++i) {
    const std::optional<Repair> own = repair_record(spans[i], census);
    same(repair_record(spans[i], census, scratch), own, i);
    repaired += own ? 1 : 0;
  }
  // Backwards through the same buffers: what a later candidate left does not tell either.
  for (int i = static_cast<int>(spans.size()) - 1; i >= 0; --i) {
    same(repair_record(spans[i], census, scratch), repair_record(spans[i], census), i);
  }
  EXPECT_GT(repaired, 60);
  EXPECT_LT(repaired, 160);
}

TEST(RecordRepairTest, SeveralEndsArePlacedOnlyWhereTheValuesTellTheirPlaces) {
  // Three ends of four lost at once. Between runs of letters and digits every end is plain to
  // see; between runs of digits of any length only the shortest and longest totals part one way.
  std::mt19937 rng(21);
  auto run = [&](char from, int span, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(from + static_cast<int>(rng() % span));
    return s;
  };
  auto letters = [&](int n) { return run('a', 26, n); };
  auto digits = [&](int n) { return run('1', 9, n); };
  RepairCensus mixed, numbers;
  for (int i = 0; i < 300; ++i) {
    const int a = 3 + static_cast<int>(rng() % 6), b = 3 + static_cast<int>(rng() % 6);
    const int c = 3 + static_cast<int>(rng() % 6);
    test::OwnedRecord m({letters(a), digits(b), letters(c), "END"});
    mixed.take(m.record);
    test::OwnedRecord n({digits(a), digits(b), digits(c), "END"});
    numbers.take(n.record);
  }
  const auto lose_three = [](Bytes& c) {
    set_u16(c, 14, 0);
    c[14 + 2 + 1] |= 0x80;
    set_u16(c, 14 + 4, 0);
  };
  struct Lengths {
    int a, b, c;
  };
  for (const Lengths& l :
       std::vector<Lengths>{{3, 3, 3}, {8, 8, 8}, {4, 5, 6}, {3, 8, 5}, {7, 4, 4}}) {
    SCOPED_TRACE(std::to_string(l.a) + "+" + std::to_string(l.b) + "+" + std::to_string(l.c));
    const std::vector<std::string> clear = {letters(l.a), digits(l.b), letters(l.c), "END"};
    Bytes chunk = testdb::record_chunk(100, clear);
    lose_three(chunk);
    std::optional<Repair> r = repair_record(span_of(chunk), mixed);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(fields_of(*r, span_of(chunk)), clear);
    const std::vector<std::string> unclear = {digits(l.a), digits(l.b), digits(l.c), "END"};
    chunk = testdb::record_chunk(100, unclear);
    lose_three(chunk);
    r = repair_record(span_of(chunk), numbers);
    const int total = l.a + l.b + l.c;
    EXPECT_EQ(r.has_value(), total == 9 || total == 24);
    if (r) {
      EXPECT_EQ(fields_of(*r, span_of(chunk)), unclear);
    }
  }
}

}  // namespace
}  // namespace kx
