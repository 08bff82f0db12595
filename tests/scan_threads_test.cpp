// The scan with its decoding and writing on threads of their own gives what the scan on one
// thread gives: the same files, counts, events and screen, whatever the outputs and wherever the
// pieces are cut, and after a full disk whole lines with the counts right. The decoding threads
// take pieces in turn, hand them over in file order and read no further ahead than their slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "extract/damage_listener.h"
#include "extract/piece_decoders.h"
#include "extract/scan.h"
#include "extract/sink_set.h"
#include "extract/stored_run.h"
#include "extract/waiting_records.h"
#include "tests/looked_ahead_file.h"
#include "tests/run_rig.h"
#include "tools/dtf_shifts.h"

namespace kx::test {
namespace {

// Every event of the scan as one line of text, in order.
class EventLog : public Reporter {
 public:
  std::vector<std::string> lines;
  void scan_progress(const ScanProgress& e) override {
    lines.push_back("progress " + std::to_string(e.pos) + " " + std::to_string(e.percent) + " " +
                    std::to_string(e.bar_cells) + (e.figure_changed ? " figure" : "") +
                    (e.bar_changed ? " bar" : ""));
  }
  void record_placed(const RecordPlaced& e) override {
    lines.push_back("placed " + std::to_string(e.offset) + " " + std::to_string(e.length) + " " +
                    std::to_string(e.stored_fields) + " " + std::to_string(e.shape) + " " +
                    std::to_string(static_cast<int>(e.how)));
  }
  void table_shape_decided(int fields) override {
    lines.push_back("shape " + std::to_string(fields));
  }
  void record_written(const RecordWritten& e) override {
    lines.push_back("record " + std::to_string(e.offset) + " " + std::to_string(e.count) + " " +
                    std::string(e.file) + (e.file_changed ? " changed" : ""));
  }
  void candidate_skipped(const CandidateSkipped& e) override {
    lines.push_back("skipped " + std::to_string(e.offset) + " " +
                    std::to_string(static_cast<int>(e.reason)));
  }
  void output_failed(const OutputFailed& e) override {
    lines.push_back("failed " + std::string(e.path) + " " + std::to_string(e.count));
  }
  void step_ended(Step, StepOutcome o) override {
    lines.push_back("ended " + std::to_string(static_cast<int>(o)));
  }
};

// Some 3.5 MiB of records over several read pieces: eight fields, every seventh of three, every
// 53rd with a negative length, every 101st with a broken header, some long enough to straddle a
// piece's end, in generations 1 to 3, which change every `same_generation` records.
testdb::Bytes mixed_database(int records = 24000, int same_generation = 1) {
  testdb::DtfBuilder db;
  for (int i = 0; i < records; ++i) {
    std::vector<std::string> f = {std::to_string(i),
                                  "NAME" + std::to_string(i % 91),
                                  "ST",
                                  std::string(static_cast<size_t>(i % 13 == 0 ? 300 : 9), 'x'),
                                  "a\"b",
                                  "c\x01"
                                  "d",
                                  "E",
                                  "F"};
    if (i % 7 == 0) f.resize(3);
    testdb::Bytes c =
        testdb::record_chunk(100 + i, f, static_cast<int8_t>(1 + i / same_generation % 3));
    if (i % 53 == 0) c[14 + 2] = 0;
    if (i % 101 == 0) c[10] = 0x31;
    db.put(c);
  }
  return db.bytes();
}

struct Outcome {
  Scan::State state;
  RecordStats stats;
  int32_t records = 0;
  int64_t lost = 0;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> screen;
  int64_t lines_on_disk = 0;
  int decoding_threads = 0;
  double empty_ahead = 0;  // the time of the threads looking for empty runs
};

// A walk on threads gives what the walk on one thread gives: its state, every count, the files,
// the events and the screen.
void expect_same_walk(const Outcome& many, const Outcome& one) {
  EXPECT_EQ(many.state, one.state);
  EXPECT_EQ(many.records, one.records);
  EXPECT_TRUE(many.stats == one.stats) << "the counts differ";
  EXPECT_EQ(many.files, one.files);
  EXPECT_EQ(many.events, one.events);
  EXPECT_EQ(many.screen, one.screen);
}

// The record files' options of a run.
struct Outputs {
  const char* name;
  bool utf8 = false, csv = false, realign = false, repair = false, offsets = false;
  int16_t gen_dump = 0;
  bool sqlite = false;  // a database in memory beside the record files
};

// The scan of `db` in the rig, whose run has its reporter; the events and the screen are the
// caller's to take.
Outcome scan_in(RunRig& rig, const testdb::Bytes& db, int threads, int64_t disk_limit,
                int16_t gen_dump, const Outputs* outputs, size_t piece) {
  rig.run.out.threads = threads;
  rig.run.gen_dump = gen_dump;
  if (outputs != nullptr) {
    rig.run.out.utf8 = outputs->utf8;
    rig.run.out.csv = outputs->csv;
    rig.run.out.realign = outputs->realign;
    rig.run.out.repair = outputs->repair;
    rig.run.out.offsets = outputs->offsets;
    rig.run.gen_dump = outputs->gen_dump;
    if (outputs->sqlite) rig.run.out.sqlite = "RECORDS.DB";
  }
  if (!rig.open(db)) return {};
  // With several threads the walk's own loads wait for the threads looking ahead of it.
  rig.run.in_file = std::make_unique<LookedAheadFile>(std::move(rig.run.in_file),
                                                      static_cast<int64_t>(piece), threads > 1);
  if (disk_limit >= 0) rig.files.set_total_limit(rig.files.total_bytes() + disk_limit);
  SinkSet sinks(rig.run, "");
  if (!sinks.open(nullptr)) return {};
  Outcome o;
  {
    Scan scan(rig.run, sinks, piece);
    scan.prepare();
    while (scan.step(Reporter::kProgressBlocks)) {
    }
    scan.finish();
    o.state = scan.state();
    o.stats = scan.stats();
    o.lost = scan.outputs().lost_lines();
    o.decoding_threads = scan.stage_times().decoding_threads;
    o.empty_ahead = scan.stage_times().empty_ahead;
  }
  o.records = rig.run.num_data_recs;
  for (const std::string& name : rig.files.list(kRigOutDir)) {
    const std::string text = rig.out(name);
    o.lines_on_disk += std::count(text.begin(), text.end(), '\n');
    o.files.emplace_back(name, text);
  }
  return o;
}

Outcome scan_with(const testdb::Bytes& db, int threads, int64_t disk_limit = -1,
                  int16_t gen_dump = 0, const Outputs* outputs = nullptr,
                  size_t piece = ReadAhead::kDefaultPiece) {
  RunRig rig(EnterAfter{""});  // the failure box waits for a key
  EventLog log;
  ReporterFanOut both({&rig.reporter, &log});
  rig.run.reporter = &both;
  Outcome o = scan_in(rig, db, threads, disk_limit, gen_dump, outputs, piece);
  o.events = std::move(log.lines);
  for (int r = 1; r <= kRows; ++r) o.screen.push_back(rig.con.row_text(r));
  return o;
}

TEST(ScanThreads, EveryThreadCountGivesTheSameFilesCountsEventsAndScreen) {
  const testdb::Bytes db = mixed_database();
  for (const int16_t gen_dump : {0, 1}) {
    SCOPED_TRACE(gen_dump ? "by generation" : "by field count");
    const Outcome one = scan_with(db, 1, -1, gen_dump);
    ASSERT_EQ(one.state, Scan::State::kEnded);
    ASSERT_GT(one.records, 20000);
    ASSERT_GT(one.stats.negative_length, 0);
    for (const int threads : {2, 4}) {
      SCOPED_TRACE(threads);
      const Outcome many = scan_with(db, threads, -1, gen_dump);
      expect_same_walk(many, one);
    }
  }
}

// `db` with `bytes` bytes of empty blocks put in before its first data block, every 997th of
// them saying data record under a header that is no record's.
testdb::Bytes with_empty_blocks_before(const testdb::Bytes& db, size_t bytes) {
  testdb::Bytes out(db.size() + bytes, 0);
  std::copy_n(db.begin(), kFirstDataBlock, out.begin());
  for (size_t b = 0; b < bytes / kBlockSize; b += 997) {
    out[kFirstDataBlock + b * kBlockSize + 10] = kDataRecord;
  }
  std::copy(db.begin() + kFirstDataBlock, db.end(), out.begin() + kFirstDataBlock + bytes);
  return out;
}

// With several threads the walk reads the file itself up to the first candidate and starts the
// decoding threads there, in the middle of a piece as well as at its start; after a long run of
// pieces without a candidate it goes on by itself again, and starts them again at the next one.
// Before the decoding threads and between them, threads look for the runs of empty blocks ahead
// of the walk. Nothing of what one thread gives changes, and a file with no candidate starts no
// decoding thread at all.
TEST(ScanThreads, TheDecodingThreadsTakeOverAtACandidateAndLeaveAfterALongEmptyRun) {
  const testdb::Bytes records = mixed_database(3000);
  const testdb::Bytes data(records.begin() + kFirstDataBlock, records.end());
  testdb::Bytes records_then_empty = records;
  records_then_empty.resize(records.size() + (16 << 20), 0);
  testdb::Bytes records_empty_records = records_then_empty;
  records_empty_records.insert(records_empty_records.end(), data.begin(), data.end());
  const testdb::Bytes header_only(records.begin(), records.begin() + kFirstDataBlock);
  const struct Case {
    const char* name;
    testdb::Bytes db;
    bool decoded_ahead;
  } cases[] = {
      {"empty blocks only", with_empty_blocks_before(header_only, 3 << 20), false},
      {"empty blocks, then records", with_empty_blocks_before(records, (3 << 20) + 640), true},
      {"records, then empty blocks", records_then_empty, true},
      {"records, empty blocks, records", records_empty_records, true},
  };
  for (const Case& c : cases) {
    const Outcome one = scan_with(c.db, 1);
    ASSERT_EQ(one.state, Scan::State::kEnded) << c.name;
    EXPECT_EQ(one.records > 0, c.decoded_ahead) << c.name;
    for (const size_t piece : {size_t{4096}, ReadAhead::kDefaultPiece}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      const Outcome many = scan_with(c.db, 4, -1, 0, nullptr, piece);
      EXPECT_EQ(many.decoding_threads > 0, c.decoded_ahead);
      EXPECT_GT(many.empty_ahead, 0);
      expect_same_walk(many, one);
    }
  }
}

// A listener that hears the records placed in runs: each record one line, as record_placed
// gives it or as its run does, among the progress, skip and failure events; and how many runs
// came.
class RunsLog : public Reporter {
 public:
  std::vector<std::string> lines;
  int runs = 0;

