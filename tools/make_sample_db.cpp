// make_sample_db OUT.DTF: writes the demo's sample database, an eight-field address file with some
// records shifted to seven or nine fields, a form design and field programming.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "tools/dtf_builder.h"
#include "tools/tool_args.h"

namespace {

using kx::testdb::Bytes;
using kx::testdb::DtfBuilder;

// Builds a database in memory with DtfBuilder and writes it to the path given on the command line.
// main stores the form design first, then the form descriptor, field ids, field names and
// formulas, and last the 320 records. Each record is made by address_record from one shared Rng,
// then passed to shift_fields, which may change its number of fields, before it is stored. The id,
// name and formula lists describe the same eight fields by position, so a change to one has to be
// carried through the others.
constexpr int kRecords = 320;
// Field ids of the eight fields, in form order; deliberately not 1..8.
constexpr int16_t kIds[8] = {11, 12, 20, 21, 30, 31, 32, 300};

// A small deterministic generator (xorshift32), so that every run writes the same bytes.
class Rng {
 public:
  // Each shift works on the result of the one before, so the three lines can't be reordered
  // without changing every value. Overflowing bits drop off the 32-bit state.
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // N is deduced from the array, so a list can grow without touching this code, though that
  // changes which entries the same draws select.
  template <size_t N>
  const char* pick(const char* const (&list)[N]) {
    return list[next() % N];
  }

