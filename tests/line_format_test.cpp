// Tests of the record line encodings: code page 437 to UTF-8, and CSV read back by a real reader.
#include "extract/line_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// Writes two lowercase hex digits per byte, so a zero, a line end or a broken UTF-8 sequence stays
// readable in a failure message; "\x80" gives "80".
std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a plain char may be negative from 0x80 up, and the shift
  // would then index outside `digits`.
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(Cp437ToUtf8, KnownBytes) {
  struct Case {
    std::string in, out;
  };
  // The control bytes carry an explicit length, as a literal holding \x00 would otherwise be cut
  // off at it. They and 0x7F must come through unchanged, not as the glyphs code page 437 can show
  // for them.
  const std::vector<Case> cases = {
      {"plain ASCII, 1-2", "plain ASCII, 1-2"},
      {std::string("\x00\x0A\x0D\x09\x7F", 5), std::string("\x00\x0A\x0D\x09\x7F", 5)},
      {"\x80", "Ç"},
      {"M\x81ller", "Müller"},
      {"\xB3\xC4\xDA\xD9", "│─┌┘"},
      {"\xE1\xE6\xEA", "ßµΩ"},
      {"\x9E", "₧"},
      {"\xFF", "\u00A0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(cp437_to_utf8(c.in)), hex(c.out)) << "input " << hex(c.in);
  }
}

TEST(Cp437ToUtf8, EveryHighByteBecomesOneWellFormedCharacter) {
  for (int b = 128; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string u = cp437_to_utf8(one);
    SCOPED_TRACE(b);
    // Asserted rather than expected, because `u[0]` is read below.
    ASSERT_GE(u.size(), 2u);
    ASSERT_LE(u.size(), 3u);
    // Lead byte of the right length, continuation bytes after it.
    const auto lead = static_cast<unsigned char>(u[0]);
    // A two-byte character starts with bits 110, a three-byte one with 1110: 0x80 becomes C3 87
    // and C3 & E0 is C0; 0xB3 becomes E2 94 82 and E2 & F0 is E0.
    EXPECT_EQ(u.size() == 2 ? (lead & 0xE0) : (lead & 0xF0), u.size() == 2 ? 0xC0 : 0xE0);
    for (size_t i = 1; i < u.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(u[i]) & 0xC0, 0x80);
  }
}

TEST(CsvLine, QuotingAndFieldBytes) {
  struct Case {
    std::vector<std::string> fields;
    std::string line;
  };
  // Each field is quoted, even an empty one, and a quote inside is doubled, so a field of one
  // quote becomes four. A record without fields is just the line end.
  const std::vector<Case> cases = {
      {{"abc", "", "x"}, "\"abc\",\"\",\"x\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
      {{"\""}, "\"\"\"\"\r\n"},
      {{"a,b", "c\r\nd"}, "\"a,b\",\"c\r\nd\"\r\n"},
      {{std::string("\x00z\x00", 3)}, std::string("\"\x00z\x00\"\r\n", 7)},
      {{}, "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(csv_line(c.fields)), hex(c.line)) << "line " << hex(c.line);
  }
  // Converted bytes keep the quoting: an o-umlaut next to a quote.
  EXPECT_EQ(csv_line({"\x94\"\x94"}, true), "\"ö\"\"ö\"\r\n");
}

TEST(RawEncoders, WorstCaseFieldsFitTheirBoundAndAgreeWithTheStringForms) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  // Quotes double in either mode: 100 of them take 202 bytes with the enclosing pair. 0xDB grows
  // to three bytes in UTF-8, so 100 of those take 302. Several fields are 256 bytes or longer to
  // reach the exact check of the room below.
  const std::vector<std::string> fields = {
      std::string(100, '"'),        std::string(100, '\xDB'), all_bytes, "", std::string(300, '"'),
      all_bytes + all_bytes + "\"", std::string(5000, 'x')};
  for (const std::string& f : fields) {
    const auto* in = reinterpret_cast<const uint8_t*>(f.data());
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(hex(f.substr(0, 8)) + (utf8 ? " utf8" : " raw"));
      // A guard byte after the bound catches a write past it.
      std::vector<uint8_t> buf(csv_field_bound(f.size(), utf8), 0xAA);
      const size_t n = encode_csv_field(in, f.size(), utf8, buf.data());
      // Strictly less, so the bound leaves at least one byte after the encoded field and the guard
      // is never part of the output.
      EXPECT_LT(n, buf.size());
      EXPECT_EQ(buf.back(), 0xAA);
      const std::string line = csv_line({f}, utf8);
      // `csv_line` ends the record with CR LF, which the raw encoder does not write, so the last
      // two bytes are dropped.
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), line.substr(0, line.size() - 2));
      // The room of a field is enough, and exact for a long one not in UTF-8.
      const size_t room = csv_field_room(std::span<const uint8_t>(in, f.size()), utf8);
      std::vector<uint8_t> in_room(room, 0xAA);
      EXPECT_EQ(encode_csv_field(in, f.size(), utf8, in_room.data()), n);
      EXPECT_EQ(in_room.back(), 0xAA);
      if (!utf8 && f.size() >= 256) {
        // 300 quotes encode to 602 bytes, so their room is 603.
        EXPECT_EQ(room, n + 1);
      }
    }
    // The extra byte keeps the buffer from being empty for the empty field.
    std::vector<uint8_t> u(kUtf8Growth * f.size() + 1, 0xAA);
    const size_t n = encode_cp437_as_utf8(in, f.size(), u.data());
    EXPECT_EQ(std::string(u.begin(), u.begin() + n), cp437_to_utf8(f));
  }
}

