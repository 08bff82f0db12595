// make_fuzz_seeds DIR: writes the seed databases of every fuzz target into DIR/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_record_damage.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"
#include "tools/tool_args.h"

namespace {

namespace t = kx::testdb;
namespace df = kx::df;
using t::Bytes;
using t::DtfBuilder;

std::vector<Bytes> scan_seeds() {
  std::vector<Bytes> seeds;
  DtfBuilder a(5);
  a.put(t::record_chunk(15, {"1", "1991.01.01", "SMITH", "ANN"}));
  a.put(t::record_chunk(16, {"2", "tab\there", "quote\"d", ""}, 3));
  a.put(t::record_chunk(17, {"", "", ""}));
  a.put(t::record_chunk(1999999, {"x", "y"}));
  seeds.push_back(a.bytes());
  DtfBuilder b(4);
  b.put(t::record_chunk(20, {std::string(300, 'w'), "z"}));
  Bytes neg = t::record_chunk(21, {"ab", "cd", "ef"});
  neg[16] = 0x01;  // second end before the first: a negative length
  neg[17] = 0x00;
  b.put(neg);
  b.put(t::chead(30, 10, 10, 1, 0, 2));  // a count above 2000
  b.put(t::record_chunk(22, {"last"}));
  b.truncate(static_cast<int64_t>(b.bytes().size()) - 3);
  seeds.push_back(b.bytes());
  DtfBuilder c(5);
  c.put_at(179, {0x1F, 0x03});  // every variation of the scan target
  for (int i = 0; i < 12; ++i) c.put(t::record_chunk(100 + i, {"r" + std::to_string(i), "v"}, i));
  seeds.push_back(c.bytes());
  // Whole databases: the walk passes the design, catalogue, programming and access chunks, which
  // a mutation can turn into records (and the whole-run target reaches every step from them).
  for (int dfver : {4, 5}) seeds.push_back(t::complete_database(dfver, true, ""));
  seeds.push_back(t::complete_database(5, false, "secret"));
  return seeds;
}

std::vector<Bytes> design_seeds() {
  std::vector<Bytes> seeds;
  DtfBuilder a;
  a.put(t::design_chunk(t::design_body("NAME: \x01\x01\xFF\x01<Ab> CITY:xy\xFF\x01"
                                       "end")),
        48);
  seeds.push_back(a.bytes());
  DtfBuilder b;
  b.put(t::design_chunk(t::design_body("x"), -1, "TBWQ"), 48);
  b.put(t::design_chunk(t::design_body("second\xFF\xFF\x01"
                                       "ok")),
        50);
  seeds.push_back(b.bytes());
  DtfBuilder c;
  c.put(t::design_chunk(t::bytes("no marker here"), 40000));
  seeds.push_back(c.bytes());
  return seeds;
}

Bytes programming_db(int dfver, int32_t lock) {
  DtfBuilder db(dfver);
  db.link(df::form_descriptor, 1, t::form_descriptor_chunk(lock, "secret"));
  db.link(df::field_desc, 2, t::field_desc_chunk({3, 261, 7, 3}));
  db.link(df::master_field_list, 4, t::field_name_chunk({"NAME", "TOTAL", "CITY", "DUP"}));
  Bytes text = t::bytes("A");
  for (const Bytes& part : {t::field_ref(3), t::bytes("B"), t::field_ref(261, 0),
                            Bytes{0, 'C', 0xFF, 0x41}, t::field_ref(99)}) {
    text.insert(text.end(), part.begin(), part.end());
  }
  db.link(df::formula_loc, 3, t::programming_chunk({text, {}, {0, 'x'}, t::bytes("plain")}));
  return db.bytes();
}

std::vector<Bytes> programming_seeds() {
  return {programming_db(5, 0), programming_db(5, 1), programming_db(4, 0), programming_db(6, -1)};
}

std::vector<Bytes> access_seeds() {
  std::vector<Bytes> seeds;
  for (int dfver : {4, 5}) {
    DtfBuilder db(dfver);
    db.header_i32(df::access_rights_dir, 1);
    db.put(t::access_chunk(dfver, {{"bob", "x", 1}, {"ann", "pw", 0}, {"ann", "pw", 3}}), 49);
    seeds.push_back(db.bytes());
  }
  DtfBuilder empty(5);
  empty.put(t::access_chunk(5, {}), 48);
  seeds.push_back(empty.bytes());
  DtfBuilder negative(5);
  negative.put(t::access_chunk(5, {{"ann", "pw", 1}}, 200, 40), 48);
  seeds.push_back(negative.bytes());
  return seeds;
}

std::vector<Bytes> lock_seeds() {
  std::vector<Bytes> seeds = {programming_db(5, 0), programming_db(5, 1)};
  DtfBuilder full(5);
  full.link(df::form_descriptor, 7, t::form_descriptor_chunk(-1, "ABCDEFGHIJ"));
  seeds.push_back(full.bytes());
  DtfBuilder cut(5);
  const int64_t block = cut.link(df::form_descriptor, 1, t::form_descriptor_chunk(1, "pw"));
  cut.truncate(block * 64 + 131);  // the lock flags cut short by the end of the file
  seeds.push_back(cut.bytes());
  return seeds;
}

std::vector<Bytes> whole_run_seeds() {
  std::vector<Bytes> seeds = {programming_db(5, 1), programming_db(4, 0)};
  // The answers of the target are ann / pw and the lock password secret: these reach the design,
  // the lock, the programming and the scan past the access check.
  seeds.push_back(t::complete_database(5, true, "secret"));
  seeds.push_back(t::complete_database(5, true, "other"));
  seeds.push_back(t::complete_database(4, true, ""));
  for (const Bytes& s : access_seeds()) seeds.push_back(s);
  for (const Bytes& s : scan_seeds()) seeds.push_back(s);
  seeds.push_back(design_seeds()[0]);
  return seeds;
}

// The batch front end's inputs: arguments one per line, a zero byte, standard input.
std::vector<Bytes> batch_input_seeds() {
  const std::string nul(1, '\0');
  std::vector<std::string> texts = {
      "--batch\nCUST.DTF\n-pC:\\OUT" + nul + "ann\npw\nsecret\n",
      "--batch\n--json\n--data\n-g\nCUST.DTF\n-pC:\\OUT\\" + nul + "ann\r\npw\r\n",
      "--batch\n--design\n--programming\n--utf8\n--csv\nCUST.DTF" + nul + "ann\npw\nwrong",
      "--batch\n--\nCUST.DTF\n-pOUT" + nul + "ANN\nPW\nSECRET\n",
      "--batch\n--json\nCUST.DTF" + nul + std::string(3000, 'a') + "\npw\n",
      "--batch\n--bogus\nCUST.DTF" + nul,
      "--batch\n--no-header\n--realign\n--csv\nCUST.DTF\n-pC:\\OUT" + nul +
          "\xC3\x84nn\n\xE2\x94\x82\n",
      "--batch\n--json\n--sqlite\nC:\\OUT\\X.DB\n--realign\nCUST.DTF" + nul + "ann\npw\nsecret\n",
  };
  std::vector<Bytes> seeds;
  for (const std::string& s : texts) seeds.emplace_back(s.begin(), s.end());
  return seeds;
}

// Small tables of customer rows with records shifted by every kind of damage, with and without
// a field name list.
std::vector<Bytes> realign_seeds() {
  std::vector<Bytes> seeds;
  for (const bool named : {true, false}) {
    DtfBuilder b(5);
    if (named) {
      b.link(df::master_field_list, 5, t::field_name_chunk(t::RowMaker::customer_columns()));
    }
    t::ShiftPlanter planter(b);
    t::RowMaker rows(named ? 1 : 2);
    const t::Shift kinds[] = {t::Shift::kNone, t::Shift::kOffsetUp, t::Shift::kOffsetDown,
                              t::Shift::kInserted, t::Shift::kRemoved};
    for (int i = 0; i < 40; ++i) {
      planter.plant(100 + i, rows.customer(i), i % 8 == 3 ? kinds[1 + i % 4] : kinds[0]);
    }
    seeds.push_back(b.bytes());
  }
  return seeds;
}

// Customer rows with every kind of record damage planted among them, and a bare damaged chunk
// (the target reads its input as a candidate's span too).
std::vector<Bytes> repair_seeds() {
  std::vector<Bytes> seeds;
  DtfBuilder b(5);
  b.link(df::master_field_list, 5, t::field_name_chunk(t::RowMaker::customer_columns()));
  t::RowMaker rows(4);
  std::mt19937 rng(4);
  for (int i = 0; i < 60; ++i) {
    Bytes chunk = t::record_chunk(100 + i, rows.customer(i));
    if (i % 4 == 3) t::wound_chunk(chunk, static_cast<t::Wound>(i / 4 % t::kWoundCount), rng);
    if (i == 5) seeds.push_back(chunk);
    b.put(chunk);
  }
  seeds.push_back(b.bytes());
  return seeds;
}

bool write_all(const std::filesystem::path& dir, const std::vector<Bytes>& seeds) {
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = (dir / ("seed" + std::to_string(i) + ".dtf")).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(seeds[i].data(), 1, seeds[i].size(), out) == seeds[i].size();
    if (std::fclose(out) != 0 || !ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = kx::testdb::check_tool_args(argc, argv, 1, "make_fuzz_seeds DIR");
      status >= 0) {
    return status;
  }
  const std::filesystem::path root = argv[1];
  const struct {
    const char* name;
    std::vector<Bytes> seeds;
  } targets[] = {
      {"scan_fuzz", scan_seeds()},
      {"design_fuzz", design_seeds()},
      {"programming_fuzz", programming_seeds()},
      {"access_fuzz", access_seeds()},
      {"lock_fuzz", lock_seeds()},
      {"chunk_index_fuzz", programming_seeds()},
      {"whole_run_fuzz", whole_run_seeds()},
      {"batch_input_fuzz", batch_input_seeds()},
      {"realign_fuzz", realign_seeds()},
      {"damage_map_fuzz", scan_seeds()},
      {"repair_fuzz", repair_seeds()},
  };
  for (const auto& target : targets) {
    if (!write_all(root / target.name, target.seeds)) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