  RecordEvents record_events() const override { return RecordEvents::kRuns; }
  void record_placed(const RecordPlaced& e) override {
    placed(e.offset, e.length, e.stored_fields, e.shape, e.file, e.file_id);
  }
  void records_placed(const RecordsPlaced& e) override {
    ++runs;
    for (const PieceEvent& r : e.records) {
      placed(r.pos, r.length(), e.fields, e.fields, e.file, e.file_id);
    }
  }
  void scan_progress(const ScanProgress& e) override {
    lines.push_back("progress " + std::to_string(e.pos));
  }
  void candidate_skipped(const CandidateSkipped& e) override {
    lines.push_back("skipped " + std::to_string(e.offset));
  }
  void table_shape_decided(int fields) override {
    lines.push_back("shape " + std::to_string(fields));
  }
  void output_failed(const OutputFailed& e) override {
    lines.push_back("failed " + std::string(e.path) + " " + std::to_string(e.count));
  }

 private:
  void placed(int64_t offset, int64_t length, int fields, int shape, std::string_view file,
              int id) {
    lines.push_back("placed " + std::to_string(offset) + " " + std::to_string(length) + " " +
                    std::to_string(fields) + " " + std::to_string(shape) + " " + std::string(file) +
                    " " + std::to_string(id));
  }
};

// A listener that hears every record: beside it no run is placed.
class EveryRecord : public Reporter {};

// What the listeners of a batch run keep, from a scan on three threads heard by a RunsLog (its
// lines as the outcome's events) and the damage listener with its map; with `each` an
// EveryRecord as well.
struct Heard {
  Outcome o;
  int runs = 0;
  std::vector<std::string> spans, regions;
  std::vector<std::array<int64_t, kMapKindCount>> cells;
};

Heard scan_heard(const testdb::Bytes& db, bool each, const Outputs& out,
                 size_t piece = ReadAhead::kDefaultPiece, int64_t disk_limit = -1,
                 bool unwritable = false) {
  RunRig rig(EnterAfter{""});
  RunsLog log;
  DamageListener damage(rig.run, true);
  EveryRecord every;
  ReporterFanOut listeners({&log, &damage});
  if (each) listeners.add(every);
  rig.run.reporter = &listeners;
  if (unwritable) rig.files.set_unwritable("C:\\OUT");
  Heard h;
  h.o = scan_in(rig, db, 3, disk_limit, 0, &out, piece);
  h.o.events = std::move(log.lines);
  h.runs = log.runs;
  for (const FileSpan& f : damage.provenance().files()) {
    h.spans.push_back(f.file + " " + std::to_string(f.first_offset) + " " +
                      std::to_string(f.last_offset) + " " + std::to_string(f.records));
  }
  for (const DamagedRegion& r : damage.provenance().regions()) {
    h.regions.push_back(std::to_string(r.first) + " " + std::to_string(r.end) + " " +
                        std::to_string(r.candidates()));
  }
  const DamageMap* map = damage.map();
  for (int64_t c = 0; map != nullptr && c < map->cell_count(); ++c) {
    h.cells.push_back(map->cell_counts(c));
  }
  return h;
}

// Where no listener hears each record, the records as stored go to the record files in runs:
// the files, the counts, the events, the provenance and the map are what the records one by one
// give, wherever the pieces are cut and for every kind of record file that takes runs; an output
// that cannot be opened ends the walk at the same record.
TEST(ScanThreads, RunsOfRecordsGiveWhatTheRecordsOneByOneGive) {
  const testdb::Bytes db = mixed_database(2500, 2);
  const Outputs outputs[] = {
      {.name = "classic"},
      {.name = "utf8", .utf8 = true},
      {.name = "by generation", .gen_dump = 1},
  };
  for (const Outputs& out : outputs) {
    for (const size_t piece : {size_t{7 * 64}, size_t{4096}, ReadAhead::kDefaultPiece}) {
      for (const bool unwritable : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << out.name << ", pieces of " << piece << (unwritable ? ", unwritable" : ""));
        const Heard each = scan_heard(db, true, out, piece, -1, unwritable);
        const Heard runs = scan_heard(db, false, out, piece, -1, unwritable);
        ASSERT_EQ(each.o.state, unwritable ? Scan::State::kFailed : Scan::State::kEnded);
        EXPECT_EQ(each.runs, 0);
        EXPECT_GT(runs.runs, 0);
        if (!unwritable) {
          EXPECT_LT(runs.runs, each.o.records);  // some hold several records
        }
        EXPECT_EQ(runs.o.state, each.o.state);
        EXPECT_EQ(runs.o.records, each.o.records);
        EXPECT_EQ(runs.o.stats.blocks, each.o.stats.blocks);
        EXPECT_EQ(runs.o.stats.implausible, each.o.stats.implausible);
        EXPECT_EQ(runs.o.stats.candidates, each.o.stats.candidates);
        EXPECT_EQ(runs.o.stats.written, each.o.stats.written);
        EXPECT_EQ(runs.o.files, each.o.files);
        EXPECT_EQ(runs.o.events, each.o.events);
        EXPECT_EQ(runs.spans, each.spans);
        EXPECT_EQ(runs.regions, each.regions);
        EXPECT_EQ(runs.cells, each.cells);
      }
    }
  }
}

// A disk that fills up: with the writes on their own thread the failure is seen a little later,
// but every file still holds whole lines, a prefix of what one thread writes, and the count
// shown and reported is what reached the disk, the records placed one by one or in runs.
TEST(ScanThreads, DiskFullKeepsWholeLinesAndCountsWhatReachedTheDisk) {
  const testdb::Bytes db = mixed_database();
  const Outcome whole = scan_with(db, 1);
  for (const int64_t limit : {int64_t{0}, int64_t{70000}, int64_t{1000000}}) {
    const struct {
      const char* name;
      int threads;
      bool runs;
    } modes[] = {{"one thread", 1, false}, {"four threads", 4, false}, {"runs", 3, true}};
    for (const auto& mode : modes) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << ", " << mode.name);
      const Outcome o =
          mode.runs ? scan_heard(db, false, {.name = "classic"}, ReadAhead::kDefaultPiece, limit).o
                    : scan_with(db, mode.threads, limit);
      EXPECT_EQ(o.state, Scan::State::kFailed);
      EXPECT_EQ(o.records, o.lines_on_disk);
      EXPECT_EQ(o.stats.written, o.lines_on_disk);
      for (const auto& [name, text] : o.files) {
        const auto all = std::find_if(whole.files.begin(), whole.files.end(),
                                      [&](const auto& f) { return f.first == name; });
        ASSERT_NE(all, whole.files.end()) << name;
        EXPECT_EQ(all->second.compare(0, text.size(), text), 0) << name;
        EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << name;
      }
      ASSERT_FALSE(o.events.empty());
      const auto failed = std::find_if(o.events.begin(), o.events.end(), [](const std::string& e) {
        return e.starts_with("failed");
      });
      ASSERT_NE(failed, o.events.end());
      EXPECT_TRUE(failed->ends_with(" " + std::to_string(o.lines_on_disk))) << *failed;
    }
  }
}

