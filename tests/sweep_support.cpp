// Test support: good databases from the builder, seeded damage, and a whole run on memory files.
#include "tests/sweep_support.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "dbfile/layout.h"
#include "driver/full_screen.h"
#include "platform/console.h"

namespace kx::test {

namespace t = testdb;

// Builds an undamaged database with a form, field descriptions, names, a formula and the given
// number of records. Most records have 8 fields. Those with i % 7 == 3 lose the last one and those
// with i % 11 == 5 gain one, so i = 3 has 7 and i = 5 has 9. At i = 38 both apply, giving 8 again
// with EXTRA at the end. The quote and the tab in the values give the export characters that need
// care.
Bytes good_database(int dfver, int records, bool access, const std::string& lock_pw) {
  t::DtfBuilder db(dfver);
  db.put(
      t::design_chunk(t::design_body("  NAME: \x01\x01\x01\xFF\x01  CITY: \x01\x01\xFF\x01<Ab>")),
      48);
  if (access) {
    db.header_i32(df::access_rights_dir, 1);
    db.put(t::access_chunk(dfver, {{"bob", "x", 1}, {"ann", "pw", 1}}), 50);
  }
  // An empty password sets the first argument to 0, and any other sets it to 1 and is stored with
  // it.
  db.link(df::form_descriptor, 1, t::form_descriptor_chunk(lock_pw.empty() ? 0 : 1, lock_pw));
  db.link(df::field_desc, 2, t::field_desc_chunk({3, 261, 7}));
  db.link(df::master_field_list, 4, t::field_name_chunk({"NAME", "TOTAL", "CITY"}));
  // The formula refers to fields 3 and 261, which are both in the field description list above.
  // Changing one list without the other would leave a reference to an undescribed field.
  Bytes text = t::bytes("A");
  for (const Bytes& part : {t::field_ref(3), t::bytes("+"), t::field_ref(261, 0)}) {
    text.insert(text.end(), part.begin(), part.end());
  }
  db.link(df::formula_loc, 3, t::programming_chunk({text, {}, t::bytes("x\ny")}));
  for (int i = 0; i < records; ++i) {
    std::vector<std::string> fields = {std::to_string(i + 1), "1991.01.01", "LAST\"Q", "FIRST",
                                       "1 MAIN ST",           "TOWN\t",     "ST",      "12345"};
    if (i % 7 == 3) fields.pop_back();
    if (i % 11 == 5) fields.push_back("EXTRA");
    db.put(t::record_chunk(100 + i, fields, static_cast<int8_t>(i % 3)));
  }
  return db.bytes();
}

// Record i has 1 + i % 200 fields, so 200 or more records spread over 200 output files. The
// expected content is appended to `lines`, which should therefore start empty. For i = 2 the entry
// "3.STR" gains "2","ab","ab" and a line end.
Bytes slow_scan_database(int count, std::map<std::string, std::string>* lines) {
  t::DtfBuilder db(5);
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> f(static_cast<size_t>(1 + i % 200), "ab");
    f[0] = std::to_string(i);
    db.put(t::record_chunk(100 + i, f));
    if (lines == nullptr) continue;
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? ",\"" : "\"") + f[k] + "\"";
    (*lines)[std::to_string(f.size()) + ".STR"] += line + "\r\n";
  }
  return db.bytes();
}

