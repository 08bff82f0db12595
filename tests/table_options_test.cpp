// The command-line options of the table outputs: --no-header, --sqlite FILE, --realign.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"

namespace kx {
namespace {

// Runs a table of argument lists through `parse_options` and compares either the error text or the
// resulting output options. Rows that parse cover both spellings of the `--sqlite` value and the
// option combinations; the others cover a missing or unwanted value and an option given without
// the output it needs.
TEST(TableOptions, AreParsedWithTheirValueAndNeeds) {
  struct Case {
    std::vector<std::string> args;
    // Compared whole with `o.error`, so rewording a message in the parser means changing its row
    // here.
    std::string error;  // empty: parsed
    // Looked at only when `error` is empty. The `--realign=1 --csv` row can therefore say csv
    // false although `--csv` is given. `header` stays true without `--csv`; only `--no-header`
    // turns it off.
    bool csv, header, realign;
    std::string sqlite;
  } cases[] = {
      {{"--batch", "--csv", "X.DTF"}, "", true, true, false, ""},
      {{"--batch", "--csv", "--no-header", "X.DTF"}, "", true, false, false, ""},
      {{"--batch", "--sqlite", "out.db", "X.DTF"}, "", false, true, false, "out.db"},
      {{"--batch", "--sqlite=out.db", "X.DTF"}, "", false, true, false, "out.db"},
      // The value is taken as it is, even when it looks like an option or a database.
      {{"--batch", "X.DTF", "--sqlite", "-odd.db"}, "", false, true, false, "-odd.db"},
      {{"X.DTF", "--sqlite", "o.db", "--realign"}, "", false, true, true, "o.db"},
      {{"--batch", "--csv", "--realign", "X.DTF"}, "", true, true, true, ""},
      {{"--batch", "X.DTF", "--sqlite"},
       "option --sqlite needs a file name",
       false,
       true,
       false,
       ""},
      {{"--batch", "X.DTF", "--sqlite="},
       "option --sqlite needs a file name",
       false,
       true,
       false,
       ""},
      {{"--batch", "X.DTF", "--sqlite", "--"},
       "option --sqlite needs a file name",
       false,
       true,
       false,
       ""},
      {{"--batch", "X.DTF", "--realign"},
       "option --realign needs --csv or --sqlite",
       false,
       true,
       false,
       ""},
      {{"--batch", "X.DTF", "--no-header"},
       "option --no-header needs --csv",
       false,
       true,
       false,
       ""},
      {{"--batch", "X.DTF", "--realign=1", "--csv"},
       "option --realign takes no value",
       false,
       true,
       false,
       ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Names the failing row in each message, since all rows share the same checks.
    for (const auto& a : c.args) shown += a + " ";
    std::ostringstream err;
    const Options o = parse_options(c.args, err);
    if (!c.error.empty()) {
      EXPECT_EQ(o.action, Options::Action::kUsageError) << shown;
      EXPECT_EQ(o.error, c.error) << shown;
      continue;
    }
    // A row that fails here ends the whole test, so the rows after it are not tried; the EXPECT
    // checks let the loop go on.
    ASSERT_EQ(o.action, Options::Action::kRun) << shown << err.str();
    EXPECT_EQ(o.out.csv, c.csv) << shown;
    EXPECT_EQ(o.out.header, c.header) << shown;
    EXPECT_EQ(o.out.realign, c.realign) << shown;
    EXPECT_EQ(o.out.sqlite, c.sqlite) << shown;
    // The one row without `--batch` is not checked for its database name.
    if (o.batch) {
      EXPECT_EQ(o.database, "X.DTF") << shown;
    }
  }
}

}  // namespace
}  // namespace kx