// Pieces cut anywhere on the block grid, down to a few blocks (so that most records run past
// their piece's end), with every kind of record file: the replay of the pieces gives the lines,
// the events (placed, written, skipped, progress) and the screen of the walk on one thread, the
// realigned and repaired records included.
TEST(ScanThreads, PiecesOfAnySizeGiveWhatOneThreadGivesForEveryKindOfOutput) {
  const testdb::Bytes db = mixed_database(2500);
  const Outputs outputs[] = {
      {.name = "classic"},
      {.name = "utf8", .utf8 = true},
      {.name = "by generation", .gen_dump = 1},
      {.name = "csv", .csv = true},
      {.name = "csv utf8 offsets", .utf8 = true, .csv = true, .offsets = true},
      {.name = "csv realign", .csv = true, .realign = true},
      {.name = "repair", .repair = true},
      {.name = "csv realign repair", .csv = true, .realign = true, .repair = true},
  };
  for (const Outputs& out : outputs) {
    const Outcome one = scan_with(db, 1, -1, 0, &out);
    ASSERT_EQ(one.state, Scan::State::kEnded) << out.name;
    ASSERT_GT(one.records, 2000) << out.name;
    for (const size_t piece : {size_t{7 * 64}, size_t{4096}, size_t{1000 * 64}}) {
      SCOPED_TRACE(testing::Message() << out.name << ", pieces of " << piece);
      const Outcome many = scan_with(db, 3, -1, 0, &out, piece);
      expect_same_walk(many, one);
    }
  }
}

