// The SQLite writer thread: parcels in order through a small bounded queue, statements per table.
#include "extract/sqlite_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "extract/column_names.h"
#include "extract/sqlite_sink.h"
#include "extract/summary.h"

namespace kx {
namespace {

// Rows per statement at most, before the limits on values in shape() bring it down for wide
// tables.
constexpr size_t kBatchRows = 64;
// Values per statement at most: a statement of very many values costs more to prepare than the
// batch saves.
constexpr size_t kBatchValues = 2048;

}  // namespace

// A shape of 12 fields gives "records_12". make_table() quotes the result before it goes into SQL.
std::string record_table_name(size_t fields) {
  return fields == kOtherShapes ? "records_other" : "records_" + std::to_string(fields);
}

// Takes over `insert_skipped`, which finish() finalizes, but not `vfs`, which has to outlive the
// writer. A limit of -1 makes sqlite3_limit() report the current value without changing it.
SqliteWriter::SqliteWriter(sqlite3* db, const SqliteVfs& vfs, std::string shown,
                           std::vector<std::string> field_names, sqlite3_stmt* insert_skipped,
                           bool rest_column, bool repaired_column)
    : db_(db),
      vfs_(vfs),
      shown_(std::move(shown)),
      field_names_(std::move(field_names)),
      rest_column_(rest_column),
      repaired_column_(repaired_column),
      variable_limit_(static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1))),
      compound_limit_(static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, -1))),
      insert_skipped_(insert_skipped) {}

SqliteWriter::~SqliteWriter() {
  // Drops what still waits; after an earlier finish() this finds no thread and only empty
  // containers and null statements, so it does nothing.
  finish(true);
}

// Sets the column layout that the cells of a row must follow. With 100 fields and neither extra
// column there are 104 columns, and 2048 / 104 allows 19 rows per statement; with 10 fields there
// are 14 columns, 146 would fit and kBatchRows holds it at 64, unless the library's own limits are
// lower. A very wide table still gets a batch of 1.
RecordTableShape SqliteWriter::shape(size_t fields) const {
  RecordTableShape s;
  s.fields = fields == kOtherShapes ? 0 : std::min(fields, SqliteSink::kMaxTableFields);
  s.rest = rest_column_ || fields > SqliteSink::kMaxTableFields;
  s.columns = s.fields + (s.rest ? 1 : 0) + (repaired_column_ ? 5 : 4);
  // As many rows per statement as the library's limits on bound values and on the rows of one
  // VALUES list allow, at most kBatchRows.
  s.batch = std::max<size_t>(1, std::min<size_t>({kBatchRows, kBatchValues / s.columns,
                                                  variable_limit_ / s.columns, compound_limit_}));
  return s;
}

bool SqliteWriter::start(std::string* error) {
  try {
    // Starting a thread can throw; the failure becomes a message here, and finish() copes with a
    // thread that never ran.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    *error = shown_ + ": no thread for the database: " + e.what();
    return false;
  }
  return true;
}

void SqliteWriter::send(SqliteParcel& parcel) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the caller back while kInFlight parcels wait, which bounds the memory in use. The
  // writer's thread must be running, or a full queue would never empty.
  room_.wait(lock, [this] { return waiting_.size() < kInFlight; });
  waiting_.push_back(std::move(parcel));
  if (spare_.empty()) {
    parcel = SqliteParcel();
  } else {
    // The caller gets a cleared parcel back in place of the one it gave, so that the buffers go
    // round between the two threads instead of being allocated anew.
    parcel = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  work_.notify_one();
}

void SqliteWriter::finish(bool drop) {
  // A second call finds nothing to join. Without `drop` the thread first stores all that waits;
  // with it, a parcel already being written is finished and the others are thrown away.
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      dropping_ = dropping_ || drop;
    }
    work_.notify_one();
    thread_.join();
  }
  waiting_.clear();
  spare_.clear();
  for (auto& [fields, t] : tables_) {
    // Statements have to be finalized before their connection can be closed. Finalizing a null one
    // does nothing, which covers tables that never filled a batch.
    sqlite3_finalize(t.one.stmt);
    sqlite3_finalize(t.many.stmt);
  }
  tables_.clear();
  sqlite3_finalize(insert_skipped_);
  insert_skipped_ = nullptr;
}