namespace {

// Writes the low byte first and drops whatever would fall past the end, as the data may have been
// truncated before. The unsigned cast makes shifting a negative value well defined: -2000 is
// stored as 30 F8 FF FF.
void put_i32(Bytes& b, size_t at, int32_t v) {
  for (int k = 0; k < 4 && at + k < b.size(); ++k) {
    b[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
  }
}

void put_u16(Bytes& b, size_t at, uint16_t v) {
  if (at < b.size()) b[at] = static_cast<uint8_t>(v);
  if (at + 1 < b.size()) b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The start of a random item list chunk (record, name list, programming) in `b`, if any.
std::optional<size_t> some_item_list(const Bytes& b, std::mt19937& rng) {
  std::vector<size_t> found;
  // The bound keeps the type byte at 10 and the two count bytes at 12 inside the data. Each
  // 64-byte step is tested, so a block in the middle of a chunk counts too if its byte 10 happens
  // to match.
  for (size_t pos = 3072; pos + 14 <= b.size(); pos += 64) {
    const int8_t type = static_cast<int8_t>(b[pos + 10]);
    if (type == kDataRecord || type == kProgramming || type == kFieldNameList) found.push_back(pos);
  }
  // Without this the modulo below would divide by zero.
  if (found.empty()) return std::nullopt;
  return found[rng() % found.size()];
}

size_t some_block(const Bytes& b, std::mt19937& rng) {
  // A short last block is not counted: 200 bytes give the offsets 0, 64 and 128. Data shorter than
  // one block gives 0, so callers must clip the 64 bytes to the real size.
  const size_t blocks = std::max<size_t>(b.size() / 64, 1);
  return (rng() % blocks) * 64;
}

// Applies one of eight kinds of damage in place and returns a description for the failure message.
// All choices come from `rng`, so adding or removing a draw changes the damage that later draws
// produce for a given seed.
std::string damage_once(Bytes& b, std::mt19937& rng) {
  auto pick = [&](std::initializer_list<int64_t> values) {
    return *(values.begin() + rng() % values.size());
  };
  switch (rng() % 8) {
    case 0: {
      const int n = 1 + static_cast<int>(rng() % 40);
      // The XOR value runs from 1 to 255, never 0, so each step really changes its byte.
      for (int i = 0; i < n && !b.empty(); ++i) b[rng() % b.size()] ^= 1 + rng() % 255;
      return "flipped " + std::to_string(n) + " bytes";
    }
    case 1: {
      const size_t at = some_block(b, rng);
      std::fill(b.begin() + at, b.begin() + std::min(b.size(), at + 64), 0);
      return "zeroed block at " + std::to_string(at);
    }
    case 2: {
      const size_t at = some_block(b, rng);
      for (size_t k = at; k < std::min(b.size(), at + 64); ++k) b[k] = static_cast<uint8_t>(rng());
      return "garbled block at " + std::to_string(at);
    }
    case 3: {
      // Setting the lowest bit makes the length odd, so the cut never falls on a block boundary:
      // 128 becomes 129. The min below keeps resize from growing the data.
      const size_t len = b.empty() ? 0 : (rng() % b.size()) | 1;
      b.resize(std::min(len, b.size()));
      return "truncated to " + std::to_string(b.size());
    }
    case 4: {
      const auto at = some_item_list(b, rng);
      if (!at) return "no item list to shift";
      const int delta = (rng() % 2 == 0 ? 1 : -1) * static_cast<int>(1 + rng() % 5);
      const unsigned n = item_count(u16le(b, *at + 12));
      // Either the item count at 12 or one entry of the table from 14 on is moved. With no items
      // only the count can be chosen, which also avoids a modulo by zero. The sum wraps at 16
      // bits, so 0 minus 1 becomes 65535.
      const size_t field = (rng() % 2 == 0 || n == 0) ? *at + 12 : *at + 14 + 2 * (rng() % n);
      put_u16(b, field, static_cast<uint16_t>(u16le(b, field) + delta));
      return "shifted the offset table at " + std::to_string(field) + " by " +
             std::to_string(delta);
    }
    case 5: {
      const size_t fields[] = {df::form_descriptor,   df::field_desc,        df::formula_loc,
                               df::access_rights_dir, df::master_field_list, df::cit_loc};
      const size_t field = fields[rng() % 6];
      const int64_t value = pick({0, -1, 1, INT_MAX, INT_MIN, 0x01000000, 8388607, 4194304,
                                  static_cast<int64_t>(b.size() / 512), 2000, -2000});
      put_i32(b, field, static_cast<int32_t>(value));
      return "header field " + std::to_string(field) + " set to " + std::to_string(value);
    }
    case 6: {
      const auto at = some_item_list(b, rng);
      if (!at) return "no chunk to resize";
      const size_t field = *at + (rng() % 2 == 0 ? 4 : 6);
      const int64_t value = pick({0, 1, 63000, 63001, 63999, 64000, 0xFFFF});
      put_u16(b, field, static_cast<uint16_t>(value));
      return "chunk size at " + std::to_string(field) + " set to " + std::to_string(value);
    }
    default: {
      const uint8_t version = static_cast<uint8_t>(pick({0, 3, 4, 5, 6, 0x80, 0xFF}));
      // An earlier truncation may have removed this byte, so the size is checked first.
      if (b.size() > df::dfver) b[df::dfver] = version;
      return "dfver set to " + std::to_string(version);
    }
  }
}

}  // namespace

// Works on a copy, so one base can serve many rounds. About one time in three a second damage is
// applied on top of the first, and `what` joins both descriptions with a semicolon.
Bytes damage(const Bytes& base, std::mt19937& rng, std::string& what) {
  Bytes b = base;
  what = damage_once(b, rng);
  if (rng() % 3 == 0) what += "; " + damage_once(b, rng);
  return b;
}

ProgramRun run_program(FileServices& files, const std::string& db_path, const std::string& out_dir,
                       int mode, const std::string& keys, int key_limit,
                       const std::vector<std::string>& extra_args) {
  // The warning box, then the menu and the dialog (the field emptied, the path typed, the
  // destination accepted), or the database named on the command line for "Extract All".
  std::string script = "\r";
  std::vector<std::string> args;
  if (mode == 4) {
    args.push_back(db_path);
  } else {
    // Modes 1 to 3 pick the menu key D, F or P. The question mark only fills index 0.
    script += "?DFP"[mode];
    script += std::string(80, '\b') + db_path + "\r\r";
  }
  if (!out_dir.empty()) args.push_back("-p" + out_dir);
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  script += keys;

  HeadlessBackend backend;
  backend.keys(script);
  int asked = 0;
  // Called when the script is used up. It answers with Enter up to key_limit times and then
  // throws, so a program that keeps asking for keys cannot hang the test. With a limit of 0 the
  // first request already throws.
  backend.on_empty = [&]() -> int {
    if (++asked > key_limit) throw ScriptExhausted();
    return '\r';
  };
  Console con(backend);
  ProgramRun result;
  try {
    result.status = kalderix(con, files, args);
    result.finished = true;
  } catch (const ScriptExhausted&) {
    result.finished = false;
  }
  // The console lives outside the try block, so the screen can be read after an aborted run too.
  // Rows count from 1, which puts row 1 at screen[0].
  for (int row = 1; row <= kRows; ++row) result.screen.push_back(con.row_text(row));
  return result;
}

// Rows are searched one by one, so text that wraps onto a second row is not found.
bool ProgramRun::screen_has(const std::string& text) const {
  for (const std::string& row : screen) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each call gets its own memory files, so nothing is left over from an earlier run. The outputs
// are checked even if the run did not finish.
SweepResult run_mode(const Bytes& db, int mode, const std::string& keys, int key_limit,
                     const std::vector<std::string>& extra_args) {
  SweepResult result;
  MemoryFiles files;
  files.add_dir("C:\\OUT");
  files.add_file("C:\\DB\\DB.DTF", std::vector<uint8_t>(db.begin(), db.end()));
  const ProgramRun run =
      run_program(files, "C:\\DB\\DB.DTF", "C:\\OUT\\", mode, keys, key_limit, extra_args);
  result.finished = run.finished;
  result.status = run.status;
  result.outputs = files.list("C:\\OUT");
  for (const std::string& name : result.outputs) {
    const std::vector<uint8_t> bytes = files.file_bytes("C:\\OUT\\" + name).value_or(Bytes{});
    const bool text = name.size() > 4 && name.substr(name.size() - 4) == ".ASC";
    const std::string problem = text ? text_file_problem(bytes) : record_file_problem(bytes);
    // Only the first problem is kept, with its file name in front.
    if (!problem.empty() && result.problem.empty()) result.problem = name + ": " + problem;
    // Records are counted as newline bytes, summed over all outputs that do not end in .ASC.
    if (!text) result.records += std::count(bytes.begin(), bytes.end(), '\n');
  }
  return result;
}

}  // namespace kx::test
