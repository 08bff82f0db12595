// The thread that owns the --sqlite connection while the scan runs: it makes the record tables
// and stores the rows and skipped candidates the scan thread hands it, in the order handed over.
//
// Why a thread: storing a row in SQLite costs more than reading, decoding and writing it to the
// record files together. With the SQLite work on a thread of its own, a run takes about as long
// as the larger of the two instead of their sum.
//
// Ownership: from start() until finish() returns, every sqlite3 call on the connection is made by
// the writer's thread; before and after, by the caller. The scan thread fills a parcel (texts
// converted already, so the writer only binds and steps) and send()s it; at most kInFlight
// parcels wait, so memory stays the same whatever the size of the file. A failing step makes the
// writer drop every later parcel and keep the first error for error(); send() never fails, so
// the scan goes on to the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extract/reporter.h"
#include "extract/sqlite_vfs.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kx {

// The key of the table that holds the records of every shape past the column budget (see
// SqliteSink): all their fields in the one column _rest.
inline constexpr size_t kOtherShapes = SIZE_MAX;

// The name the table of records of `fields` fields is made under ("records_27"); the dominant
// one is renamed at the end. kOtherShapes: "records_other".
std::string record_table_name(size_t fields);

// The columns of the table of records of `fields` fields, and how many rows one statement
// stores.
struct RecordTableShape {
  size_t fields = 0;   // field columns (without _rest)
  bool rest = false;   // a _rest column holds the fields past the table's limit, and with
                       // realignment what a realigned row keeps out of its columns
  size_t columns = 0;  // values per row
  size_t batch = 1;    // rows per statement of a full batch
};

// One bound value of a row in a parcel: a text in the parcel's `texts`, or an integer.
struct SqliteCell {
  static constexpr size_t kNumber = SIZE_MAX;
  size_t at = kNumber;  // where the text starts in `texts`; kNumber: `number` is the value
  int64_t number = 0;   // the integer, or the text's length
};

// Work for the writer, done step by step in order.
struct SqliteParcel {
  enum class Kind : uint8_t {
    kTable,    // create the table of records of `fields` fields
    kSkipped,  // store the skipped candidate at `offset` for `reason`, its span's `length` and
               // (`rows` bytes from `first` in `texts`, when `kept`) its bytes
    kRows,     // store `rows` rows of that table, their cells from `first` on
  };
  struct Step {
    Kind kind = Kind::kRows;
    size_t fields = 0;
    int64_t offset = 0;
    SkipReason reason = SkipReason::kNoFields;
    size_t first = 0;
    size_t rows = 0;
    int64_t length = 0;
    bool kept = false;
  };
  std::vector<Step> steps;
  std::vector<SqliteCell> cells;
  std::vector<uint8_t> texts;

  // Emptied for reuse; the storage stays.
  void clear() {
    steps.clear();
    cells.clear();
    texts.clear();
  }
};

class SqliteWriter {
 public:
  // Parcels that may wait for the writer at once.
  static constexpr size_t kInFlight = 3;

  // `db` is open inside a transaction with the skipped table made, through `vfs` (which says
  // the system's reason of a failed write); `insert_skipped` stores one skipped row and is owned
  // by the writer from now on. `field_names` name the columns of a table with as many fields.
  // Error texts begin with `shown`, the name messages give the database (the user's name for it,
  // not its working name). `rest_column`: every record table has the _rest column (with
  // realignment, for the bytes a realigned row keeps there).
  // `repaired_column`: every record table ends with a `_repaired` column.
  SqliteWriter(sqlite3* db, const SqliteVfs& vfs, std::string shown,
               std::vector<std::string> field_names, sqlite3_stmt* insert_skipped,
               bool rest_column = false, bool repaired_column = false);
  ~SqliteWriter();
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  // Starts the thread. False, with the reason in `error`, when no thread could be started.
  bool start(std::string* error);
  // Hands `parcel` over, waiting while kInFlight parcels wait already; `parcel` comes back
  // empty, ready to be filled again.
  void send(SqliteParcel& parcel);
  // Waits until every parcel handed over is done (or, with `drop`, dropped), ends the thread and
  // finalizes the statements. The connection is the caller's again. Safe to call twice.
  void finish(bool drop = false);

  // True once a step failed; the scan thread may ask at any time.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The first failure, "shown: why"; read it after finish().
  const std::string& error() const { return error_; }
  // The table of `fields` fields (the same for both threads).
  RecordTableShape shape(size_t fields) const;

 private:
  // What a parameter holds since its last bind (a reset keeps the bindings): an integer, the
  // empty text, or something else. Binding a parameter costs more than storing its value, and
  // many parameters hold the same from row to row (_fields, _realigned, empty fields).
  struct Bound {
    enum class Kind : uint8_t { kOther, kNumber, kEmpty } kind = Kind::kOther;
    int64_t number = 0;
  };
  struct Statement {
    sqlite3_stmt* stmt = nullptr;
    std::vector<Bound> bound;  // one per parameter
  };
  struct Statements {
    RecordTableShape shape;
    std::string name;  // quoted
    Statement one;     // one row
    Statement many;    // shape.batch rows, prepared when the first full batch comes
  };

  void run();
  bool write(const SqliteParcel& p);
  bool make_table(size_t fields);
  // Prepares `s` to store `rows` rows of `t`; false on failure.
  bool prepare(const Statements& t, size_t rows, Statement& s);
  bool store_rows(const SqliteParcel& p, const SqliteParcel::Step& s);
  bool store_skipped(const SqliteParcel& p, const SqliteParcel::Step& s);
  // Binds `count` cells to the parameters of `s` from the first on.
  bool bind(Statement& s, const SqliteParcel& p, const SqliteCell* cells, size_t count);
  // Steps and resets `s`; false on failure.
  bool step(sqlite3_stmt* s);
  bool fail(const char* what);

  sqlite3* const db_;
  const SqliteVfs& vfs_;
  const std::string shown_;
  const std::vector<std::string> field_names_;
  const bool rest_column_;
  const bool repaired_column_;
  size_t variable_limit_ = 0, compound_limit_ = 0;
  sqlite3_stmt* insert_skipped_ = nullptr;
  std::map<size_t, Statements> tables_;  // the writer thread's alone while it runs
  std::string error_;                    // written by the writer thread before failed_
  std::atomic<bool> failed_{false};

  std::mutex mutex_;
  std::condition_variable work_;  // a parcel waits, or the end was asked for
  std::condition_variable room_;  // a parcel was taken
  std::deque<SqliteParcel> waiting_;
  std::vector<SqliteParcel> spare_;  // done parcels, given back to send()
  bool ending_ = false;
  bool dropping_ = false;
  std::thread thread_;
};

}  // namespace kx
