// Batch runs in this process: the steps asked for, their outputs, the summary, exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "driver/full_screen.h"
#include "extract/read_ahead.h"
#include "platform/break_flag.h"
#include "platform/headless_console.h"
#include "tests/batch_support.h"

namespace kx {
namespace {

using test::BatchRig;
using test::PlantedDb;

const std::string kTwo = "\"Ann\",\"Main St\"\r\n\"Cy\",\"Elm St\"\r\n";
const std::string kOne = "\"Bob\"\r\n";
const std::string kDesign = "NAME: ____\r\nCITY: ____\r\n";
const std::string kProgram = "IF Name= \"X\"\r\n";

// The files the full-screen program writes for the same database, mode 4.
std::map<std::string, std::string> full_screen_outputs(const testdb::DtfBuilder& db) {
  HeadlessBackend backend;
  backend.on_empty = [] { return 13; };
  Console con(backend);
  MemoryFiles files;
  files.add_file(test::kBatchDb, db.bytes());
  files.add_dir("C:\\OUT");
  EXPECT_EQ(kalderix(con, files, {test::kBatchDb, "-pC:\\OUT"}), 0);
  std::map<std::string, std::string> out;
  for (const std::string& name : files.list("C:\\OUT")) {
    out[name] = files.file_text(test::kBatchOut + name);
  }
  return out;
}

TEST(BatchRun, EveryStepCombinationWritesWhatTheFullScreenProgramWrites) {
  const testdb::DtfBuilder db = test::batch_db({.other_skips = false});
  const std::map<std::string, std::string> all = full_screen_outputs(db);
  // The full-screen outputs are the expected ones, so they are checked themselves first.
  ASSERT_EQ(
      all,
      (std::map<std::string, std::string>{
          {"1.STR", kOne}, {"2.STR", kTwo}, {"DESIGN.ASC", kDesign}, {"PROGRAM.ASC", kProgram}}));
  struct Case {
    std::vector<std::string> steps;
    std::set<std::string> files;
  };
  const std::set<std::string> data = {"1.STR", "2.STR"};
  const Case cases[] = {
      {{}, {"1.STR", "2.STR", "DESIGN.ASC", "PROGRAM.ASC"}},
      {{"--data", "--design", "--programming"}, {"1.STR", "2.STR", "DESIGN.ASC", "PROGRAM.ASC"}},
      {{"--data"}, data},
      {{"--design"}, {"DESIGN.ASC"}},
      {{"--programming"}, {"PROGRAM.ASC"}},
      {{"--design", "--data"}, {"1.STR", "2.STR", "DESIGN.ASC"}},
      {{"--programming", "--data"}, {"1.STR", "2.STR", "PROGRAM.ASC"}},
      {{"--design", "--programming"}, {"DESIGN.ASC", "PROGRAM.ASC"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& s : c.steps) label += s + " ";
    SCOPED_TRACE(label);
    BatchRig rig(db);
    EXPECT_EQ(rig.run(c.steps), kExitOk) << rig.err.str();
    const std::vector<std::string> names = rig.outputs();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.files);
    for (const std::string& name : names) EXPECT_EQ(rig.file(name), all.at(name)) << name;
    EXPECT_EQ(rig.summary.design.written, c.files.count("DESIGN.ASC") == 1);
    EXPECT_EQ(rig.summary.programming.written, c.files.count("PROGRAM.ASC") == 1);
    EXPECT_EQ(rig.summary.data_requested, c.files.count("2.STR") == 1);
    EXPECT_EQ(rig.summary.records(), c.files.count("2.STR") == 1 ? 3 : 0);
    // Nobody is asked anything without an access list or a lock; stdout stays empty.
    EXPECT_TRUE(rig.prompts.empty());
    EXPECT_EQ(rig.out.str(), "");
    // Batch is a front end of its own: no classic beta warning.
    EXPECT_EQ(rig.err.str().find("BETA"), std::string::npos) << rig.err.str();
  }
}

// The builder's complete database (the fuzz targets start from it): with the right answers a run
// reaches every step and writes every file; with a wrong lock password the programming is the
// one step refused.
TEST(BatchRun, CompleteDatabaseReachesEveryStep) {
  struct Case {
    int dfver;
    std::string lock;
    std::deque<std::string> answers;
    int status;
    bool program;
  };
  const Case cases[] = {
      {5, "secret", {"ann", "pw", "secret"}, 0, true},
      {5, "secret", {"ann", "pw", "guess"}, 3, false},
      {4, "", {"ann", "pw"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.dfver << ", lock '" << c.lock << "'");
    BatchRig rig;
    rig.files.add_file(test::kBatchDb, testdb::complete_database(c.dfver, true, c.lock));
    rig.answers = c.answers;
    EXPECT_EQ(rig.run({}), c.status) << rig.err.str();
    EXPECT_TRUE(rig.summary.design.written) << rig.err.str();
    EXPECT_EQ(rig.summary.programming.written, c.program) << rig.err.str();
    EXPECT_EQ(rig.summary.records(), 6) << rig.err.str();
    EXPECT_EQ(rig.summary.files.size(), 3u) << rig.err.str();
  }
}

TEST(BatchRun, SummaryCountsWhatTheDatabaseHolds) {
  BatchRig rig(test::batch_db({.implausible = 2}));
  ASSERT_EQ(rig.run({"--data"}), kExitOk) << rig.err.str();
  const Summary& s = rig.summary;
  ASSERT_EQ(s.files_by_count().size(), 2u);
  EXPECT_EQ(s.files_by_count()[0].file, "C:\\OUT\\2.STR");
  EXPECT_EQ(s.files_by_count()[0].records, 2);
  EXPECT_EQ(s.files_by_count()[1].file, "C:\\OUT\\1.STR");
  EXPECT_EQ(s.files_by_count()[1].records, 1);
  using R = SkipReason;
  const std::pair<R, int64_t> planted[] = {{R::kImplausibleHeader, 2},
                                           {R::kNoFields, 1},
                                           {R::kNegativeLength, 1},
                                           {R::kAllEmpty, 1},
                                           {R::kTooLarge, 1}};
  for (const auto& [reason, n] : planted) {
    EXPECT_EQ(s.skipped[static_cast<int>(reason)], n) << skip_reason_text(reason);
  }
  EXPECT_EQ(s.skipped_total(), 6);
  EXPECT_FALSE(s.design.requested);
  const std::string text = rig.err.str();
  for (const char* line :
       {"\n  2  C:\\OUT\\2.STR\n  1  C:\\OUT\\1.STR\n", "\nCandidate blocks skipped: 6\n",
        "\n  implausible header: 2\n", "\n  too large: 1\n", "\nDESIGN.ASC: not requested\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // The lines in the files are the ones counted.
  EXPECT_EQ(rig.file("2.STR"), kTwo);
  EXPECT_EQ(rig.file("1.STR"), kOne);
}

TEST(BatchRun, JsonSummaryGoesToStandardOutputAndParses) {
  BatchRig rig(test::batch_db({.implausible = 3}));
  ASSERT_EQ(rig.run({"--json"}), kExitOk);
  // Standard error stays empty.
  EXPECT_EQ(rig.err.str(), "");
  const std::string json = rig.out.str();
  const std::string path = test::temp_file({json.begin(), json.end()});
  const std::string got = test::python(R"(
import json, sys
text = open(sys.argv[1], encoding='ascii').read()
assert text.endswith('\n') and text.count('\n') == 1
j = json.loads(text)
d = j['data']
print(j['exit_status'], j['cancelled'], j['design']['written'], j['design']['file'],
      j['programming']['written'], d['records'],
      [(f['file'], f['records']) for f in d['files']],
      sorted(d['skipped'].items()))
)",
                                       path);
  std::remove(path.c_str());
  EXPECT_EQ(got,
            "0 False True C:\\OUT\\DESIGN.ASC True 3 [('C:\\\\OUT\\\\2.STR', 2), "
            "('C:\\\\OUT\\\\1.STR', 1)] [('all_fields_empty', 1), ('implausible_header', 3), "
            "('negative_length', 1), ('no_fields', 1), ('too_large', 1), ('total', 7)]\n")
      << json;
}

TEST(BatchRun, AccessAndLockAnswersDecideTheStatus) {
  struct Case {
    std::deque<std::string> answers;
    int status;
    std::vector<std::string> prompts;
    std::set<std::string> files;
  };
  const std::set<std::string> all = {"1.STR", "2.STR", "DESIGN.ASC", "PROGRAM.ASC"};
  const Case cases[] = {
      {{"ann", "pw", "lock"}, kExitOk, {"User Id:", "Password:", "Design lock password:"}, all},
      // A wrong lock password costs PROGRAM.ASC only; the run still says it was refused.
      {{"Ann", "pw", "nope"},
       kExitRefused,
       {"User Id:", "Password:", "Design lock password:"},
       {"1.STR", "2.STR", "DESIGN.ASC"}},
      {{"ann", "wrong"}, kExitRefused, {"User Id:", "Password:"}, {}},
      // Standard input ends at once: asked once, refused, nothing written.
      {{}, kExitRefused, {"User Id:"}, {}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.answers) label += "[" + a + "]";
    SCOPED_TRACE(label);
    BatchRig rig(test::batch_db({.access = true, .lock = true, .other_skips = false}));
    rig.answers = c.answers;
    EXPECT_EQ(rig.run({}), c.status) << rig.err.str();
    EXPECT_EQ(rig.prompts, c.prompts);
    const std::vector<std::string> names = rig.outputs();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.files);
    EXPECT_EQ(rig.summary.exit_status, c.status);
    if (!c.files.count("PROGRAM.ASC")) {
      EXPECT_FALSE(rig.summary.programming.why.empty());
      EXPECT_NE(rig.err.str().find("PROGRAM.ASC: not written ("), std::string::npos)
          << rig.err.str();
    }
  }
}

TEST(BatchRun, OutputFailuresEndWithStatus1AndNeverOvercount) {
  {
    // Found before the first step, with the reason.
    SCOPED_TRACE("unwritable output directory");
    BatchRig rig(test::batch_db());
    rig.files.set_unwritable("C:\\OUT");
    EXPECT_EQ(rig.run({}), kExitOutputFailed);
    EXPECT_TRUE(rig.outputs().empty());
    EXPECT_EQ(rig.summary.design.why, "not run");
    EXPECT_EQ(rig.summary.programming.why, "not run");
    EXPECT_EQ(rig.summary.records(), 0);
    EXPECT_EQ(rig.summary.failure, "C:\\OUT: Permission denied");
    EXPECT_EQ(rig.err.str(), "kalderix: C:\\OUT: Permission denied\n");
  }
  {
    SCOPED_TRACE("2.STR full after its first line");
    BatchRig rig(test::batch_db());
    rig.files.set_file_limit("C:\\OUT\\2.STR", 20);
    EXPECT_EQ(rig.run({"--data"}), kExitOutputFailed);
    EXPECT_EQ(rig.summary.failure, "C:\\OUT\\2.STR: could not be written");
    // What the summary counts for 2.STR is what the file holds.
    const std::string two = rig.file("2.STR");
    const int64_t lines = std::count(two.begin(), two.end(), '\n');
    for (const OutputCount& f : rig.summary.files) {
      if (f.file == "C:\\OUT\\2.STR") {
        EXPECT_EQ(f.records, lines);
      }
    }
    const std::string one = rig.file("1.STR");
    EXPECT_EQ(rig.summary.records(), lines + std::count(one.begin(), one.end(), '\n'));
    EXPECT_NE(rig.err.str().find("\nStopped: C:\\OUT\\2.STR: could not be written\n"),
              std::string::npos)
        << rig.err.str();
  }
}

TEST(BatchRun, MissingDatabaseIsStatus2WithASummary) {
  BatchRig rig;
  EXPECT_EQ(rig.run({"--json"}), kExitUsage);
  // The system's reason, as the file services give it.
  EXPECT_NE(rig.out.str().find(": No such file or directory\""), std::string::npos)
      << rig.out.str();
  EXPECT_TRUE(rig.outputs().empty());
}

// Input that asks for Ctrl-C when the walk loads the piece of the file after the first.
class BreakingFiles : public MemoryFiles {
 public:
  explicit BreakingFiles(int64_t at) : at_(at) {}
  std::unique_ptr<InputFile> open_read(std::string_view path) override {
    struct Breaking : InputFile {
      std::unique_ptr<InputFile> in;
      int64_t at;
      int64_t size() const override { return in->size(); }
      bool changed_since_open() const override { return in->changed_since_open(); }
      size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
        if (pos >= at) request_break();
        return in->read_at(pos, buf, n);
      }
    };
    auto in = MemoryFiles::open_read(path);
    if (!in) return nullptr;
    auto b = std::make_unique<Breaking>();
    b->in = std::move(in);
    b->at = at_;
    return b;
  }

 private:
  int64_t at_;
};

TEST(BatchRun, CtrlCStopsAtTheNextBlockWithTheGatheredLinesWritten) {
  testdb::DtfBuilder db;
  const int planted = 40000;  // one block each, about 2.4 MiB
  for (int i = 0; i < planted; ++i) db.put(testdb::record_chunk(100 + i, {"r", "x"}));
  const int64_t second_piece = 3584 + static_cast<int64_t>(ReadAhead::kDefaultPiece);
  BreakingFiles files(second_piece);
  files.add_file(test::kBatchDb, db.bytes());
  files.add_dir("C:\\OUT");
  std::ostringstream err, out, usage;
  const Options o = parse_options({"--batch", "--data", test::kBatchDb, "-pC:\\OUT"}, usage);
  BatchIo io{files, err, out, nullptr, nullptr, nullptr};
  Summary s;
  clear_break();
  EXPECT_EQ(batch_run(o, io, &s), kExitCancelled);
  EXPECT_FALSE(break_requested());
  EXPECT_TRUE(s.cancelled);
  // Every record of the first piece, no record of the second.
  const int64_t first_piece = static_cast<int64_t>(ReadAhead::kDefaultPiece) / 64;
  const std::string lines = files.file_text("C:\\OUT\\2.STR");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), first_piece);
  EXPECT_EQ(s.records(), first_piece);
  EXPECT_EQ(lines.size(), static_cast<size_t>(first_piece) * 9);  // "r","x" CR LF
  EXPECT_EQ(s.blocks_examined, first_piece);
  EXPECT_NE(err.str().find(": CANCELLED with Ctrl-C\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("\nCandidate blocks skipped: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace kx
