// The in-memory file services: paths, current directory, writes, and injected failures.
#include "platform/memory_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// Each test builds its own MemoryFiles, seeds it with files or directories, and checks path
// lookup, reads, writes, limits and counters from outside. Paths appear in mixed case and with
// both kinds of slash, since lookup treats these as the same name. The current drive and
// directory, the byte limits and the counters belong to the one MemoryFiles object, so calls
// within a test build on each other and their order matters. The two helpers carry whole strings
// through the byte-based InputFile and OutputFile.
std::string read_all(InputFile& f) {
  std::string out(static_cast<size_t>(f.size()), '\0');
  size_t got = f.read_at(0, reinterpret_cast<uint8_t*>(out.data()), out.size());
  // The string was presized with NULs, so a short read must cut it back or the NULs would look
  // like file data.
  out.resize(got);
  return out;
}

// The result is that of write(): false can also mean that only the first part of the text was
// stored.
bool write_text(OutputFile& f, std::string_view text) {
  return f.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(MemoryFiles, ResolvesPathsOnDrivesAndCurrentDirectory) {
  MemoryFiles fs;
  ASSERT_TRUE(fs.add_file("C:\\Work\\Data\\Cust.dtf", "cust"));
  ASSERT_TRUE(fs.add_file("C:\\Work\\other.dtf", "other"));
  ASSERT_TRUE(fs.add_file("C:\\root.dtf", "root"));
  ASSERT_TRUE(fs.add_file("D:\\Cust.dtf", "on d"));  // makes drive D
  // Drives are numbered from A as 0, so 2 is C. The relative cases below depend on this directory.
  fs.set_current(2, "WORK\\DATA");
  EXPECT_EQ(fs.current_drive(), 2);
  EXPECT_EQ(fs.current_dir(), "WORK\\DATA");

  struct Case {
    std::string path, want;  // "" for a failed open
  };
  // Traced from WORK\DATA, "..\DATA\..\..\ROOT.DTF" goes up to WORK, down to DATA, up to WORK and
  // up to the root, where ROOT.DTF is found.
  const Case cases[] = {
      {"C:\\WORK\\DATA\\CUST.DTF", "cust"},
      {"c:\\work\\data\\cust.dtf", "cust"},
      {"CUST.DTF", "cust"},
      {"C:CUST.DTF", "cust"},
      {".\\CUST.DTF", "cust"},
      {"..\\OTHER.DTF", "other"},
      {"..\\DATA\\..\\..\\ROOT.DTF", "root"},
      {"..\\..\\..\\..\\ROOT.DTF", "root"},  // ".." stops at the root
      {"\\ROOT.DTF", "root"},
      {"/work//data/cust.dtf", "cust"},
      {"D:CUST.DTF", "on d"},
      {"D:\\CUST.DTF", "on d"},
      {"E:\\CUST.DTF", ""},  // no such drive
      {"ROOT.DTF", ""},
      {"C:\\WORK\\DATA", ""},  // a directory
      {"C:\\WORK\\DATA\\", ""},
      {"C:\\", ""},
      {"CUST.DTF\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto f = fs.open_read(c.path);
    if (c.want.empty()) {
      EXPECT_EQ(f, nullptr) << c.path;
    } else {
      ASSERT_NE(f, nullptr) << c.path;
      EXPECT_EQ(read_all(*f), c.want) << c.path;
    }
  }

  // SUB was never added: set_current makes it on D, and drops the backslashes around the name.
  fs.set_current(3, "\\SUB\\");
  EXPECT_EQ(fs.current_drive(), 3);
  EXPECT_EQ(fs.current_dir(), "SUB");
  EXPECT_TRUE(fs.exists("D:\\SUB"));
  // One step up from D:\SUB is the root of D, which holds CUST.DTF.
  EXPECT_NE(fs.open_read("..\\CUST.DTF"), nullptr);
  EXPECT_NE(fs.open_read("C:CUST.DTF"), nullptr);  // C: keeps its own current directory
}

TEST(MemoryFiles, PositionedReads) {
  MemoryFiles fs;
  fs.add_file("F.DTF", "0123456789");
  auto f = fs.open_read("F.DTF");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size(), 10);
  uint8_t buf[8] = {};
  struct Case {
    int64_t pos;
    size_t n;
    std::string want;
  };
  // Eight bytes asked for at 7 of a 10-byte file give the three that are left. A position at or
  // past the end, or a negative one, gives 0 bytes.
  const Case cases[] = {{0, 4, "0123"}, {7, 8, "789"}, {10, 4, ""}, {50, 4, ""}, {-1, 4, ""}};
  for (const Case& c : cases) {
    size_t got = f->read_at(c.pos, buf, c.n);
    // The string is bounded by got because buf still holds bytes from earlier reads.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), c.want) << "pos " << c.pos;
  }
}

TEST(MemoryFiles, CreateAppendTruncateAndNames) {
  MemoryFiles fs;
  // The directory has to exist first, since create does not make missing ones.
  fs.add_dir("C:\\OUT");
  fs.add_file("C:\\OUT\\old.str", "old line\r\n");

  auto out = fs.create("C:\\OUT\\g3f27.STR");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_text(*out, "a\r\n"));
  EXPECT_TRUE(out->close());
  out = fs.append("c:\\out\\G3F27.str");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_text(*out, "b\r\n"));
  // The size covers the whole file: 3 bytes from the first handle and 3 appended.
  EXPECT_EQ(out->size(), 6);
  // Dropping the handle is enough to finish the output, without a call to close().
  out.reset();
  EXPECT_EQ(fs.file_text("C:\\OUT\\G3F27.STR"), "a\r\nb\r\n");

  // Appending to an existing file keeps it and its spelling; creating empties it.
  out = fs.append("C:\\OUT\\OLD.STR");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_text(*out, "new\r\n"));
  out.reset();
  EXPECT_EQ(fs.file_text("C:\\OUT\\OLD.STR"), "old line\r\nnew\r\n");
  // A name made by create is stored in upper case, while add_file keeps the spelling it was given.
  EXPECT_EQ(fs.list("C:\\OUT"), (std::vector<std::string>{"G3F27.STR", "old.str"}));
  out = fs.create("C:\\OUT\\OLD.STR");
  ASSERT_NE(out, nullptr);
  out.reset();
  EXPECT_EQ(fs.file_bytes("C:\\OUT\\OLD.STR"), std::vector<uint8_t>{});

  // truncate_existing empties an existing file and never creates one.
  fs.add_file("C:\\OUT\\27.STR", "x");
  EXPECT_TRUE(fs.truncate_existing("c:\\out\\27.str"));
  EXPECT_EQ(fs.file_bytes("C:\\OUT\\27.STR"), std::vector<uint8_t>{});
  EXPECT_FALSE(fs.truncate_existing("C:\\OUT\\26.STR"));
  EXPECT_FALSE(fs.exists("C:\\OUT\\26.STR"));

  // Output cut back after a failed write.
  out = fs.append("C:\\OUT\\27.STR");
  ASSERT_NE(out, nullptr);
  write_text(*out, "whole\r\npart");
  // "whole\r\n" is 5 + 2 = 7 bytes, so only "part" is cut off.
  EXPECT_TRUE(out->truncate(7));
  EXPECT_EQ(out->size(), 7);
  out.reset();
  EXPECT_EQ(fs.file_text("C:\\OUT\\27.STR"), "whole\r\n");

  // No file where the directory is missing, the path names a directory, or the drive is absent.
  for (std::string bad : {"C:\\NODIR\\27.STR", "C:\\OUT", "C:\\OUT\\", "A:\\27.STR"}) {
    EXPECT_EQ(fs.create(bad), nullptr) << bad;
    EXPECT_EQ(fs.append(bad), nullptr) << bad;
  }
  EXPECT_FALSE(fs.exists("C:\\NODIR"));
}

