// The --sqlite output: every decoded record as a row of one SQLite database, with what the run
// found beside it.
//
// Tables:
//   records           the table's shape (the run's one decision, extract/column_profile.h: the
//                     field name list's count when it has records, else the most records; with
//                     realignment the shape realigned into): one TEXT column per field, with
//                     realignment _rest (the stored bytes a realigned row keeps out of its
//                     columns, as one CSV line), then _offset, _generation, _fields (the stored
//                     field count) and _realigned (empty, or which columns the realignment
//                     guessed: extract/realign.h)
//   records_N         each other shape of N fields, the same columns; a shape of more than
//                     kMaxTableFields fields keeps the rest in a column _rest as one CSV line
//   records_other     the records of every shape that found no room in the column budget
//                     (kFieldColumnBudget field columns over all records_N): _rest holds all
//                     their fields as one CSV line, then the four columns above
//   skipped           (offset INTEGER, reason TEXT): every candidate that gave no record
//   design            (text TEXT): the form design as DESIGN.ASC holds it
//   programming       (text TEXT): the programming as PROGRAM.ASC holds it
//   salvage           (key TEXT, value TEXT): database path and size, options, counts, version
// Field columns are named by extract/column_names.h. Every value is TEXT made from the stored
// bytes by one reversible mapping: bytes 0-127 as they are, 128-255 the UTF-8 of the character
// code page 437 shows (Python: value.encode("cp437") gives the bytes back).
//
// Safety: the whole database is written in one transaction with prepared statements; names are
// always quoted identifiers and values bound parameters, so nothing from the file becomes SQL.
// The database is built under a working name beside the target and renamed onto it once it is
// complete, so an interrupted run never leaves a half database under the name asked for. Every
// page of it goes through the file services (extract/sqlite_vfs.h); the library keeps no
// journal (journal_mode OFF: the database is new and one transaction) and takes its lock once
// (locking_mode EXCLUSIVE).
//
// Threads: take() and skipped() convert on the caller's thread and hand the rows over
// in parcels to a writer thread that makes every sqlite3 call until close() (extract/
// sqlite_writer.h); close() and abandon() end that thread and finish on the caller's. The sink is
// driven from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/record_sink.h"
#include "extract/reporter.h"
#include "extract/sqlite_vfs.h"
#include "extract/sqlite_writer.h"
#include "platform/file_services.h"

struct sqlite3;

namespace kx {

class SqliteSink final : public RecordSink {
 public:
  // Field columns a table holds at most (SQLite allows 2,000 columns, four are ours).
  static constexpr size_t kMaxTableFields = 1995;
  // Field columns of all the records_N tables together. SQLite keeps every table's columns in
  // memory and each table has statements of its own, so a file of thousands of shapes would
  // cost memory and time by its shapes instead of its rows: the shapes first seen once the
  // budget is spent go to records_other. The field name list's shape and the realigner's always
  // get a table of their own.
  static constexpr size_t kFieldColumnBudget = 32 * 1024;

  struct Setup {
    std::vector<std::string> field_names;  // the field name list, empty when there is none
    bool realigned = false;                // records may come realigned: every table has _rest
    // Repaired records come (--repair): every record table ends with a `_repaired` column.
    bool repaired_column = false;
  };

  // Starts the database that will be `dos_path` (a path of the file services; the user's host
  // name for it is name_from_host of it). nullptr when it cannot be created; `error` says why,
  // after the user's name.
  // Every effect on the file (the checks, its working name, every page, the rename, the
  // removal) goes through `files`, which must outlive the sink (extract/sqlite_vfs.h).
  static std::unique_ptr<SqliteSink> create(FileServices& files, const std::string& dos_path,
                                            Setup setup, std::string* error);
  ~SqliteSink() override;
  SqliteSink(const SqliteSink&) = delete;
  SqliteSink& operator=(const SqliteSink&) = delete;

  // Always true: when the database fails (here or on the writer's thread), it takes no more
  // rows and close() says why, so that the record files are written to the end.
  bool take(const PlacedRecord& record) override;
  void skipped(const CandidateSkipped& e) override;

