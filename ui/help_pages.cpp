// The text of the six help pages and the frame, page markers and navigation lines around it.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "ui/help_viewer.h"

namespace kx {
namespace {

// A text placed at a screen column and row of a page; an underlined heading gets as many '─'
// cells on the next row, in the same columns.
struct Text {
  // Row and column count from 1, as on the screen. Rows 1 and 25 and columns 1 and 80 belong to
  // the frame, so page text has rows 2 to 24 and columns 2 to 79, less the cells build_page uses
  // for its markers.
  int row;
  int col;
  // A view of a string literal, which lives as long as the program. One byte is one screen cell,
  // so a character that takes several bytes would push the right border out of place.
  std::string_view text;
  bool underlined = false;
};

// Gives the fourth value in a table entry a readable name; entries without it take the default,
// false.
constexpr bool kUnderlined = true;

// The heading is 20 characters long, so column 31 centres it in 80, and its underline fills
// columns 31 to 50 of row 4. An underlined heading needs the row below it left free, since text
// placed there would share those cells.
constexpr Text kPage1[] = {
    {3, 31, "Overview of KALDERIX", kUnderlined},
    {5, 2, "KALDERIX is a fast and powerful data extraction utility for Vel database"},
    {6, 2, "files (.DTF). It only reads the database file and never writes to it. Run it"},
    {7, 2, "only where the database's own \"recovery\" and the \"export data\" utility have"},
    {8, 2, "failed. Do not run it on a file on which a recovery has failed: the results"},
    {9, 2, "are UNPREDICTABLE. Run it on the backup you made before running recover, and"},
    {10, 2, "keep that backup safe. The output files go beside the database file unless"},
    {11, 2, "you name another destination directory."},
    {13, 2, "KALDERIX features", kUnderlined},
    {15, 2, " * Extraction of data records into comma-delimited, quoted, standard ASCII"},
    {16, 2, "   files, one file per number of fields (27 fields go to 27.STR)."},
    {18, 2, " * Extraction of a Vel form design into an ASCII text file (DESIGN.ASC)."},
    {20, 2, " * Extraction of the \"program spec\" into an ASCII text file (PROGRAM.ASC)."},
    {22, 2, " * Compatible with Vel versions 3.0 and 4.0."},
};

// The heading on row 2 shares its line with the page marker, which starts at column 74; text on
// that row has to end before it.
constexpr Text kPage2[] = {
    {2, 2, "Extract Data", kUnderlined},
    {4, 2, "The data extraction searches the whole database file for any structure that"},
    {5, 2, "resembles a data record and writes each record it finds as one line of"},
    {6, 2, "comma-delimited, quoted ASCII text, into one file per number of fields: a"},
    {7, 2, "record of 27 fields goes to \"27.str\". Each of these files can be imported as"},
    {8, 2, "standard ASCII into an existing or a newly designed database. When more than"},
    {9, 2, "one file results, damage has shifted the fields of some records: read the"},
    {10, 2, "following section on \"DATASHIFT\" before you import them."},
    {12, 2, "Extract Design", kUnderlined},
    {14, 2, "When possible the form design is written to \"DESIGN.ASC.\" Users of version"},
    {15, 2, "4.0 can insert this file into a new database while designing its form, with"},
    {16, 2, "the document insert command (F8, Options, Document, Insert)."},
    {18, 2, "Extract Programming", kUnderlined},
    {20, 2, "When possible the programming is written to \"PROGRAM.ASC.\" Re-enter it by"},
    {21, 2, "hand, or insert it field by field as above while designing the form of the"},
    {22, 2, "new database."},
};

// The sample records carry eight values each, in the order that page 5 numbers them. Changing a
// record's shape means changing the note on row 22 and the merge positions as well.
constexpr Text kPage3[] = {
    {3, 2, "Data Shift in an ASCII File"},
    {5, 2, "The data was saved as comma-delimited, quoted ASCII text. When there are"},
    {6, 2, "several files, the \"###\" in each file name (###.STR) is the number of fields"},
    {7, 2, "in that file: 8.STR holds the records of eight fields, 27.STR those of 27."},
    {9, 2, "The output will most likely show DATASHIFT: damage in the database before the"},
    {10, 2, "extraction leaves some records with more or fewer fields than others. KD does"},
    {11, 2, "not guess which value was lost; it keeps each record whole and puts the"},
    {12, 2, "records shifted by the damage in files of their own, apart from the records"},
    {13, 2, "that kept their shape. Look at every file before you import it."},
    {14, 2, "(Example 1)"},
    {15, 2, "C:\\>TYPE 8.STR <ENTER>"},
    {17, 2,
     "\"1\",\"1991.01.01\",\"SMITH\",\"JOHN\",\"12 MAIN STREET\",\"SPRINGFIELD\",\"IL\",\"62701\""},
    {18, 2,
     "\"2\",\"1991.02.14\",\"JONES\",\"MARY\",\"480 OAK AVENUE\",\"DAYTON\",\"OH\",\"45402\""},
    {19, 2, "\"3\",\"1991.03.09\",\"BROWN\",\"PAUL\",\"7 RIVER ROAD\",\"SALEM\",\"OR\",\"97301\""},
    {20, 2,
     "\"4\",\"1991.04.22\",\"GARCIA\",\"ANN\",\"95 HILL STREET\",\"AUSTIN\",\"TX\",\"78701\""},
    {22, 2, "Note: This sorted file has eight (8) fields per record."},
};

// These records have no date, so the last name is value 2 here and value 3 on page 3. Page 6
// relies on that difference.
constexpr Text kPage4[] = {
    {3, 2, "(Example 2)"},
    {5, 2, "C:\\>TYPE 7.STR <ENTER>"},
    {7, 2, "\"5\",\"WHITE\",\"JAMES\",\"22 ELM STREET\",\"TOPEKA\",\"KS\",\"66603\""},
    {8, 2, "\"6\",\"MILLER\",\"SUSAN\",\"310 PINE AVENUE\",\"RENO\",\"NV\",\"89501\""},
    {9, 2, "\"7\",\"DAVIS\",\"ROBERT\",\"8 LAKE ROAD\",\"DOVER\",\"DE\",\"19901\""},
    {10, 2, "\"8\",\"WILSON\",\"LINDA\",\"140 PARK LANE\",\"BOISE\",\"ID\",\"83702\""},
    {12, 2, "Note: This sorted file has only seven (7) fields per record."},
    {14, 2, "To put the data back into Vel, import one shifted file at a time. Check each"},
    {15, 2, "file first to decide which of its fields is imported into which field of the"},
    {16, 2, "form, and in what order, and set that order on the merge spec. The damaged"},
    {17, 2, "file is never written to, so a wrong import can simply be done again."},
    {19, 2, "An example of the two merges for Examples 1 and 2 follows."},
};

// Several entries may share a row, because each replaces only the columns its own text covers: on
// row 12 the first ends at column 25 and the next starts at 38.
constexpr Text kPage5[] = {
    {3, 2, "For example 1 the merge spec would be something like:"},
    {5, 2, "Each field of the target form is given the position of its value in the"},
    {6, 2, "record: 1 for the first quoted value of a line, 2 for the second, and so on."},
    {12, 10, "RECORD NUMBER: 1"},
    {12, 38, "DATE: 2"},
    {14, 10, "LAST NAME: 3"},
    {14, 38, "FIRST NAME: 4"},
    {16, 10, "ADDRESS: 5"},
    {18, 10, "CITY: 6"},
    {18, 27, "STATE: 7"},
    {18, 43, "ZIP CODE: 8"},
    {21, 4, "___________________________________________________________"},
    {22, 4, "EXAMPLE.DTF"},
    {22, 31, "Merge Spec"},
};

// From row 12 down this repeats the layout of page 5 so that the two forms can be compared. DATE
// has no number, and each later position is one lower: LAST NAME goes from 3 to 2, ZIP CODE from 8
// to 7.
constexpr Text kPage6[] = {
    {3, 2, "The file with DATASHIFT has one field fewer than example 1: its records lack"},
    {4, 2, "the date. It is imported by skipping the \"DATE:\" field of the form."},
    {6, 2, "For example 2 the merge spec would be something like:"},
    {8, 2, "Import 8.STR with the first merge spec and 7.STR with this one."},
    {12, 10, "RECORD NUMBER: 1"},
    {12, 38, "DATE:"},
    {14, 10, "LAST NAME: 2"},
    {14, 38, "FIRST NAME: 3"},
    {16, 10, "ADDRESS: 4"},
    {18, 10, "CITY: 5"},
    {18, 27, "STATE: 6"},
    {18, 43, "ZIP CODE: 7"},
    {21, 4, "___________________________________________________________"},
    {22, 4, "EXAMPLE.DTF"},
    {22, 31, "Merge Spec"},
};

// Spans let tables of different lengths sit in one array, indexed by page number less one. If
// kHelpPages were raised without adding a table, the extra page would get an empty span and show
// only its frame and markers.
constexpr std::span<const Text> kPageTexts[kHelpPages] = {kPage1, kPage2, kPage3,
                                                          kPage4, kPage5, kPage6};

// Writes `text` over `line` from screen column `col`. A text that runs past column 79 is not
// cut: the line grows beyond 80 characters, and the page tests report it.
void place(std::string& line, int col, std::string_view text) {
  // The line must already reach this position, since replace throws std::out_of_range when it
  // starts past the end of the string.
  const size_t pos = static_cast<size_t>(col - 1);
  // Counts the cells from the start position through column 79, leaving out the border in column
  // 80. Column 2 gives 79 - 1 = 78.
  const size_t room = pos < kCols - 1 ? kCols - 1 - pos : 0;
  line.replace(pos, std::min(room, text.size()), text);
}

// Lays down the frame, then the table's texts, then the markers, each layer overwriting the one
// before. Every line should come out exactly 80 characters long: draw_page writes them one after
// another without moving the cursor, so a longer line would shift all that follow. `page` must be
// 1 to 6, which help_page makes sure of.
HelpPage build_page(int page) {
  HelpPage lines;
  lines[0] = '\xD5' + std::string(kCols - 2, '\xCD') + '\xB8';
  // Fills rows 2 to 24 with blanks between the borders, which gives place() full-length lines to
  // write into.
  for (int row = 2; row < kRows; ++row) {
    lines[row - 1] = '\xB3' + std::string(kCols - 2, ' ') + '\xB3';
  }
  lines[kRows - 1] = '\xD4' + std::string(kCols - 2, '\xCD') + '\xBE';

  for (const Text& t : kPageTexts[page - 1]) {
    place(lines[t.row - 1], t.col, t.text);
    // Index t.row is the row below the text, because the array counts from 0 and t.row from 1.
    if (t.underlined) place(lines[t.row], t.col, std::string(t.text.size(), '\xC4'));
  }

  // "1 of 6" takes columns 74 to 79 exactly; a page count of two digits would need an earlier
  // start column.
  place(lines[1], 74, std::to_string(page) + " of " + std::to_string(kHelpPages));
  // The labels follow the keys next_page accepts. Esc leaves help only from page 1 and elsewhere
  // returns to page 1, while PgUp does nothing on page 1.
  place(lines[23], 2, page == 1 ? "<Esc> exit help" : "<PgUp> previous");
  // The last page has no such line because PgDn is ignored there. The 15 characters end at column
  // 79, just inside the border.
  if (page < kHelpPages) place(lines[23], 65, "<PgDn> for more");
  return lines;
}

}  // namespace

// Returns a reference into a static array, so it stays valid after the call and drawing a page
// copies nothing.
const HelpPage& help_page(int page) {
  // Built on the first call only; the language makes this initialisation run once even if several
  // threads call together.
  static const std::array<HelpPage, kHelpPages> pages = [] {
    std::array<HelpPage, kHelpPages> built;
    for (int n = 1; n <= kHelpPages; ++n) built[n - 1] = build_page(n);
    return built;
  }();
  // Has to come before the lookup, which has no bounds check: 0 and 7 both show page 1.
  if (page < 1 || page > kHelpPages) page = 1;
  return pages[page - 1];
}

}  // namespace kx