// The records that wait for the end are aligned, and their lines made, a batch at a time on
// threads of their own: over more than one batch, every kind of record file gets the lines and
// the events that one thread gives, in the same order.
TEST(ScanThreads, WaitingRecordsGiveWhatOneThreadGivesForEveryKindOfOutput) {
  const testdb::Bytes db = testdb::shifted_customers(24000).bytes();
  const Outputs outputs[] = {
      {.name = "csv realign", .csv = true, .realign = true},
      {.name = "classic realign", .realign = true, .sqlite = true},
      {.name = "utf8 realign", .utf8 = true, .realign = true, .sqlite = true},
      {.name = "csv utf8 offsets realign",
       .utf8 = true,
       .csv = true,
       .realign = true,
       .offsets = true},
      {.name = "csv realign repair", .csv = true, .realign = true, .repair = true},
  };
  const std::string realigned = " " + std::to_string(static_cast<int>(Placement::kRealigned));
  for (const Outputs& out : outputs) {
    SCOPED_TRACE(out.name);
    const Outcome one = scan_with(db, 1, -1, 0, &out);
    ASSERT_EQ(one.state, Scan::State::kEnded);
    const auto placed = std::count_if(one.events.begin(), one.events.end(), [&](const auto& e) {
      return e.starts_with("placed") && e.ends_with(realigned);
    });
    ASSERT_GT(placed, 2048);  // more than one batch
    // Some of them waited as their places, their bytes read again on the aligning threads.
    const auto longest = std::max_element(one.files.begin(), one.files.end(), [](auto& a, auto& b) {
      return a.second.size() < b.second.size();
    });
    ASSERT_NE(longest, one.files.end());
    size_t long_lines = 0;
    for (size_t from = 0, to; (to = longest->second.find("\r\n", from)) != std::string::npos;
         from = to + 2) {
      long_lines += to - from > WaitingRecords::kRereadBytes ? 1 : 0;
    }
    ASSERT_GT(long_lines, 0u);
    const Outcome many = scan_with(db, 4, -1, 0, &out);
    EXPECT_EQ(many.state, one.state);
    EXPECT_EQ(many.records, one.records);
    EXPECT_TRUE(many.files == one.files);
    EXPECT_TRUE(many.events == one.events);
  }
}