TEST(CsvLine, ReusedBuilderStartsClean) {
  CsvLine line;
  line.add_field("first");
  line.add_field("");
  EXPECT_TRUE(line.has_data());
  EXPECT_EQ(line.fields(), 2);
  line.finish();
  line.clear();
  line.add_field("");
  line.add_field("");
  // Two empty fields still put quotes and a comma on the line, but they don't count as data;
  // "first" from the previous record must not linger either.
  EXPECT_FALSE(line.has_data());
  EXPECT_EQ(line.finish(), "\"\",\"\"\r\n");
}

// Writes the records with the CSV builder, has Python's csv module read the file back, and
// compares every field with the bytes stored. With `utf8` Python reads the file as UTF-8 and
// encodes each field with its own code page 437 codec, which must give the stored bytes back.
void check_python_reads_back(const std::vector<std::vector<std::string>>& records, bool utf8,
                             const std::string& tag) {
  // The tag gives each mode its own directory, so the raw and UTF-8 runs don't overwrite each
  // other's files.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("kx_csv_" + tag);
  std::filesystem::create_directories(dir);
  const std::filesystem::path data = dir / "27.csv";
  {
    // Binary mode keeps line ends inside fields as they are. The enclosing block closes the
    // stream, which flushes it before Python opens the file.
    std::ofstream f(data, std::ios::binary);
    CsvLine line(utf8);
    for (const auto& rec : records) {
      line.clear();
      for (const std::string& field : rec) line.add_field(field);
      f << line.finish();
    }
  }
  const std::filesystem::path script = dir / "read.py";
  {
    std::ofstream f(script);
    // newline='' stops Python from translating line ends inside quoted fields, and strict=True
    // makes malformed CSV an error. Latin-1 maps each byte to the code point of the same value, so
    // raw bytes survive. The x before each field keeps an empty one visible: "plain" and "" print
    // as "x706c61696e x".
    f << "import csv, sys\n"
         "utf8 = sys.argv[2] == '1'\n"
         "enc = 'utf-8' if utf8 else 'latin-1'\n"
         "with open(sys.argv[1], newline='', encoding=enc) as f:\n"
         "    for row in csv.reader(f, strict=True):\n"
         "        print(' '.join('x' + (v.encode('cp437') if utf8 else v.encode('latin-1')).hex()"
         " for v in row))\n";
  }
  // Standard error joins the output, so a Python traceback ends up in `got` and is shown when the
  // exit status is checked.
  const std::string cmd =
      "python3 '" + script.string() + "' '" + data.string() + "' " + (utf8 ? "1" : "0") + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  // A failed ASSERT returns from this helper only, which is why it has to return void.
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[4096];
  // Reads to the end of the output before `pclose`, so the script can't be left blocked on a full
  // pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << got;

  std::string want;
  for (const auto& rec : records) {
    // Must match the script's print format exactly: x before each field, one space between fields,
    // one line per record.
    for (size_t i = 0; i < rec.size(); ++i) want += (i ? " x" : "x") + hex(rec[i]);
    want += "\n";
  }
  EXPECT_EQ(got, want);
}

std::vector<std::vector<std::string>> awkward_records() {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  // Separators, quotes, lone and paired line ends and zero bytes stand inside fields, where a
  // reader could take them for structure; the field `",\r\n",` imitates the end of a record. The
  // records differ in length, so a field moved to another row shows.
  return {
      {"plain", "with,comma", "with \"quotes\"", "\"", ""},
      {"line\nfeed", "carriage\rreturn", "both\r\n", std::string("zero\x00inside", 11),
       std::string("\x00", 1)},
      {"\",\r\n\",", ",", "\r\n\r\n"},
      {all_bytes},
      {"high \x80\x9A\xB3\xE1\xFE\xFF", "end"},
  };
}

TEST(CsvLine, PythonCsvReadsBackTheStoredBytes) {
  check_python_reads_back(awkward_records(), false, "raw");
}

// The expected bytes are the stored ones here too, so two bytes converted to the same character
// would fail on the way back.
TEST(CsvLine, PythonCsvReadsBackTheStoredBytesThroughUtf8) {
  check_python_reads_back(awkward_records(), true, "utf8");
}

}  // namespace
}  // namespace kx
