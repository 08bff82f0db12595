// Splitting, joining, composing and upper-casing DOS path texts.
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {

// Found by the test macros through the argument's namespace.
void PrintTo(const DosPath& p, std::ostream* os) {
  *os << "{drive \"" << p.drive << "\", dir \"" << p.dir << "\", name \"" << p.name << "\", ext \""
      << p.ext << "\", overflow " << p.overflow << "}";
}

namespace {

TEST(DosPathSplit, Table) {
  const std::string dir65 = "\\" + std::string(63, 'D') + "\\";  // 65 characters
  const std::string dir66 = "\\" + std::string(64, 'D') + "\\";
  struct Case {
    std::string path;
    DosPath want;
  };
  const Case cases[] = {
      {"C:\\DB\\CUST.DTF", {"C:", "\\DB\\", "CUST", ".DTF", false}},
      {"CUST.DTF", {"", "", "CUST", ".DTF", false}},
      {"C:CUST", {"C:", "", "CUST", "", false}},
      {"   a:\\Db\\cust.dtf", {"a:", "\\Db\\", "cust", ".dtf", false}},
      {"C:\\", {"C:", "\\", "", "", false}},
      {"C:", {"C:", "", "", "", false}},
      {"\\", {"", "\\", "", "", false}},
      {"", {"", "", "", "", false}},
      {"    ", {"", "", "", "", false}},
      {"C", {"", "", "C", "", false}},
      // '/' separates as well and is kept as typed.
      {"DB/SUB/X.TXT", {"", "DB/SUB/", "X", ".TXT", false}},
      {"D:\\A/B\\C.D", {"D:", "\\A/B\\", "C", ".D", false}},
      // A last component "." or ".." belongs to the directory.
      {".", {"", ".", "", "", false}},
      {"..", {"", "..", "", "", false}},
      {"C:\\DB\\..", {"C:", "\\DB\\..", "", "", false}},
      {"DB\\.", {"", "DB\\.", "", "", false}},
      {"..\\..", {"", "..\\..", "", "", false}},
      // Only the last dot of the last component starts the extension.
      {"CUST.DAT.DTF", {"", "", "CUST.DAT", ".DTF", false}},
      {"DIR.X\\FILE", {"", "DIR.X\\", "FILE", "", false}},
      {"NAME.", {"", "", "NAME", ".", false}},
      {"C:\\MY DIR\\A B.DTF", {"C:", "\\MY DIR\\", "A B", ".DTF", false}},
      // Exactly full fields.
      {"ABCDEFGH.TXT", {"", "", "ABCDEFGH", ".TXT", false}},
      {dir65 + "X.Y", {"", dir65, "X", ".Y", false}},
      // Overflow of each field: the piece is cut to its field and the path is flagged.
      {"LONGFILENAME.DTF", {"", "", "LONGFILE", ".DTF", true}},
      {"A.HTML", {"", "", "A", ".HTM", true}},
      {".PROFILE", {"", "", "", ".PRO", true}},
      {dir66 + "X.Y", {"", dir66.substr(0, 65), "X", ".Y", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_dos_path(c.path), c.want) << "path \"" << c.path << "\"";
  }
}

TEST(DosPathJoin, Table) {
  struct Case {
    std::string drive, dir, want;
  };
  const Case cases[] = {
      {"C:", "\\DB\\", "C:\\DB\\"},
      {"C:", "\\DB", "C:\\DB\\"},
      {"C:", "", "C:"},
      {"", "", ""},
      {"", "OUT", "OUT\\"},
      {"", "\\", "\\"},
      {"d:", "x", "d:x\\"},
      // Only a backslash counts as the end of the directory here.
      {"", "DB/", "DB/\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_dos_path(c.drive, c.dir), c.want)
        << "drive \"" << c.drive << "\" dir \"" << c.dir << "\"";
  }
}

TEST(DosPathJoin, UndoesSplitOfADirectoryPath) {
  for (std::string path : {"C:\\DB\\", "C:\\", "\\OUT\\", "A:SUB\\", "OUT\\"}) {
    DosPath p = split_dos_path(path);
    EXPECT_EQ(join_dos_path(p.drive, p.dir), path) << path;
  }
}

TEST(DosOutputPath, Table) {
  const std::string dir70(70, 'D');
  struct Case {
    std::string drive, dir, base, ext;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"C:", "\\OUT\\", "27", "STR", "C:\\OUT\\27.STR"},
      {"", "", "27", "STR", "27.STR"},
      {"C:", "", "DESIGN", "ASC", "C:DESIGN.ASC"},
      {"", "OUT", "8", "STR", "OUT\\8.STR"},
      {"", "OUT/", "8", "STR", "OUT/8.STR"},
      // A base name of 9 characters loses its last.
      {"", "", "g200f1234", "STR", "g200f123.STR"},
      {"", "", "g3f27", "STR", "g3f27.STR"},
      // 79 characters fit, 80 do not.
      {"C:", std::string(65, 'D') + "\\", "PROGRAM", "ASC",
       "C:" + std::string(65, 'D') + "\\PROGRAM.ASC"},
      {"C:", std::string(66, 'D') + "\\", "PROGRAM", "ASC", std::nullopt},
      {"", dir70, "DESIGN", "ASC", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_file_path(c.drive, c.dir, c.base, c.ext), c.want)
        << "drive \"" << c.drive << "\" dir \"" << c.dir << "\" base \"" << c.base << "\"";
  }
}

TEST(DosUpper, OnlyAsciiLettersChange) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string up = dos_upper(all);
  ASSERT_EQ(up.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    auto b = static_cast<unsigned char>(all[i]);
    char want = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : all[i];
    EXPECT_EQ(up[i], want) << "byte " << int(b);
  }
  EXPECT_TRUE(dos_equal_nocase("Cust.Dtf", "CUST.DTF"));
  EXPECT_FALSE(dos_equal_nocase("\x81", "\x9A"));  // u and U with diaeresis are not folded
  EXPECT_FALSE(dos_equal_nocase("CUST", "CUST.DTF"));
  EXPECT_FALSE(dos_equal_nocase("@", "`"));
}

}  // namespace
}  // namespace kx

TEST(NewFileName, UpperCaseOrTheExtensionAsGiven) {
  using kx::NewName;
  const struct {
    const char* given;
    NewName naming;
    const char* host;
  } cases[] = {
      {"27.STR", NewName::kUpperCase, "27.STR"},
      {"g3f27.STR", NewName::kUpperCase, "G3F27.STR"},
      {"design.asc", NewName::kUpperCase, "DESIGN.ASC"},
      {"27.csv", NewName::kUpperCase, "27.CSV"},
      {"27.csv", NewName::kExtensionAsGiven, "27.csv"},
      {"g3f27.csv", NewName::kExtensionAsGiven, "G3F27.csv"},
      {"27.CSV", NewName::kExtensionAsGiven, "27.CSV"},
      {"a.b.csv", NewName::kExtensionAsGiven, "A.B.csv"},  // only the last dot starts it
      {".csv", NewName::kExtensionAsGiven, ".CSV"},        // a leading dot starts no extension
      {"readme", NewName::kExtensionAsGiven, "README"},
      {"map.svg", NewName::kAsGiven, "map.svg"},
      {"Out", NewName::kAsGiven, "Out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kx::new_file_name(c.given, c.naming), c.host) << c.given;
  }
}
