// Test helpers for batch runs: a generated database with every step's chunks, an in-process rig.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "driver/batch.h"
#include "driver/options.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx::test {

inline constexpr char kBatchDb[] = "C:\\DB\\CUST.DTF";
inline constexpr char kBatchOut[] = "C:\\OUT\\";

// What the full database of these tests holds, to check the outputs and the summary against.
struct PlantedDb {
  bool access = false;      // an access list with ANN / PW
  bool lock = false;        // a design lock with the password LOCK
  int implausible = 0;      // blocks with ctype 1 and a crn below 15
  bool other_skips = true;  // one record each with no fields, a negative length, all empty
                            // and a field too large
};

// A version 5 database: design "NAME: ____", a catalogue of two fields, one programming item
// that names field 1, records in 2.STR (2) and 1.STR (1), and the skips asked for.
inline testdb::DtfBuilder batch_db(const PlantedDb& p = {}) {
  namespace t = testdb;
  t::DtfBuilder b(5);
  if (p.access) {
    b.put(t::access_chunk(5, {{"BOB", "X"}, {"ANN", "PW"}}), 48);
    b.header_i32(df::access_rights_dir, 1);
  }
  b.link(df::form_descriptor, 1, t::form_descriptor_chunk(p.lock ? 1 : 0, "LOCK"));
  b.link(df::master_field_list, 5, t::field_name_chunk({"Name", "City"}));
  b.link(df::field_desc, 6, t::field_desc_chunk({1, 2}));
  t::Bytes prog = t::bytes("IF ");
  const t::Bytes ref = t::field_ref(1);
  prog.insert(prog.end(), ref.begin(), ref.end());
  const t::Bytes tail = t::bytes("= \"X\"");
  prog.insert(prog.end(), tail.begin(), tail.end());
  b.link(df::formula_loc, 7, t::programming_chunk({prog}));
  b.put(
      t::design_chunk(t::design_body("NAME: ____\xFF\x01"
                                     "CITY: ____\xFF\x01")));
  b.put(t::record_chunk(100, {"Ann", "Main St"}));
  b.put(t::record_chunk(101, {"Bob"}));
  for (int i = 0; i < p.implausible; ++i) b.put(t::record_chunk(5, {"lost", "x"}));
  if (p.other_skips) {
    b.put(t::chead(102, 3, 3, 1, 0, 3));  // offset 3: no fields
    // Field 1 ends before it starts.
    t::Bytes negative = t::item_list_chunk(1, 103, {t::bytes("AB"), t::bytes("C")});
    negative[14] = 6;  // field 1 ends at 6, before its start at 7
    negative[15] = 0;
    b.put(negative);
    b.put(t::record_chunk(104, {"", ""}));                   // all fields empty
    b.put(t::record_chunk(105, {std::string(32001, 'z')}));  // a field too large
  }
  b.put(t::record_chunk(106, {"Cy", "Elm St"}));
  return b;
}

// A batch run in this process over in-memory files, the answers to its prompts scripted.
struct BatchRig {
  MemoryFiles files;
  std::ostringstream err;
  std::ostringstream out;
  std::deque<std::string> answers;
  std::vector<std::string> prompts;
  Summary summary;
  ProgressLine* progress = nullptr;  // the progress line of the run, or none

  BatchRig() { files.add_dir("C:\\OUT"); }
  explicit BatchRig(const testdb::DtfBuilder& db) : BatchRig() {
    files.add_file(kBatchDb, db.bytes());
  }

  // Runs "--batch DB -pC:\OUT" with `extra` options; the exit status.
  int run(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--batch", kBatchDb, "-pC:\\OUT"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream usage;
    const Options o = parse_options(args, usage);
    EXPECT_EQ(o.action, Options::Action::kRun) << usage.str();
    BatchIo io{files,
               err,
               out,
               [this](const std::string& prompt) -> std::optional<std::string> {
                 prompts.push_back(prompt);
                 if (answers.empty()) return std::nullopt;
                 std::string line = answers.front();
                 answers.pop_front();
                 return line;
               },
               progress,
               nullptr};
    return batch_run(o, io, &summary);
  }
  std::string file(const std::string& name) const { return files.file_text(kBatchOut + name); }
  std::vector<std::string> outputs() const { return files.list("C:\\OUT"); }
};

// Runs python3 on `script` with the file at `path` as sys.argv[1]; returns its standard output
// (the script prints what the test compares) or "python3 failed".
inline std::string python(const std::string& script, const std::string& path) {
  char tmpl[] = "/tmp/kx_py_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  { std::ofstream(tmpl) << script; }
  const std::string cmd = "python3 " + std::string(tmpl) + " '" + path + "' 2>&1";
  std::string result;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    if (pclose(p) != 0) result = "python3 failed: " + result;
  }
  std::remove(tmpl);
  return result;
}

// Writes `bytes` to a fresh temporary file and returns its path.
inline std::string temp_file(const std::vector<uint8_t>& bytes) {
  char tmpl[] = "/tmp/kx_bytes_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(tmpl, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return tmpl;
}

}  // namespace kx::test
