// Made-up customer and part rows.
#include "tools/dtf_rows.h"

#include <cstdio>

namespace kx::testdb {
namespace {

// Builds rows by drawing words and digits from one generator. All draws go through pick, so a row
// depends on the seed and on each draw made before it: adding, removing or reordering a draw
// changes all that follows. The lists hold code page 437 bytes, not UTF-8: \x81 is ü, \x84 is ä,
// \x94 is ö and \xE1 is ß.
const std::vector<std::string> kNames = {"M\x81ller",
                                         "Schmidt",
                                         "Schneider",
                                         "Fischer",
                                         "Weber",
                                         "Meyer",
                                         "Wagner",
                                         "Becker",
                                         "Schulz",
                                         "Hoffmann",
                                         "Sch\x84"
                                         "fer",
                                         "Koch",
                                         "Bauer",
                                         "Richter",
                                         "Klein",
                                         "Wolf",
                                         "Schr\x94"
                                         "der",
                                         "Neumann",
                                         "Schwarz",
                                         "Zimmermann",
                                         "Braun",
                                         "Kr\x81ger",
                                         "Hofmann",
                                         "Hartmann",
                                         "Lange",
                                         "Schmitt",
                                         "Werner",
                                         "Krause"};
const std::vector<std::string> kFirst = {"Anna",  "Bernd",  "Claudia", "Dieter",  "Eva",
                                         "Frank", "Gisela", "Hans",    "Inge",    "J\x81rgen",
                                         "Karin", "Lothar", "Monika",  "Norbert", "Olga",
                                         "Peter", "Renate", "Stefan",  "Ute",     "Walter"};
// The last name is split into two literals because a hex escape takes in all the hex digits that
// follow it: written in one piece, the final e would become part of \xE1. Two of the names in
// kNames are split for the same reason.
const std::vector<std::string> kStreets = {"Hauptstr.",
                                           "Bahnhofstr.",
                                           "Gartenweg",
                                           "Schillerstr.",
                                           "Goethestr.",
                                           "Lindenallee",
                                           "Am Markt",
                                           "Dorfstr.",
                                           "Kirchplatz",
                                           "Bergstra\xE1"
                                           "e"};
const std::vector<std::string> kCities = {"M\x81nchen", "Berlin",      "Hamburg",       "K\x94ln",
                                          "Frankfurt",  "Stuttgart",   "D\x81sseldorf", "Leipzig",
                                          "Dortmund",   "Essen",       "Bremen",        "Dresden",
                                          "Hannover",   "N\x81rnberg", "Bonn",          "Kiel"};
// Used for about one customer in four; the others get an empty Notes field.
const std::vector<std::string> kNotes = {
    "Stammkunde",   "zahlt bar", "nur vormittags", "Rabatt 3%", "Lieferung an Nachbarn",
    "Mahnung offen"};
const std::vector<std::string> kPartWords = {"BOLT", "NUT",   "WASHER", "GEAR", "SPRING",
                                             "PIN",  "VALVE", "SEAL",   "HOSE", "CLAMP"};

}  // namespace

// The order must match the values customer() returns, since the two are tied together by position
// alone.
std::vector<std::string> RowMaker::customer_columns() {
  return {"No",   "Date",  "Name", "First",  "Street", "Zip",
          "City", "Phone", "Code", "Amount", "Notes"};
}

// Both ends are included. The distribution is made anew for each call, so rng_ is the only state
// carried from one draw to the next.
int RowMaker::pick(int from, int to) {
  return std::uniform_int_distribution<int>(from, to)(rng_);
}

std::string RowMaker::digits(int n) {
  std::string s;
  // The first digit is 1 to 9, so the text keeps its length when read as a number: digits(3) gives
  // 100 to 999. With n = 0 the result is empty and nothing is drawn.
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(i == 0 ? 1 : 0, 9));
  return s;
}

// The list must not be empty, or the range would be 0 to -1. The result refers to the list's own
// element and lives as long as the list does.
const std::string& RowMaker::one_of(const std::vector<std::string>& words) {
  return words[static_cast<size_t>(pick(0, static_cast<int>(words.size()) - 1))];
}

std::vector<std::string> RowMaker::customer(int number) {
  char date[16];
  // Days stop at 28 so that the date exists in any month, February included.
  std::snprintf(date, sizeof date, "%02d.%02d.%04d", pick(1, 28), pick(1, 12), pick(1950, 1999));
  char amount[16];
  // Whole part and hundredths are drawn apart and the second is padded, so 7 and 5 give 7.05.
  std::snprintf(amount, sizeof amount, "%d.%02d", pick(0, 9999), pick(0, 99));
  const std::string code = std::string(1, static_cast<char>('A' + pick(0, 25))) + "-" + digits(4);
  // A braced list is evaluated from left to right, so these draws happen in column order, after
  // those for the date, amount and code.
  return {std::to_string(number),
          date,
          one_of(kNames),
          one_of(kFirst),
          one_of(kStreets) + " " + std::to_string(pick(1, 199)),
          digits(5),
          one_of(kCities),
          "0" + digits(3) + "/" + digits(pick(5, 7)),
          code,
          amount,
          pick(0, 3) == 0 ? one_of(kNotes) : std::string()};
}

std::vector<std::string> RowMaker::part(int fields) {
  std::vector<std::string> row;
  for (int i = 0; i < fields; ++i) {
    // The five kinds of value repeat, so field 5 is filled like field 0, and rows of any width
    // have the same kind in the same column.
    switch (i % 5) {
      case 0:
        row.push_back(one_of(kPartWords) + " " + one_of(kPartWords));
        break;
      case 1:
        row.push_back(std::to_string(pick(1, 500)));
        break;
      case 2:
        row.push_back(pick(0, 1) ? "Y" : "N");
        break;
      case 3:
        // Gives values such as #123,45, with a comma inside the field. The part after the comma is
        // 10 to 99, as digits does not start with 0.
        row.push_back("#" + digits(pick(2, 3)) + "," + digits(2));
        break;
      default:
        // None, one or two asterisks, so about a third of these fields are empty.
        row.push_back(std::string(static_cast<size_t>(pick(0, 2)), '*'));
        break;
    }
  }
  return row;
}

std::vector<std::string> RowMaker::words(int fields) {
  std::vector<std::string> row;
  for (int i = 0; i < fields; ++i) {
    // The list is chosen anew for each field, without regard to its column, so names and cities
    // mix in all of them.
    row.push_back(pick(0, 1) ? one_of(kCities) : one_of(kNames));
  }
  return row;
}

}  // namespace kx::testdb
