// Tests of the help pages: the page texts and frames, the paging table and the way back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_console.h"
#include "ui/help_viewer.h"

namespace kx {
namespace {

// Esc arrives as a plain byte and is queued with be.key(); the other two are scan codes and are
// queued with be.ext(). The same numbers sent as plain bytes are the letters 'I' (73) and 'Q'
// (81), which the paging table below uses to show that the two forms are kept apart.
constexpr int kEsc = 27;
constexpr int kPgUp = 73;
constexpr int kPgDn = 81;

// Takes 1-based screen coordinates, while the page is indexed from 0: row 2, col 74, len 6 reads
// page[1] at indexes 73 to 78. A text that would run past the row's end comes back shorter, so a
// comparison with it fails.
std::string text_at(const HelpPage& page, int row, int col, size_t len) {
  return page[row - 1].substr(col - 1, len);
}

TEST(HelpPages, FrameMarkerAndNavigation) {
  const std::string top = '\xD5' + std::string(78, '\xCD') + '\xB8';
  const std::string bottom = '\xD4' + std::string(78, '\xCD') + '\xBE';
  for (int p = 1; p <= kHelpPages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const HelpPage& page = help_page(p);
    for (int row = 1; row <= kRows; ++row) {
      // Fatal on purpose: the column arithmetic and substr() calls below need full 80-cell rows. A
      // failure here ends the whole test, so later pages go unchecked.
      ASSERT_EQ(page[row - 1].size(), 80u) << "row " << row << ": " << page[row - 1];
    }
    EXPECT_EQ(page[0], top);
    EXPECT_EQ(page[24], bottom);
    for (int row = 2; row <= 24; ++row) {
      EXPECT_EQ(page[row - 1].front(), '\xB3') << row;
      EXPECT_EQ(page[row - 1].back(), '\xB3') << row;
      // Inside the frame only plain text, blanks, '─' underlines and no other frame cell.
      for (char c : page[row - 1].substr(1, 78)) {
        // Plain char may be signed, in which case a '─' byte would be negative and never equal
        // 0xC4.
        const auto b = static_cast<uint8_t>(c);
        EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b == 0xC4) << "row " << row << " byte " << int(b);
      }
    }
    // The marker fills columns 74 to 79, right up to the frame cell in column 80.
    EXPECT_EQ(text_at(page, 2, 74, 6), std::to_string(p) + " of 6");
    EXPECT_EQ(text_at(page, 2, 73, 1), " ");

    // Each hint is 15 characters long, so the gap between them comes to 78 - 15 - 15 = 48 blanks.
    // Page 6 has nothing after it and gets 15 blanks in place of the right hint.
    const std::string left = p == 1 ? "<Esc> exit help" : "<PgUp> previous";
    const std::string right = p < 6 ? "<PgDn> for more" : std::string(15, ' ');
    std::string nav = left + std::string(78 - left.size() - right.size(), ' ') + right;
    EXPECT_EQ(page[23].substr(1, 78), nav);
  }
}

// Every row of '─' cells underlines the text right above it, cell for cell.
TEST(HelpPages, UnderlinesMatchTheirHeadings) {
  int underlines = 0;
  for (int p = 1; p <= kHelpPages; ++p) {
    const HelpPage& page = help_page(p);
    // Starts at row 3 because the heading is looked up one row higher, and stops before the
    // navigation row 24.
    for (int row = 3; row <= 23; ++row) {
      const std::string& line = page[row - 1];
      const size_t first = line.find('\xC4');
      if (first == std::string::npos) continue;
      ++underlines;
      const size_t last = line.find_last_of('\xC4');
      const std::string& above = page[row - 2];
      // The search starts at index 1 to step over the left frame cell, which is no blank and would
      // otherwise be taken for the heading's start.
      const size_t text_first = above.find_first_not_of(' ', 1);
      // The heading ends before the first double blank (page 2 has its marker on that row).
      const size_t text_last = above.find("  ", text_first) - 1;
      EXPECT_EQ(first, text_first) << "page " << p << " row " << row;
      EXPECT_EQ(last, text_last) << "page " << p << " row " << row;
      // Proves the underline has no gaps. For "Overview of KALDERIX" on page 1, first is 30 and
      // last is 49, so the first other cell must be at 50.
      EXPECT_EQ(line.find_first_not_of('\xC4', first), last + 1) << "page " << p << " row " << row;
    }
  }
  // Without this count the test would also pass if the pages had lost their underlines.
  EXPECT_EQ(underlines, 5);  // two headings on page 1, three on page 2
}

TEST(HelpPages, FixedTextsInPlace) {
  struct Case {
    int page, row, col;
    std::string text;
  };
  // The cases put a blank on both sides of these 59 cells, so a longer or shorter rule fails too.
  const std::string rule(59, '_');
  const std::vector<Case> cases = {
      {1, 3, 31, "Overview of KALDERIX"},
      {1, 4, 31, std::string(20, '\xC4')},
      {1, 13, 2, "KALDERIX features"},
      {1, 15, 2, " * "},
      {1, 18, 3, "* "},
      {1, 20, 3, "* "},
      {1, 22, 3, "* "},
      {2, 2, 2, "Extract Data "},
      {2, 12, 2, "Extract Design"},
      {2, 18, 2, "Extract Programming"},
      {3, 3, 2, "Data Shift in an ASCII File"},
      {3, 14, 2, "(Example 1)"},
      {3, 15, 2, "C:\\>TYPE 8.STR <ENTER>"},
      {3, 22, 2, "Note: This sorted file has eight (8) fields per record."},
      {4, 3, 2, "(Example 2)"},
      {4, 5, 2, "C:\\>TYPE 7.STR <ENTER>"},
      {4, 12, 2, "Note: This sorted file has only seven (7) fields per record."},
      {4, 19, 2, "An example of the two merges for Examples 1 and 2 follows."},
      {5, 3, 2, "For example 1 the merge spec would be something like:"},
      {5, 12, 10, "RECORD NUMBER: 1"},
      {5, 12, 38, "DATE: 2"},
      {5, 14, 10, "LAST NAME: 3"},
      {5, 14, 38, "FIRST NAME: 4"},
      {5, 16, 10, "ADDRESS: 5"},
      {5, 18, 10, "CITY: 6"},
      {5, 18, 27, "STATE: 7"},
      {5, 18, 43, "ZIP CODE: 8"},
      {5, 21, 3, " " + rule + " "},
      {5, 22, 4, "EXAMPLE.DTF"},
      {5, 22, 31, "Merge Spec"},
      {6, 6, 2, "For example 2 the merge spec would be something like:"},
      {6, 12, 10, "RECORD NUMBER: 1"},
      {6, 12, 38, "DATE:  "},
      {6, 14, 10, "LAST NAME: 2"},
      {6, 14, 38, "FIRST NAME: 3"},
      {6, 16, 10, "ADDRESS: 4"},
      {6, 18, 10, "CITY: 5"},
      {6, 18, 27, "STATE: 6"},
      {6, 18, 43, "ZIP CODE: 7"},
      {6, 21, 3, " " + rule + " "},
      {6, 22, 4, "EXAMPLE.DTF"},
      {6, 22, 31, "Merge Spec"},
  };
  for (const Case& c : cases) {
    // Only as many cells as the expected text has are compared; trailing blanks in a case, as in
    // "DATE:  ", are therefore part of the check.
    EXPECT_EQ(text_at(help_page(c.page), c.row, c.col, c.text.size()), c.text)
        << "page " << c.page << " row " << c.row << " col " << c.col;
  }
  // Texts the pages must carry somewhere: the examples and names the user meets.
  const std::vector<std::pair<int, std::string>> somewhere = {
      {1, "\"recovery\""},
      {1, "\"export data\""},
      {1, "UNPREDICTABLE"},
      {1, "27.STR"},
      {1, "never writes"},
      {2, "\"27.str\""},
      {2, "\"DATASHIFT\""},
      {2, "\"DESIGN.ASC.\""},
      {2, "\"PROGRAM.ASC.\""},
      {3, "\"###\""},
      {3, "KD"},
      {6, "\"DATE:\""},
  };
  for (const auto& [p, text] : somewhere) {
    std::string all;
    // Rows are joined with their frame cells, so a text broken over two rows is not found.
    for (const std::string& line : help_page(p)) all += line;
    EXPECT_NE(all.find(text), std::string::npos) << "page " << p << ": " << text;
  }
}

// The page a help screen shows, from its marker; 0 when no help page is on the screen.
int shown_page(const Console& con) {
  const std::string marker = con.row_text(2).substr(73, 6);
  // The size is tested first because substr(1) throws on an empty string.
  if (marker.size() != 6 || marker.substr(1) != " of 6") return 0;
  return marker[0] - '0';
}

TEST(HelpViewer, DrawsTheWholePageWithoutScrolling) {
  HeadlessBackend be;
  Console con(be);
  be.ext(kPgDn);
  be.ext(kPgDn);
  std::vector<ScreenCells> seen;
  // Runs when the queued keys are used up, and its return value serves as the next key. The two
  // PgDn lead to page 3, so the first snapshot is that page.
  be.on_empty = [&] {
    seen.push_back(con.cells());
    return kEsc;  // page 3 to page 1, then leave
  };
  EXPECT_EQ(help1(con), 0);
  ASSERT_EQ(seen.size(), 2u);
  const HelpPage& page3 = help_page(3);
  // Covers the bottom right cell as well; had drawing it scrolled the screen, the rows would no
  // longer match.
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      const Cell& cell = seen[0][(row - 1) * kCols + col - 1];
      ASSERT_EQ(cell.ch, static_cast<uint8_t>(page3[row - 1][col - 1])) << col << "," << row;
      ASSERT_EQ(cell.attr, 0x13) << col << "," << row;
    }
  }
  // The second wait was on page 1, after Esc on page 3.
  EXPECT_EQ(seen[1][kCols + 73].ch, '1');
}

