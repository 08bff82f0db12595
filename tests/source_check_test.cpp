// The look at a file before the steps: which files are databases (damaged ones included), and
// what the others are called.
#include "extract/source_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/memory_files.h"
#include "tests/foreign_files.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

using testdb::Bytes;

// Puts the bytes in an in-memory file system under one fixed name and runs check_source on the
// opened file, so the host's disk plays no part. The store lives for one call, and no case can see
// another's file.
SourceCheck check(const Bytes& bytes) {
  MemoryFiles files;
  files.add_file("C:\\X.DTF", bytes);
  return check_source(*files.open_read("C:\\X.DTF"));
}

Bytes with_records() {
  testdb::DtfBuilder b;
  b.put(testdb::record_chunk(100, {"Ann", "Main St"}));
  return b.bytes();
}

// Works on its own copy and zeroes bytes 0 to 185, leaving byte 186 onwards as it was. The input
// must hold at least 186 bytes, or the fill would run past its end.
Bytes header_wiped(Bytes b) {
  std::fill_n(b.begin(), 186, uint8_t{0});
  return b;
}

// Keeps the first n bytes; an input shorter than n would be padded with zeros instead.
Bytes sized(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

Bytes with_version(Bytes b, uint8_t dfver) {
  b[178] = dfver;
  return b;
}

TEST(SourceCheck, DamagedDatabasesAreKeptAndOtherFilesNamed) {
  struct Case {
    const char* what;
    Bytes bytes;
    SourceKind kind;
    std::string why;
  };
  // Two edges are pinned from both sides: 185 bytes are too short while 186 end in the header, and
  // 3071 still end in the header while 3072 are a database.
  const Case cases[] = {
      {"a whole database", testdb::complete_database(5, true, "pw"), SourceKind::kDatabase, ""},
      {"version 4", testdb::complete_database(4, false, ""), SourceKind::kDatabase, ""},
      // Damage may wipe the header: the records in the blocks still make it a database.
      {"header wiped, records left", header_wiped(with_records()), SourceKind::kDatabase, ""},
      {"version 6, records left", with_version(with_records(), 6), SourceKind::kDatabase, ""},
      {"header wiped, design left", header_wiped(testdb::complete_database(5, false, "")),
       SourceKind::kDatabase, ""},
      {"header wiped, nothing left", header_wiped(Bytes(8192, 0)), SourceKind::kNoHeader,
       "not a .DTF database (no database header)"},
      {"a header, cut at 3071", sized(with_records(), 3071), SourceKind::kEndsInHeader,
       "the file ends at byte 3071, inside its header"},
      {"a header, cut at 3072", sized(with_records(), 3072), SourceKind::kDatabase, ""},
      {"a header, 186 bytes", sized(with_records(), 186), SourceKind::kEndsInHeader,
       "the file ends at byte 186, inside its header"},
      {"185 bytes", sized(with_records(), 185), SourceKind::kTooShort,
       "is too short to hold a database header (185 bytes)"},
      {"empty", Bytes{}, SourceKind::kEmpty, "is empty"},
      {"version 5, chunk index out of reach",
       [] {
         Bytes b = sized(with_records(), 3072);
         // The same 3072 bytes pass as a database in an earlier case, so this one byte alone turns
         // the answer.
         b[169] = 0x7F;  // cit_loc far past what 32-bit positions reach
         return b;
       }(),
       SourceKind::kNoHeader, "not a .DTF database (no database header)"},
  };
  for (const Case& c : cases) {
    const SourceCheck got = check(c.bytes);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.why, c.why) << c.what;
  }
  // For these files any kind but a database will do, yet the reason must match word for word.
  for (const test::ForeignFile& f : test::foreign_files()) {
    EXPECT_NE(check(f.bytes).kind, SourceKind::kDatabase) << f.what;
    EXPECT_EQ(check(f.bytes).why, f.why) << f.what;
  }
}

}  // namespace
}  // namespace kx