TEST(MemoryFiles, UnwritableDirectory) {
  MemoryFiles fs;
  fs.add_file("C:\\RO\\CUST.DTF", "data");
  fs.set_unwritable("c:\\ro");
  EXPECT_EQ(fs.create("C:\\RO\\27.STR"), nullptr);
  // The setting also covers files that were already in the directory, though they can still be
  // read.
  EXPECT_EQ(fs.append("C:\\RO\\CUST.DTF"), nullptr);
  EXPECT_FALSE(fs.truncate_existing("C:\\RO\\CUST.DTF"));
  EXPECT_EQ(fs.file_text("C:\\RO\\CUST.DTF"), "data");
  EXPECT_NE(fs.open_read("C:\\RO\\CUST.DTF"), nullptr);
  // The refused create, append and truncate_existing count one each.
  EXPECT_EQ(fs.counters().failed_opens, 3);
  EXPECT_NE(fs.create("C:\\27.STR"), nullptr);  // other directories are not affected
  fs.set_unwritable("C:\\RO", false);
  EXPECT_NE(fs.create("C:\\RO\\27.STR"), nullptr);
}

TEST(MemoryFiles, FileLimitFailsShort) {
  MemoryFiles fs;
  // The limit is kept by path, so it also holds for the file created next under a relative,
  // lower-case name.
  fs.set_file_limit("C:\\27.STR", 8);  // before the file exists
  auto out = fs.create("27.str");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_text(*out, "12345"));
  // With 5 of 8 bytes used, "678" is stored and the write still reports failure because "9" did
  // not fit.
  EXPECT_FALSE(write_text(*out, "6789"));
  EXPECT_EQ(fs.file_text("27.STR"), "12345678");
  EXPECT_FALSE(write_text(*out, "x"));
  EXPECT_TRUE(out->truncate(5));
  // Cutting back to 5 leaves room for three bytes, and a write that exactly reaches the limit
  // succeeds.
  EXPECT_TRUE(write_text(*out, "abc"));
  EXPECT_EQ(fs.file_text("27.STR"), "12345abc");
  // Other files have no limit.
  auto other = fs.create("26.STR");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(write_text(*other, std::string(100, 'z')));
  // Failed writes count here too: four to 27.STR and one to 26.STR.
  EXPECT_EQ(fs.counters().writes, 5);
  EXPECT_EQ(fs.counters().failed_writes, 2);
}