// A file whose piece loads are checked as they come: a piece is loaded at most threads + held - 1
// pieces past the first one the scan has not given back (lines for each decoding thread and for
// each piece the scan may hold), and at most threads + 1 past the pieces taken (a reading for
// each thread, the piece taken in and one ahead), however fast the threads are.
class WatchedFile final : public InputFile {
 public:
  WatchedFile(testdb::Bytes bytes, int64_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool changed_since_open() const override { return false; }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    // A piece's load: the whole piece from its start (a record's read may start there too).
    const int64_t from = pos - kFirstDataBlock;
    const bool load = static_cast<int64_t>(n) == std::min(piece_, size() - pos);
    if (from >= 0 && from % piece_ == 0 && load) {
      std::lock_guard<std::mutex> lock(mutex_);
      most_ahead = std::max(most_ahead, from / piece_ - given_back.load());
      most_past_taken = std::max(most_past_taken, from / piece_ - taken.load());
    }
    if (pos < 0 || pos >= size()) return 0;
    n = std::min(n, bytes_.size() - static_cast<size_t>(pos));
    std::copy_n(bytes_.begin() + pos, n, buf);
    return n;
  }

  std::atomic<int64_t> given_back{0};  // give_back() calls made, counted before each
  std::atomic<int64_t> taken{0};       // pieces next() returned, counted after each
  int64_t most_ahead = 0;              // the largest lead of a piece loaded over those given back
  int64_t most_past_taken = 0;         // and over those taken