 private:
  // Must not be zero: shifts and XORs of zero give zero, and next() would then return 0 for ever.
  uint32_t state_ = 0x4B58u;
};

const char* const kLast[] = {"ALDERWOOD",  "BRANNIGAN", "CORVALE", "DUNMORE",  "ELSTOW",
                             "FARRINGTON", "GALLOWAY",  "HOLLIS",  "IVERSEN",  "JARRETT",
                             "KESTREL",    "LINDQVIST", "MARLOWE", "NORCROSS", "OAKLEY"};
const char* const kFirst[] = {"ADA",   "BRUNO", "CLARA", "DESMOND", "EDITH", "FELIX",
                              "GRETA", "HUGO",  "IRIS",  "JONAS",   "KAREN", "LEON"};
const char* const kStreet[] = {"MAPLE AVE",   "HARBOR RD", "QUARRY LN",  "ORCHARD ST",
                               "MILLRACE DR", "BIRCH CT",  "LANTERN WAY"};
const char* const kCity[] = {"FENWICK",    "OSTERLY",   "BRAMBLE FALLS",
                             "CARROW BAY", "MIDDLETON", "ASHFORD"};
const char* const kState[] = {"OH", "PA", "MN", "OR", "VT", "NM"};

// Counts 28 days to a month and 336 to a year, so no month gets a day it lacks. Record 319 gives
// month 1 + 11 and day 1 + 11, "1991.12.12"; the year would first change at i = 336.
std::string date_of(int i) {
  const int year = 1991 + i / 336;
  const int month = 1 + (i / 28) % 12;
  const int day = 1 + i % 28;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", year, month, day);
  return buf;
}

// Draws from the caller's generator, so one more or one fewer draw here alters every later record
// as well. The braced list is evaluated left to right, which fixes the order of the name, city and
// state picks.
std::vector<std::string> address_record(int i, Rng& rng) {
  char street[40];
  std::snprintf(street, sizeof street, "%u %s", 1 + rng.next() % 980, rng.pick(kStreet));
  char zip[8];
  // The range is 10000 to 99998, so the code has five digits without needing the zero padding.
  std::snprintf(zip, sizeof zip, "%05u", 10000 + rng.next() % 89999);
  std::vector<std::string> f = {std::to_string(i + 1), date_of(i), rng.pick(kLast),
                                rng.pick(kFirst),      street,     rng.pick(kCity),
                                rng.pick(kState),      zip};
  // A few entries carry the characters the output must clean up.
  if (i % 53 == 9) f[4] += " \"REAR\"";
  // An empty city is still a field: the record keeps its eight entries.
  if (i % 61 == 14) f[5] = "";
  return f;
}

// Damage as found in real files: a lost field boundary (seven fields) or a split one (nine).
void shift_fields(int i, std::vector<std::string>& f) {
  // Over 320 records this matches 9 (5, 42, ... 301) and the other branch 8 (7, 48, ... 294), with
  // none in common, leaving 303 records of eight fields.
  if (i % 37 == 5) {
    // The first name has to be appended before it is erased: "HOLLIS" and "ADA" become
    // "HOLLISADA".
    f[2] += f[3];
    f.erase(f.begin() + 3);
  } else if (i % 41 == 7) {
    // A copy, because f[4] is overwritten before the rest of the street is taken. "12 MAPLE AVE"
    // becomes "12" and "MAPLE AVE", and the city moves from index 5 to 6.
    const std::string street = f[4];
    const size_t cut = street.find(' ');
    f[4] = street.substr(0, cut);
    f.insert(f.begin() + 5, cut == std::string::npos ? "" : street.substr(cut + 1));
  }
}

std::string design_text() {
  const std::string nl = "\xFF\x01";
  // Repeating or cutting this run sets the width left after a label: 24 bytes for the last name, 2
  // for the state, 5 for the ZIP.
  const std::string slot(12, '\x01');
  std::string t;
  t += "                      CUSTOMER ADDRESS FILE" + nl + nl;
  t += "  RECORD NUMBER: " + slot + "     DATE: " + slot + nl + nl;
  t += "  LAST NAME: " + slot + slot + "  FIRST NAME: " + slot + nl;
  t += "  STREET: " + slot + slot + slot + nl;
  t += "  CITY: " + slot + slot + "  STATE: " + slot.substr(0, 2) + "  ZIP: " + slot.substr(0, 5) +
       nl + nl;
  t += "  <Fa> Fill in every field before saving." + nl;
  return t;
}

Bytes text(const std::string& s) {
  return kx::testdb::bytes(s);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Bytes> programming() {
  using kx::testdb::field_ref;
  // Items 3 to 6 stay empty but keep their places, so that item 7 still belongs to the eighth
  // field.
  std::vector<Bytes> items(8);
  items[0] = concat({text("#"), field_ref(kIds[0]), text(" = @NEXT")});
  items[1] = concat({text("IF "), field_ref(kIds[1]), text(" = \"\" THEN "), field_ref(kIds[1]),
                     text(" = @DATE")});
  items[2] = concat({field_ref(kIds[2]), text(" = @UPPER("), field_ref(kIds[2]), text(")")});
  // The zero byte sits inside the item; concat copies by length, so the text and field reference
  // behind it are kept.
  items[7] = concat({text("IF @LEN("), field_ref(kIds[7]), text(") < 5 THEN @ERROR(\"ZIP\")"),
                     Bytes{0}, text(" ; state "), field_ref(kIds[6])});
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = kx::testdb::check_tool_args(argc, argv, 1, "make_sample_db OUT.DTF");
      status >= 0) {
    return status;
  }
  namespace t = kx::testdb;
  namespace df = kx::df;
  DtfBuilder db(5);
  db.put(t::design_chunk(t::design_body(design_text())), 48);
  db.link(df::form_descriptor, 1, t::form_descriptor_chunk(0, ""));
  // Position ties this list to the names and formulas below: index 7 is id 300, "ZIP" and
  // items[7].
  db.link(df::field_desc, 2, t::field_desc_chunk(std::vector<int16_t>(kIds, kIds + 8)));
  db.link(df::master_field_list, 4,
          t::field_name_chunk({"RECORD NUMBER", "DATE", "LAST NAME", "FIRST NAME", "STREET", "CITY",
                               "STATE", "ZIP"}));
  db.link(df::formula_loc, 3, t::programming_chunk(programming()));

  // Declared outside the loop so that its state runs on; a new one per record would repeat the
  // same draws.
  Rng rng;
  for (int i = 0; i < kRecords; ++i) {
    std::vector<std::string> f = address_record(i, rng);
    shift_fields(i, f);
    db.put(t::record_chunk(1000 + i, f));
    // Now and then a block of something else between the records.
    if (i % 50 == 25) db.put(t::chead(7, 50, 50, 2, 0, 0));
  }
  if (!db.write(argv[1])) {
    std::fprintf(stderr, "make_sample_db: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