void SqliteWriter::run() {
  for (;;) {
    SqliteParcel p;
    bool drop = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !waiting_.empty() || ending_; });
      // Reached only with ending_ set, so the thread leaves once the queue is empty and not
      // before.
      if (waiting_.empty()) return;
      p = std::move(waiting_.front());
      waiting_.pop_front();
      drop = dropping_;
    }
    room_.notify_one();
    // After a failure parcels are still taken and emptied, since send() would otherwise wait for
    // room for ever. The lock is not held while writing, so the caller can go on queueing.
    if (!drop && !failed()) write(p);
    p.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(p));
  }
}

bool SqliteWriter::write(const SqliteParcel& p) {
  for (const SqliteParcel::Step& s : p.steps) {
    bool ok = true;
    switch (s.kind) {
      case SqliteParcel::Kind::kTable:
        ok = make_table(s.fields);
        break;
      case SqliteParcel::Kind::kSkipped:
        ok = store_skipped(p, s);
        break;
      case SqliteParcel::Kind::kRows:
        ok = store_rows(p, s);
        break;
    }
    // The steps run in the order they were queued, a table ahead of its rows; the first failure
    // leaves out the rest of the parcel.
    if (!ok) return false;
  }
  return true;
}

bool SqliteWriter::fail(const char* what) {
  // Only the first failure is kept, as later ones tend to follow from it. error_ is written before
  // failed_ is released, so a thread that sees the flag can read the text. The result is always
  // false, for use in a return.
  if (!failed()) {
    error_ = shown_ + ": " + plain_reason(db_, vfs_.last_error(), what);
    failed_.store(true, std::memory_order_release);
  }
  return false;
}