  // The texts and facts of the extra tables; taken until close().
  void set_design(std::string_view utf8_text) { design_ = utf8_text; }
  void set_programming(std::string_view utf8_text) { programming_ = utf8_text; }
  void add_salvage(std::string_view key, std::string_view value);

  // The table's shape, whose table becomes `records`; given before close().
  void set_table_shape(size_t fields) { table_shape_ = fields; }
  // Names the table of the table's shape, writes the extra tables, commits and puts the database
  // in place.
  // False when any of it failed (the working file is removed then).
  bool close() override;
  // Leaves without a database: the working file is removed (a run that was stopped).
  void abandon();

  // The database as the user named it (host text).
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // Rows stored per stored field count (realigned rows under the count they were stored with).
  const std::map<size_t, int64_t>& rows() const { return rows_; }
  // The field count whose table became `records`; 0 before close() or without such rows.
  size_t dominant() const { return dominant_; }

 private:
  // The rows of one table that wait to fill a statement, converted already: they go to the
  // writer together, as one step of the parcel.
  struct Table {
    size_t fields = 0;  // the field count of its records
    RecordTableShape shape;
    std::vector<uint8_t> arena;     // the converted texts of the waiting rows
    size_t used = 0;                // bytes of the arena in use
    std::vector<SqliteCell> cells;  // the waiting rows, shape.columns cells each (`at`: arena)
    int64_t rows = 0;
  };

  SqliteSink(FileServices& files, std::unique_ptr<SqliteVfs> vfs, std::string dos_path,
             std::string shown, sqlite3* db, Setup setup);
  // Rows are still taken: nothing has failed here or on the writer's thread.
  bool taking() const { return !failed_ && writer_ && !writer_->failed(); }
  bool exec(const std::string& sql);
  bool fail(std::string_view what);
  // The table of `fields` fields; `realigned`: a table of its own whatever the budget.
  Table& table(size_t fields, bool realigned);
  void insert(Table& t, const PlacedRecord& record);
  // Moves the waiting rows of `t` into the parcel (a full batch is one statement, fewer rows
  // are stored one by one).
  void store(Table& t);
  // Hands the parcel to the writer once it holds enough, or with `now` whatever it holds.
  void send(bool now);
  bool insert_texts(const char* table, std::string_view text);
  // Ends the writer's thread (`drop`: without storing what still waits) and takes over its
  // failure, if any.
  void stop_writer(bool drop);

  FileServices& files_;
  std::unique_ptr<SqliteVfs> vfs_;  // outlives the connection
  std::string dos_path_;
  std::string path_;  // the user's name for it
  sqlite3* db_ = nullptr;
  Setup setup_;
  std::unique_ptr<SqliteWriter> writer_;  // owns the connection from create() to close()
  SqliteParcel parcel_;                   // the steps not yet handed to the writer
  std::map<size_t, Table> tables_;        // by field count; kOtherShapes: records_other
  size_t budget_left_ = kFieldColumnBudget;
  size_t arenas_ = 0;  // bytes of all tables' arenas
  std::map<size_t, int64_t> rows_;
  std::vector<std::pair<std::string, std::string>> salvage_;
  std::string design_, programming_;
  std::string error_;
  size_t dominant_ = 0;
  size_t table_shape_ = 0;
  bool failed_ = false;
  bool closed_ = false;
};

// The salvage table's row that names the program, and how its value starts.
inline constexpr char kProgramVersionKey[] = "program version";
inline constexpr char kProgramVersionPrefix[] = "KALDERIX ";

// True when the file at `dos_path` is an SQLite database a salvage wrote: its salvage table
// holds the program version as close() writes it. False for any other file, a database of other
// tables included, and for one that cannot be read. Read through `files` without taking the
// file as a source, so that it may still be replaced.
bool is_salvage_database(FileServices& files, const std::string& dos_path);

// The TEXT of a stored value: bytes 0-127 as they are, 128-255 as code page 437 in UTF-8.
std::string cp437_text(std::string_view stored);

// `name` as an SQL identifier: in double quotes, every double quote doubled.
std::string quoted_identifier(std::string_view name);

}  // namespace kx