TEST(MemoryFiles, TotalLimitIsSharedDiskSpace) {
  MemoryFiles fs;
  fs.add_file("CUST.DTF", std::string(30, 'd'));
  fs.set_total_limit(50);  // 20 bytes free
  auto a = fs.create("A.STR");
  auto b = fs.create("B.STR");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(write_text(*a, std::string(15, 'a')));
  // A.STR took 15 of the 20 free bytes, so only 5 of these 10 fit.
  EXPECT_FALSE(write_text(*b, std::string(10, 'b')));
  EXPECT_EQ(fs.file_text("B.STR"), "bbbbb");
  EXPECT_EQ(fs.total_bytes(), 50);
  // Cutting a file back frees its space; creating over a file frees all of it.
  EXPECT_TRUE(a->truncate(5));
  // A.STR shrank from 15 to 5 bytes, which frees exactly the 10 needed: 30 + 5 + 15 = 50.
  EXPECT_TRUE(write_text(*b, std::string(10, 'b')));
  // The new file is created while the old handle is still open, as the assignment drops that one
  // only afterwards.
  a = fs.create("A.STR");
  EXPECT_TRUE(write_text(*b, std::string(5, 'b')));
  EXPECT_EQ(fs.total_bytes(), 50);
}

TEST(MemoryFiles, CountsOpensAndOpenOutputs) {
  MemoryFiles fs;
  fs.add_file("CUST.DTF", "x");
  {
    auto in = fs.open_read("CUST.DTF");
    auto a = fs.create("A.STR");
    auto b = fs.append("B.STR");
    EXPECT_EQ(fs.counters().open_outputs, 2);
    EXPECT_TRUE(a->close());
    EXPECT_TRUE(a->close());  // a second close does nothing
    // The count fell by one, not two, despite the second close.
    EXPECT_EQ(fs.counters().open_outputs, 1);
    EXPECT_FALSE(write_text(*a, "late"));  // closed
  }
  // b was never closed by hand; its destruction at the end of the scope brings the count to 0.
  EXPECT_EQ(fs.counters().open_outputs, 0);
  EXPECT_EQ(fs.counters().read_opens, 1);
  EXPECT_EQ(fs.counters().write_opens, 2);
  EXPECT_EQ(fs.file_text("A.STR"), "");
  EXPECT_EQ(fs.open_read("MISSING.DTF"), nullptr);
  EXPECT_EQ(fs.counters().failed_opens, 1);
}

}  // namespace
}  // namespace kx