bool SqliteWriter::make_table(size_t fields) {
  Statements t;
  t.shape = shape(fields);
  // A shape cut at the table's limit (or records_other) is no shape of the name list's.
  const bool cut = fields > SqliteSink::kMaxTableFields;
  const std::vector<std::string> names =
      column_names(cut ? std::vector<std::string>() : field_names_, t.shape.fields);
  t.name = quoted_identifier(record_table_name(fields));
  std::string create = "CREATE TABLE " + t.name + " (";
  auto column = [&](const std::string& column_name, const char* type) {
    // Only the first column sees the opening bracket: each later one follows a type name, even if
    // a field's name ends in a bracket.
    if (create.back() != '(') create += ", ";
    create += quoted_identifier(column_name) + " " + type;
  };
  for (const std::string& n : names) column(cp437_text(n), "TEXT");
  if (t.shape.rest) column(std::string(kRestColumn), "TEXT");
  column(std::string(kOffsetColumn), "INTEGER");
  column(std::string(kGenerationColumn), "INTEGER");
  column(std::string(kFieldsColumn), "INTEGER");
  column(std::string(kRealignedColumn), "TEXT");
  if (repaired_column_) column(std::string(kRepairedColumn), "TEXT");
  char* message = nullptr;
  if (sqlite3_exec(db_, (create + ")").c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied before sqlite3_free() releases the library's message.
    const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(why.c_str());
  }
  // The statement for a single row is made at once, the one for a full batch only when
  // store_rows() first needs it.
  if (!prepare(t, 1, t.one)) return false;
  tables_.emplace(fields, std::move(t));
  return true;
}

bool SqliteWriter::prepare(const Statements& t, size_t rows, Statement& s) {
  std::string insert = "INSERT INTO " + t.name + " VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    insert += r == 0 ? "(" : ", (";
    for (size_t c = 0; c < t.shape.columns; ++c) insert += c == 0 ? "?" : ", ?";
    insert += ")";
  }
  if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) {
    fail(sqlite3_errmsg(db_));
    sqlite3_finalize(s.stmt);
    s.stmt = nullptr;
    return false;
  }
  // One entry per parameter, all marked as not yet bound: 2 rows of 5 columns make 10.
  s.bound.assign(rows * t.shape.columns, Bound());
  return true;
}

bool SqliteWriter::bind(Statement& s, const SqliteParcel& p, const SqliteCell* cells,
                        size_t count) {
  static constexpr char kEmpty[] = "";
  const char* const texts = reinterpret_cast<const char*>(p.texts.data());
  for (size_t c = 0; c < count; ++c) {
    const SqliteCell& cell = cells[c];
    Bound& was = s.bound[c];
    const int param = static_cast<int>(c) + 1;
    int rc = SQLITE_OK;
    if (cell.at == SqliteCell::kNumber) {
      // sqlite3_reset() keeps bindings, so a number that equals the one in the same place last
      // time need not be bound again.
      if (was.kind == Bound::Kind::kNumber && was.number == cell.number) continue;
      rc = sqlite3_bind_int64(s.stmt, param, cell.number);
      was = {Bound::Kind::kNumber, cell.number};
    } else if (cell.number == 0) {
      // The empty text comes from a constant, so that the binding stays valid for the rows
      // after this parcel.
      if (was.kind == Bound::Kind::kEmpty) continue;
      rc = sqlite3_bind_text(s.stmt, param, kEmpty, 0, SQLITE_STATIC);
      was = {Bound::Kind::kEmpty, 0};
    } else {
      // For a text, `number` is its length and `at` its place in the parcel's texts. It is not
      // copied, so it must be bound anew for every row: the pointer is no longer good once the
      // parcel is cleared.
      rc = sqlite3_bind_text(s.stmt, param, texts + cell.at, static_cast<int>(cell.number),
                             SQLITE_STATIC);
      was = {Bound::Kind::kOther, 0};
    }
    if (rc != SQLITE_OK) {
      // Forgets the earlier value, so that a later call cannot skip a parameter whose binding
      // failed.
      was = {};
      return fail(sqlite3_errmsg(db_));
    }
  }
  return true;
}

bool SqliteWriter::step(sqlite3_stmt* s) {
  // The error text is fetched before the reset. The reset follows in either case, because a
  // statement that has been stepped takes no new bindings until then.
  const bool ok = sqlite3_step(s) == SQLITE_DONE || fail(sqlite3_errmsg(db_));
  sqlite3_reset(s);
  return ok;
}

bool SqliteWriter::store_rows(const SqliteParcel& p, const SqliteParcel::Step& s) {
  const auto it = tables_.find(s.fields);
  if (it == tables_.end()) return fail("rows for a table never made");
  Statements& t = it->second;
  const size_t columns = t.shape.columns;
  const SqliteCell* cells = p.cells.data() + s.first;
  // Only a count that matches the prepared batch exactly can use the long statement. With a batch
  // of 64, a step of 64 rows is one execution and a step of 10 rows is ten.
  if (s.rows == t.shape.batch && s.rows > 1) {
    if (t.many.stmt == nullptr && !prepare(t, s.rows, t.many)) return false;
    return bind(t.many, p, cells, s.rows * columns) && step(t.many.stmt);
  }
  for (size_t r = 0; r < s.rows; ++r) {
    if (!bind(t.one, p, cells + r * columns, columns) || !step(t.one.stmt)) return false;
  }
  return true;
}

bool SqliteWriter::store_skipped(const SqliteParcel& p, const SqliteParcel::Step& s) {
  const std::string_view why = skip_reason_text(s.reason);
  sqlite3_bind_int64(insert_skipped_, 1, s.offset);
  sqlite3_bind_text(insert_skipped_, 2, why.data(), static_cast<int>(why.size()), SQLITE_STATIC);
  // A length of zero or less is stored as NULL.
  if (s.length > 0) {
    sqlite3_bind_int64(insert_skipped_, 3, s.length);
  } else {
    sqlite3_bind_null(insert_skipped_, 3);
  }
  if (s.kept) {
    // In this kind of step `first` is a byte position in the parcel's texts and `rows` a byte
    // count, not cells and rows. The bytes are bound without a copy, which holds because the
    // statement runs before the parcel is cleared.
    sqlite3_bind_blob(insert_skipped_, 4, p.texts.data() + s.first, static_cast<int>(s.rows),
                      SQLITE_STATIC);
  } else {
    sqlite3_bind_null(insert_skipped_, 4);
  }
  return step(insert_skipped_);
}

}  // namespace kx