 private:
  testdb::Bytes bytes_;
  int64_t piece_;
  std::mutex mutex_;
};

// Decoding threads, the pieces the scan may hold, and whether it gives each back once it took the
// next (its writes done at once) or only when it holds as many as it may (slow writes). Without a
// thread each piece is decoded when it is taken.
struct Holding {
  int threads, held;
  bool at_once;
};
class PieceDecodersOnThreads : public testing::TestWithParam<Holding> {};
INSTANTIATE_TEST_SUITE_P(ThreadsAndHeld, PieceDecodersOnThreads,
                         testing::Values(Holding{3, 2, false}, Holding{0, 2, false},
                                         Holding{2, 5, false}, Holding{2, 5, true},
                                         Holding{0, 5, false}));

TEST_P(PieceDecodersOnThreads, HandPiecesOverInFileOrderAndReadNoFurtherAheadThanTheirSlots) {
  const testdb::Bytes db = mixed_database(3000);
  const int64_t piece = 64 * 50;
  WatchedFile file(db, piece);
  const int64_t length = file.size();
  const auto [threads, most_held, at_once] = GetParam();
  PieceDecoders decoders(file, length, kFirstDataBlock, piece, threads, PieceLines::kClassic, false,
                         most_held);
  ASSERT_EQ(decoders.running(), static_cast<size_t>(threads));
  int64_t expected = kFirstDataBlock, events = 0;
  // The scan's way: `most_held` pieces held at most, the oldest given back before one more is
  // taken.
  int held = 0;
  for (;;) {
    if (held == most_held || (at_once && held > 0)) {
      ++file.given_back;
      decoders.give_back();
      --held;
    }
    const DecodedPiece* p = decoders.next();
    if (p == nullptr) break;
    ++file.taken;
    ASSERT_EQ(p->start(), expected);
    ASSERT_EQ(p->end(), std::min(expected + piece, length));
    for (size_t i = 0; i < p->event_count(); ++i) {
      ASSERT_GE(p->event(i).pos, p->start());
      ASSERT_LT(p->event(i).pos, p->end());
      if (p->event(i).is_record()) {
        const DecodedRecord r = p->record(i);
        // The line is the record's, followed by CR LF where it lies.
        ASSERT_FALSE(r.line.empty());
        EXPECT_EQ(r.line.front(), '"');
        EXPECT_EQ(r.line.back(), '"');
        EXPECT_EQ(r.line.data()[r.line.size()], '\r');
        EXPECT_EQ(r.line.data()[r.line.size() + 1], '\n');
      }
    }
    events += static_cast<int64_t>(p->event_count());
    expected = p->end();
    ++held;
  }
  EXPECT_EQ(expected, length);
  // Every record and every candidate given up has its event; a block whose type byte was broken
  // (every 101st record) has none.
  EXPECT_EQ(events, 3000 - (3000 + 100) / 101);
  if (threads > 0) {
    // Read ahead: the pieces held and one more for each thread at most, and past the last piece
    // taken one for each thread and those decoded ahead. How far is the threads' pace: a piece
    // none has taken yet is decoded by the caller, so none need be read ahead.
    EXPECT_LE(file.most_ahead, threads + most_held - 1);
    EXPECT_LE(file.most_past_taken, threads + PieceDecoders::kDecodedAhead);
  } else {
    // No piece is read before it is taken: the scan's held pieces are the lead.
    EXPECT_EQ(file.most_ahead, most_held - 1);
    EXPECT_EQ(file.most_past_taken, 0);
  }
}

}  // namespace
}  // namespace kx::test