// Each case pages to its start, sends one key and notes the page at the first wait for input. PgUp
// on page 1 and PgDn on page 6 stay put; Esc leaves from page 1 only and otherwise returns there.
TEST(HelpViewer, PagingTable) {
  struct Case {
    int from;
    int key;
    bool extended;  // sent as 0 and the scan code
    int to;         // 0: help left
  };
  const std::vector<Case> cases = {
      {1, kPgDn, true, 2},
      {1, kPgUp, true, 1},
      {1, kEsc, false, 0},
      {2, kPgDn, true, 3},
      {2, kPgUp, true, 1},
      {2, kEsc, false, 1},
      {3, kPgDn, true, 4},
      {3, kPgUp, true, 2},
      {3, kEsc, false, 1},
      {4, kPgDn, true, 5},
      {4, kPgUp, true, 3},
      {4, kEsc, false, 1},
      {5, kPgDn, true, 6},
      {5, kPgUp, true, 4},
      {5, kEsc, false, 1},
      {6, kPgDn, true, 6},
      {6, kPgUp, true, 5},
      {6, kEsc, false, 1},
      // Plain bytes that carry the scan codes of PgDn and PgUp, and other keys: no effect.
      {1, 'Q', false, 1},
      {2, 'I', false, 2},
      {3, 0x0D, false, 3},
      {4, 'x', false, 4},
      {5, 59, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from page " + std::to_string(c.from) + " key " + std::to_string(c.key) +
                 (c.extended ? " (extended)" : ""));
    HeadlessBackend be;
    Console con(be);
    for (int n = 1; n < c.from; ++n) be.ext(kPgDn);
    if (c.extended) {
      be.ext(c.key);
    } else {
      be.key(c.key);
    }
    // Stays 0 if help ends before it waits for input, which is what a case with to == 0 expects.
    int landed = 0;
    int waits = 0;
    be.on_empty = [&] {
      // Only the first wait shows the key's effect; later ones come from the Esc presses that
      // close help.
      if (waits++ == 0) landed = shown_page(con);
      return kEsc;
    };
    EXPECT_EQ(help1(con), 0);
    EXPECT_EQ(landed, c.to);
    if (c.to == 0) {
      // Tells help that really ended on the key from a screen that merely lacks the marker, since
      // both leave landed at 0.
      EXPECT_EQ(waits, 0);
    }
    // However it was left, the menu screen is back.
    EXPECT_NE(con.row_text(9).find("KALDERIX MAIN MENU"), std::string::npos);
    EXPECT_EQ(shown_page(con), 0);
  }
}

// The walk climbs to page 6, then moves between 5 and 6, pushing against the upper end again and
// again. It ends on page 5, so two Esc are needed.
TEST(HelpViewer, HundredsOfPageChangesThenOneEsc) {
  HeadlessBackend be;
  Console con(be);
  for (int n = 0; n < 300; ++n) {
    be.ext(kPgDn);
    be.ext(n % 3 == 0 ? kPgDn : kPgUp);
  }
  be.key(kEsc);  // back to page 1 from wherever the walk ended
  be.key(kEsc);  // leave
  EXPECT_EQ(help1(con), 0);
  // Had the first Esc already left help, the second would still be queued.
  EXPECT_EQ(be.keys_left(), 0u);
  EXPECT_NE(con.row_text(9).find("KALDERIX MAIN MENU"), std::string::npos);
  EXPECT_EQ(con.wscroll(), 1);
}

}  // namespace
}  // namespace kx
