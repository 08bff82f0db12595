// The command line: "-g", "-p" and the refusal of arguments too long for the path texts.
#include "driver/classic_args.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using Args = std::vector<std::string>;

// Brackets keep the argument borders visible in a failure message, also for an empty list or an
// argument with spaces.
std::string show(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// The option counts in either case and at any position, but the dash must start the argument:
// "x-g" does not set it.
TEST(Args, GenOption) {
  struct Case {
    Args args;
    bool gen;
  } cases[] = {
      {{}, false},
      {{"CUST.DTF"}, false},
      {{"-g"}, true},
      {{"CUST.DTF", "-G"}, true},
      {{"-gc", "CUST.DTF"}, true},
      {{"CUST.DTF", "-GC"}, true},
      {{"-p", "x-g"}, false},
      {{"g"}, false},
      {{"-"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(gen_option(c.args), c.gen) << show(c.args);
}

// The three texts are the whole path, the drive and the directory. The path is upper-cased and
// gets a closing backslash unless it has one, so "-pc:" becomes the root of C:. The first -p wins,
// and a forward slash stays as typed.
TEST(Args, POption) {
  struct Case {
    Args args;
    std::optional<OutputDir> out;
  } cases[] = {
      {{"CUST.DTF"}, std::nullopt},
      {{"-p"}, OutputDir{"\\", "", "\\"}},
      {{"-pc:\\out"}, OutputDir{"C:\\OUT\\", "C:", "\\OUT\\"}},
      {{"-PC:\\OUT\\"}, OutputDir{"C:\\OUT\\", "C:", "\\OUT\\"}},
      {{"-pout"}, OutputDir{"OUT\\", "", "OUT\\"}},
      {{"-pc:"}, OutputDir{"C:\\", "C:", "\\"}},
      {{"CUST.DTF", "-pa\\b", "-pz\\"}, OutputDir{"A\\B\\", "", "A\\B\\"}},
      {{"-g", "-Pdata/x"}, OutputDir{"DATA/X\\", "", "DATA/X\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(p_option(c.args), c.out) << show(c.args);
}

// Without a directory in the name, dir stays empty; it does not become a backslash as it does for
// a bare -p.
TEST(Args, SourceNameUpperCasedAndSplit) {
  SourceName s = source_name("c:\\data\\cust.dtf");
  EXPECT_EQ(s.name_ptr, "C:\\DATA\\CUST.DTF");
  EXPECT_EQ(s.drive, "C:");
  EXPECT_EQ(s.dir, "\\DATA\\");
  s = source_name("cust.dtf");
  EXPECT_EQ(s.name_ptr, "CUST.DTF");
  EXPECT_EQ(s.drive, "");
  EXPECT_EQ(s.dir, "");
}

TEST(Args, TooLongForThePathTextsIsRefusedNotCut) {
  // 64 letters and the backslash make 65 characters, the longest directory accepted. The whole
  // source name may have 79, so the cases with a drive, 72 and 73 characters long, test the
  // directory limit alone.
  const std::string dir65 = std::string(64, 'D') + "\\";
  struct Case {
    Args args;
    bool refused;
  } cases[] = {
      {{std::string(79, 'N')}, false},
      {{std::string(80, 'N')}, true},
      {{"C:" + dir65 + "X.DTF"}, false},
      {{"C:\\" + dir65 + "X.DTF"}, true},               // a directory of 66 characters
      {{"X.DTF", "-p" + std::string(64, 'o')}, false},  // 65 with the backslash added
      {{"X.DTF", "-p" + std::string(65, 'o')}, true},   // 66
      {{"X.DTF", "-pC:" + dir65}, false},
      {{"X.DTF", "-pC:\\" + dir65}, true},
      {{"X.DTF", "-pok", "-p" + std::string(100, 'o')}, false},  // a later -p is ignored
      {{"-g" + std::string(100, 'c')}, false},
  };
  for (const Case& c : cases) {
    // An empty text means the arguments were accepted.
    std::string error = check_args(c.args);
    EXPECT_EQ(!error.empty(), c.refused) << show(c.args) << " -> " << error;
  }
}

}  // namespace
}  // namespace kx
