// Tests of the access rights check: the search, the entries, the log-in and refusal boxes.
#include "extract/access_rights.h"

#include <gtest/gtest.h>

#include "screen_probe.h"
#include "tests/test_bytes.h"
#include "ui/question_boxes.h"

namespace kx {
namespace {

using testdb::Bytes;
using testdb::DtfBuilder;

// Defaults to rights 1 because bit 0 is what admits: an entry with rights 2 is refused even when
// id and password match, one with 3 is admitted.
struct Entry {
  std::string userid, password;  // plain
  uint32_t rights = 1;
};

// The padding zeros are added after the text is put in its stored form, so they go into the file
// as plain zero bytes. A text longer than `width` would be cut without notice; the longest used
// here, 20 and 10 characters, leave one zero at the end of their 21 and 11 byte fields.
Bytes field(const std::string& plain, size_t width) {
  Bytes b = testdb::stored_form(plain);
  b.resize(width, 0);
  return b;
}

// An access rights chunk at `block`, laid out by hand: entries at block + 17 + 33k (version 4)
// or block + 273 + 36k (other versions).
void put_access(DtfBuilder& b, int64_t block, int dfver, const std::vector<Entry>& entries,
                int count = -1, int allsz = -1) {
  const bool v4 = dfver == 4;
  const int64_t first = v4 ? 17 : 273;
  const int64_t step = v4 ? 33 : 36;
  const int64_t pos = block * 64;
  // The size counts from byte 14 of the chunk, hence `first - 14`: two version 5 entries give 259
  // + 72 = 331, two of version 4 give 3 + 66 = 69. A given `allsz` changes only this number in the
  // header; all the entries are still written, so a case can place entries beyond the stated area.
  const auto size = static_cast<uint16_t>(
      allsz >= 0 ? allsz : (first - 14) + step * static_cast<int64_t>(entries.size()));
  // The count goes into one signed byte, so 128 is stored as -128 and 255 as -1. The cases with
  // these counts expect the log-in to be asked for and then refused.
  b.put_at(pos, testdb::chead(1, size, size, kAccessRights,
                              static_cast<int8_t>(count >= 0 ? count : entries.size()), 0));
  for (size_t k = 0; k < entries.size(); ++k) {
    Bytes e = field(entries[k].userid, 21);
    const Bytes pw = field(entries[k].password, 11);
    e.insert(e.end(), pw.begin(), pw.end());
    // Rights go low byte first. Version 4 has room for one byte only, so 0x100 is stored as 0
    // there and bit 0 is clear. With the 21 and 11 byte fields before it, this makes the entry 33
    // or 36 bytes, which must stay equal to `step`.
    for (int i = 0; i < (v4 ? 1 : 4); ++i)
      e.push_back(static_cast<uint8_t>(entries[k].rights >> (8 * i)));
    b.put_at(pos + first + step * static_cast<int64_t>(k), e);
  }
}

// Each case writes one chunk with known entries, plays the typed keys and checks both the result
// and whether the log-in box was needed at all.
TEST(AccessRights, EntriesAndTyping) {
  const std::string id20(20, 'U'), pw10(10, 'P');
  struct Case {
    const char* what;
    int dfver;
    std::vector<Entry> entries;
    int count;  // -1: the number of entries
    int allsz;  // -1: just the entries
    std::string keys;
    int granted;
    bool asked;
  };
  // The area cases turn on where the second entry starts. In version 5 that is 259 + 36 = 295
  // bytes into the area: a size of 296 covers its first byte and it is read whole, a size of 295
  // ends just before it and it is not read. In version 4 the same edge is 3 + 33 = 36.
  const Case cases[] = {
      {"lower case typing matches", 5, {{"ANN", "SECRET"}}, -1, -1, "ann\rsecret\r", 1, true},
      {"upper case typing matches", 5, {{"ANN", "SECRET"}}, -1, -1, "ANN\rSECRET\r", 1, true},
      {"wrong password", 5, {{"ANN", "SECRET"}}, -1, -1, "ann\rsecreT!\r", 0, true},
      {"wrong user id", 5, {{"ANN", "SECRET"}}, -1, -1, "anna\rsecret\r", 0, true},
      {"version 4 layout", 4, {{"BOB", "X"}, {"ANN", "SECRET"}}, -1, -1, "ann\rsecret\r", 1, true},
      {"version 4 reads one rights byte",
       4,
       {{"ANN", "SECRET", 0x100}},
       -1,
       -1,
       "ann\rsecret\r",
       0,
       true},
      {"version 5 reads four rights bytes",
       5,
       {{"ANN", "SECRET", 0x101}},
       -1,
       -1,
       "ann\rsecret\r",
       1,
       true},
      {"other versions take the version 5 layout",
       7,
       {{"BOB", "X"}, {"ANN", "SECRET"}},
       -1,
       -1,
       "ann\rsecret\r",
       1,
       true},
      {"bit 0 clear refuses", 5, {{"ANN", "SECRET", 2}}, -1, -1, "ann\rsecret\r", 0, true},
      {"a later entry with bit 0 admits",
       5,
       {{"ANN", "SECRET", 2}, {"ANN", "SECRET", 3}},
       -1,
       -1,
       "ann\rsecret\r",
       1,
       true},
      {"an accented letter is compared as typed",
       5,
       {{"\x82MILE", "PW"}},
       -1,
       -1,
       "\x82mile\rpw\r",
       1,
       true},
      {"an accented letter is not upper-cased",
       5,
       {{"\x82MILE", "PW"}},
       -1,
       -1,
       "\x90mile\rpw\r",
       0,
       true},
      {"two empty entries match an empty entry",
       5,
       {{"ANN", "PW"}, {"", ""}},
       -1,
       -1,
       "\r\r",
       1,
       true},
      {"an empty entry without bit 0", 5, {{"", "", 0}}, -1, -1, "\r\r", 0, true},
      {"an empty typed id is not any id", 5, {{"ANN", ""}}, -1, -1, "\r\r", 0, true},
      {"20 and 10 characters fill the fields; more keys are refused",
       5,
       {{id20, pw10}},
       -1,
       -1,
       id20 + "XY\r" + pw10 + "Z\r",
       1,
       true},
      {"Backspace erases", 5, {{"ANN", "PW"}}, -1, -1, "anx\bn\rpq\bw\r", 1, true},
      {"Esc is a character of the entry", 5, {{"A\x1B", "\x1B"}}, -1, -1, "a\x1B\r\x1B\r", 1, true},
      {"a typed FF ends the text", 5, {{"AB", "PW"}}, -1, -1, "ab\xFFzz\rpw\r", 1, true},
      {"count 0 grants without asking", 5, {{"ANN", "PW"}}, 0, -1, "", 1, false},
      {"count 128 asks and refuses", 5, {{"ANN", "PW"}}, 128, -1, "ann\rpw\r", 0, true},
      {"count 255 asks and refuses", 5, {{"ANN", "PW"}}, 255, -1, "ann\rpw\r", 0, true},
      {"the count bounds the entries",
       5,
       {{"BOB", "X"}, {"ANN", "PW"}},
       1,
       -1,
       "ann\rpw\r",
       0,
       true},
      {"an entry starting inside the area is read whole",
       5,
       {{"BOB", "X"}, {"ANN", "PW"}},
       -1,
       259 + 36 + 1,
       "ann\rpw\r",
       1,
       true},
      {"an entry starting at the area's end is not read",
       5,
       {{"BOB", "X"}, {"ANN", "PW"}},
       -1,
       259 + 36,
       "ann\rpw\r",
       0,
       true},
      {"version 4 area bound", 4, {{"BOB", "X"}, {"ANN", "PW"}}, -1, 3 + 33, "ann\rpw\r", 0, true},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b(c.dfver);
    // Block 48 is byte 3072, the first place the search looks at (see TheSearch), so these cases
    // depend on the entries and not on finding the chunk.
    put_access(b, 48, c.dfver, c.entries, c.count, c.allsz);
    b.header_i32(df::access_rights_dir, 1);
    b.pad_to(64 * 80);
    f.open(b);
    f.backend.keys(c.keys);
    bool asked = false;
    // The callback stands in for the default log-in only to note that it was called; the rig's
    // prompter still does the real typing, so field limits and Backspace are tested too.
    const int granted = read_access_rights(f.run, [&](kx::Run&, StoredLogin& login) {
      asked = true;
      f.prompter.login(login);
    });
    EXPECT_EQ(granted, c.granted) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    // No key may be left over, even in refused cases: a wrong user id still has its password read,
    // and keys typed past a full field are consumed, not kept for the next prompt.
    EXPECT_EQ(f.backend.keys_left(), 0u) << c.what;
  }
}

TEST(AccessRights, TheSearch) {
  const std::vector<Entry> ann = {{"ANN", "PW"}};
  const std::vector<Entry> bob = {{"BOB", "PW"}};
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, std::vector<Entry>>> chunks;  // block, entries
    int64_t file_length;
    int granted;
    bool asked;
  };
  // Blocks are 64 bytes: 47 is byte 3008, just before the search begins, and 48 is byte 3072. In
  // the last case the file ends at 3072, so only the first 64 bytes of the chunk at 3008 remain
  // and there is nothing to examine.
  const Case cases[] = {
      {"the first block examined is 3072", {{48, ann}}, 64 * 80, 1, true},
      {"a chunk far into the file", {{5000, ann}}, 64 * 5010, 1, true},
      {"a chunk at 3008 is never found", {{47, ann}}, 64 * 80, 0, false},
      {"the first of two chunks decides", {{48, bob}, {60, ann}}, 64 * 80, 0, true},
      {"the first of two chunks decides (2)", {{48, ann}, {60, bob}}, 64 * 80, 1, true},
      {"no chunk refuses without asking", {}, 64 * 80, 0, false},
      {"a file of 3072 bytes refuses without asking", {{47, ann}}, 3072, 0, false},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b;
    b.header_i32(df::access_rights_dir, 1);
    for (const auto& [block, entries] : c.chunks) put_access(b, block, 5, entries);
    b.pad_to(c.file_length);
    // Padding only brings a short file up to the length; the cut is needed where a chunk runs past
    // it, as the one at 3008 does in a file of 3072 bytes.
    b.truncate(c.file_length);
    f.open(b);
    // Every case gets the same keys. Those that refuse without asking leave them unread, so the
    // keys left are not checked here.
    f.backend.keys("ann\rpw\r");
    bool asked = false;
    const int granted = read_access_rights(f.run, [&](kx::Run&, StoredLogin& login) {
      asked = true;
      f.prompter.login(login);
    });
    EXPECT_EQ(granted, c.granted) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// The password is empty on purpose: typing nothing would match a field whose lost bytes were taken
// as zeros, so a mismatch of the password is not what the test relies on.
TEST(AccessRights, AnEntryCutByTheEndOfTheFileAdmitsNobody) {
  test::RunRig f;
  DtfBuilder b;
  put_access(b, 48, 5, {{"ANN", ""}});
  b.truncate(48 * 64 + 273 + 21);  // the user id is there, password and rights are not
  f.open(b);
  f.backend.keys("ann\r\r");
  EXPECT_EQ(read_access_rights(f.run), 0);
}

TEST(AccessRights, LoginBoxScreen) {
  std::vector<ScreenCells> seen;
  // The box is filled in twice, with a password of seven characters and with none, so that the two
  // screens can be compared afterwards.
  for (const std::string& password : {std::string("Hush!9x"), std::string()}) {
    test::RunRig f;
    DtfBuilder b;
    put_access(b, 48, 5, {{"ANN", "PW"}});
    f.open(b);
    f.backend.keys("ann\r" + password);
    // The keys end without an Enter after the password, so this runs while the password prompt is
    // waiting, with the box complete on the screen. It returns 13, the Enter that ends the prompt;
    // neither password is right, so the check gives 0.
    f.backend.on_empty = [&] {
      seen.push_back(f.con.cells());
      const Console& con = f.con;
      test::expect_box(con, 22, 0x3F,
                       {{7, "╒═══════════════════════════════════╕"},
                        {8, "│                                   │"},
                        {9, "│ "},
                        {10, "│                                   │"},
                        {11, "│  User Id:"},
                        {12, "│                                   │"},
                        {13, "│ Password:"},
                        {14, "│                                   │"},
                        {15, "╘═══════════════════════════════════╛"}});
      test::expect_box(con, 56, 0x3F, {{11, "  │"}, {13, "  │"}});
      test::expect_box(con, 24, 0x30, {{9, test::kRigDb}});
      test::expect_box(con, 35, 0x30, {{11, "ann"}});
      EXPECT_EQ(test::text_at(con, 35, 13, 12), std::string(12, ' '));
      // Attribute 0x33 has the same colour for foreground and background. With seven characters
      // typed the cursor stands at column 42, with none at 35: the cursor is what moves while the
      // cells stay blank.
      EXPECT_EQ(test::attr_mismatch(con, 35, 13, static_cast<int>(password.size()), 0x33), 0);
      EXPECT_EQ(con.cursor_col(), 35 + static_cast<int>(password.size()));
      EXPECT_EQ(con.cursor_row(), 13);
      return 13;
    };
    EXPECT_EQ(read_access_rights(f.run), 0);
    // Afterwards: the full screen, start-up colours, cleared.
    EXPECT_EQ(f.con.win_left(), 1);
    EXPECT_EQ(f.con.win_bottom(), kRows);
    EXPECT_EQ(f.con.attribute(), f.con.startup_attribute());
    for (int row = 1; row <= kRows; ++row) EXPECT_EQ(f.con.row_text(row), std::string(kCols, ' '));
  }
  // One screen per run is required before both are indexed below.
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < seen[0].size(); ++i) {
    EXPECT_EQ(seen[0][i].ch, seen[1][i].ch) << "the password shows in cell " << i;
    // The mask keeps the background bits only. The foreground is left out because the typed cells
    // are 0x33, and on a blank it shows nothing.
    EXPECT_EQ(seen[0][i].attr & 0x70, seen[1][i].attr & 0x70) << "cell " << i;
  }
}

TEST(AccessRights, LongPathShowsItsEndInsideTheField) {
  test::RunRig f;
  DtfBuilder b;
  put_access(b, 48, 5, {{"ANN", "PW"}});
  f.open(b);
  // Set after the file is opened, so only the name shown in the box changes. It has 53 characters;
  // the field has 34 columns, 24 to 57, filled by three dots and the last 31 characters, with the
  // border at column 58.
  f.run.name_ptr = "C:\\A_LONG_DIRECTORY\\ANOTHER_ONE\\AND_MORE\\CUSTOMER.DTF";
  // Enter gives an empty user id, and the keys run out at the password prompt, where the box is
  // looked at.
  f.backend.keys("\r");
  f.backend.on_empty = [&] {
    EXPECT_EQ(test::text_at(f.con, 24, 9, 34),
              "..." + f.run.name_ptr.substr(f.run.name_ptr.size() - 31));
    EXPECT_EQ(test::text_at(f.con, 58, 9, 1), "│") << "the border stays";
    EXPECT_EQ(test::text_at(f.con, 22, 10, 3), "│  ") << "the row below is not touched";
    return 13;
  };
  EXPECT_EQ(read_access_rights(f.run), 0);
}

TEST(AccessRights, RefusalBox) {
  test::RunRig f;
  // The screen is filled first, so that cells the box or the clearing fails to cover show up as
  // 'x'.
  test::paint(f.con, 'x', 0x1E);
  // The box starts at column 22, outside this window, so it appears where expected only if the
  // refusal sets the window itself and does not draw relative to the one in force.
  f.con.window(10, 10, 20, 20);
  invalid_user(f.con);
  test::expect_box(f.con, 22, 0x3F,
                   {{7, "╒═══════════════════════════════════╕"},
                    {8, "│                                   │"},
                    {9, "│                                   │"},
                    {10, "│   Not a valid user id/password    │"},
                    {11, "│                                   │"},
                    {12, "│        for this operation.        │"},
                    {13, "│                                   │"},
                    {14, "│                                   │"},
                    {15, "╘═══════════════════════════════════╛"}});
  std::vector<unsigned> hz;
  for (const Tone& t : f.backend.tones()) hz.push_back(t.hz);
  // The pitches are compared in the order played; the lengths of the tones are not checked.
  EXPECT_EQ(hz, (std::vector<unsigned>{70, 80, 90}));
  EXPECT_EQ(f.con.cursor_col(), 1);
  EXPECT_EQ(f.con.cursor_row(), 24);
  EXPECT_EQ(f.con.win_right(), kCols);
  EXPECT_EQ(f.con.attribute(), f.con.startup_attribute());
  EXPECT_EQ(f.backend.keys_left(), 0u);
  // The whole screen is cleared, not only the small window that was in force.
  for (int row : {1, 20, 25}) EXPECT_EQ(f.con.row_text(row), std::string(kCols, ' ')) << row;
}

}  // namespace
}  // namespace kx
