// --offsets: every CSV record starts with the offset of its chunk in the database.
#include <gtest/gtest.h>

#include "tests/batch_support.h"

namespace kx {
namespace {

TEST(OffsetsColumn, EachCsvRecordNamesWhereItsChunkStarts) {
  testdb::DtfBuilder db(5);
  const int64_t a = db.put(testdb::record_chunk(100, {"Ann", "Main \"St\""}));
  const int64_t b = db.put(testdb::record_chunk(101, {"Bob"}));
  db.put(testdb::record_chunk(102, {std::string(100, 'x'), "long"}));  // three blocks
  const int64_t c = db.put(testdb::record_chunk(103, {"Cy", "Elm\r\nSt"}));
  struct Case {
    std::vector<std::string> options;
    std::string two, one;  // 2.csv and 1.csv as the test expects them
  };
  const std::string at_a = std::to_string(a * 64), at_b = std::to_string(b * 64),
                    at_c = std::to_string(c * 64), at_long = std::to_string((b + 1) * 64);
  const std::string two = "\"" + at_a + "\",\"Ann\",\"Main \"\"St\"\"\"\r\n\"" + at_long + "\",\"" +
                          std::string(100, 'x') + "\",\"long\"\r\n\"" + at_c +
                          "\",\"Cy\",\"Elm\r\nSt\"\r\n";
  const std::string two_plain = "\"Ann\",\"Main \"\"St\"\"\"\r\n\"" + std::string(100, 'x') +
                                "\",\"long\"\r\n\"Cy\",\"Elm\r\nSt\"\r\n";
  const std::vector<Case> cases = {
      // The header row names the column first, as it stands.
      {{"--csv", "--offsets"},
       "\"_offset\",\"FIELD1\",\"FIELD2\"\r\n" + two,
       "\"_offset\",\"FIELD1\"\r\n\"" + at_b + "\",\"Bob\"\r\n"},
      {{"--csv", "--offsets", "--no-header"}, two, "\"" + at_b + "\",\"Bob\"\r\n"},
      {{"--csv"}, "\"FIELD1\",\"FIELD2\"\r\n" + two_plain, "\"FIELD1\"\r\n\"Bob\"\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options.size());
    test::BatchRig rig(db);
    std::vector<std::string> args = {"--data"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    ASSERT_EQ(rig.run(args), kExitOk) << rig.err.str();
    EXPECT_EQ(rig.file("2.csv"), k.two);
    EXPECT_EQ(rig.file("1.csv"), k.one);
  }
}

}  // namespace
}  // namespace kx
