// The SQLite database of a run: tables made on first use, rows bound to prepared statements.
#include "extract/sqlite_sink.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "extract/column_names.h"
#include "extract/line_format.h"
#include "extract/summary.h"
#include "platform/host_files.h"

namespace kx {
namespace {

constexpr size_t kBatchRows = 64;
// Values per statement at most: a statement of very many values costs more to prepare than the
// batch saves.
constexpr size_t kBatchValues = 2048;
// Room for the converted texts of one batch; a larger row gets room of its own.
constexpr size_t kArenaBytes = 256 * 1024;

// True when no byte has its high bit set: such a text is its own UTF-8.
bool ascii_only(std::span<const uint8_t> v) {
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= v.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, v.data() + i, 8);
    high |= w;
  }
  for (; i < v.size(); ++i) high |= v[i];
  return (high & 0x8080808080808080ull) == 0;
}

std::string table_name(size_t fields) {
  return "records_" + std::to_string(fields);
}

}  // namespace

std::string cp437_text(std::string_view stored) {
  std::string out(kUtf8Growth * stored.size(), '\0');
  const size_t n = encode_cp437_as_utf8(reinterpret_cast<const uint8_t*>(stored.data()),
                                        stored.size(), reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::unique_ptr<SqliteSink> SqliteSink::create(const std::string& host_path, Setup setup,
                                               std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(host_path, ec))) {
    *error = host_path + ": a symbolic link; give the database a name of its own";
    return nullptr;
  }
  if (fs::is_directory(host_path, ec)) {
    *error = host_path + ": a directory";
    return nullptr;
  }
  const std::string work = host_path + std::string(kUnfinishedSuffix);
  fs::remove(work, ec);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      work.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *error = work + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    fs::remove(work, ec);
    return nullptr;
  }
  std::unique_ptr<SqliteSink> sink(new SqliteSink(host_path, work, db, std::move(setup)));
  // A new file written by this process alone, committed once: no journal to keep, no sync
  // before the end (close() syncs by renaming a complete file only).
  if (!sink->exec("PRAGMA page_size=65536") || !sink->exec("PRAGMA journal_mode=OFF") ||
      !sink->exec("PRAGMA synchronous=OFF") || !sink->exec("PRAGMA locking_mode=EXCLUSIVE") ||
      !sink->exec("BEGIN") || !sink->exec("CREATE TABLE skipped (offset INTEGER, reason TEXT)") ||
      sqlite3_prepare_v2(db, "INSERT INTO skipped VALUES (?1, ?2)", -1, &sink->skipped_, nullptr) !=
          SQLITE_OK) {
    *error = sink->error_.empty() ? work + ": " + sqlite3_errmsg(db) : sink->error_;
    sink->abandon();
    return nullptr;
  }
  return sink;
}

SqliteSink::SqliteSink(std::string path, std::string work_path, sqlite3* db, Setup setup)
    : path_(std::move(path)), work_path_(std::move(work_path)), db_(db), setup_(std::move(setup)) {}

SqliteSink::~SqliteSink() {
  if (!closed_) abandon();
}

bool SqliteSink::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return fail(why);
}

bool SqliteSink::fail(std::string_view what) {
  if (!failed_) {
    failed_ = true;
    error_ = work_path_ + ": " + std::string(what);
  }
  return false;
}

SqliteSink::Table* SqliteSink::table(size_t fields) {
  auto it = tables_.find(fields);
  if (it != tables_.end()) return &it->second;
  Table t;
  t.fields = std::min(fields, kMaxTableFields);
  t.rest = fields > kMaxTableFields;
  const std::vector<std::string> names =
      column_names(t.rest ? std::vector<std::string>() : setup_.field_names, t.fields);
  std::string create = "CREATE TABLE " + quoted_identifier(table_name(fields)) + " (";
  std::string insert = "INSERT INTO " + quoted_identifier(table_name(fields)) + " VALUES (";
  size_t params = 0;
  auto column = [&](const std::string& name, const char* type) {
    if (params > 0) {
      create += ", ";
      insert += ", ";
    }
    create += quoted_identifier(name) + " " + type;
    insert += "?" + std::to_string(++params);
  };
  for (const std::string& n : names) column(cp437_text(n), "TEXT");
  if (t.rest) column("_rest", "TEXT");
  column(std::string(kOffsetColumn), "INTEGER");
  column(std::string(kGenerationColumn), "INTEGER");
  column(std::string(kFieldsColumn), "INTEGER");
  column(std::string(kRealignedColumn), "TEXT");
  if (!exec(create + ")")) return nullptr;
  t.columns = params;
  // As many rows per statement as the library's limits on bound values and on the rows of one
  // VALUES list allow, at most kBatchRows.
  const size_t variables =
      static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  const size_t compound = static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_COMPOUND_SELECT, -1));
  t.batch = std::max<size_t>(
      1, std::min<size_t>({kBatchRows, kBatchValues / params, variables / params, compound}));
  std::string many = insert + ")";
  const std::string head = "INSERT INTO " + quoted_identifier(table_name(fields)) + " VALUES ";
  if (t.batch > 1) {
    many = head;
    for (size_t r = 0; r < t.batch; ++r) {
      many += r == 0 ? "(" : ", (";
      for (size_t c = 0; c < params; ++c) many += c == 0 ? "?" : ", ?";
      many += ")";
    }
  }
  if (sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &t.insert_one, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, many.c_str(), -1, &t.insert_many, nullptr) != SQLITE_OK) {
    fail(sqlite3_errmsg(db_));
    sqlite3_finalize(t.insert_one);
    sqlite3_finalize(t.insert_many);
    return nullptr;
  }
  t.arena.resize(kArenaBytes);
  t.cells.reserve(t.batch * t.columns);
  return &tables_.emplace(fields, std::move(t)).first->second;
}

bool SqliteSink::take(const DecodedRecord& record) {
  // A database that fails stops taking rows but never stops the scan: the record files go on,
  // and close() reports the failure.
  if (failed_) return true;
  const size_t n = record.field_count();
  const Realigner* r = setup_.realigner;
  if (r != nullptr && r->off_shape(n)) {
    const std::optional<Alignment> a = r->align(record);
    if (setup_.tally != nullptr) setup_.tally->count(n, *r, a);
    if (a) {
      if (Table* t = table(r->columns())) insert(*t, record, &*a);
      return true;
    }
  }
  if (Table* t = table(n)) insert(*t, record, nullptr);
  return true;
}

bool SqliteSink::insert(Table& t, const DecodedRecord& record, const Alignment* realigned) {
  const size_t n = realigned != nullptr ? realigned->values.size() : record.field_count();
  auto value = [&](size_t i) -> std::span<const uint8_t> {
    if (realigned == nullptr) return record.field(i);
    const std::string& v = realigned->values[i];
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  };
  // Every value is converted into the arena, where it stays until its batch is stored.
  std::string marker;
  if (realigned != nullptr) marker = cp437_text(setup_.realigner->marker(*realigned));
  size_t bound = marker.size();
  for (size_t i = 0; i < n; ++i) {
    bound += i < t.fields ? kUtf8Growth * value(i).size() : csv_field_bound(value(i).size(), true);
  }
  if (t.used + bound > t.arena.size()) {
    if (!store(t)) return false;
    if (bound > t.arena.size()) t.arena.resize(bound);
  }
  uint8_t* const base = t.arena.data() + t.used;
  uint8_t* out = base;
  auto text = [&](uint8_t* from) { t.cells.push_back({from, out - from}); };
  for (size_t i = 0; i < std::min(n, t.fields); ++i) {
    uint8_t* from = out;
    const std::span<const uint8_t> v = value(i);
    out += ascii_only(v) ? static_cast<size_t>(std::copy(v.begin(), v.end(), out) - out)
                         : encode_cp437_as_utf8(v.data(), v.size(), out);
    text(from);
  }
  if (t.rest) {
    uint8_t* from = out;
    for (size_t i = t.fields; i < n; ++i) {
      if (i > t.fields) *out++ = ',';
      out += encode_csv_field(record.field(i).data(), record.field(i).size(), true, out);
    }
    text(from);
  }
  t.cells.push_back({nullptr, record.offset});
  t.cells.push_back({nullptr, record.generation});
  t.cells.push_back({nullptr, static_cast<int64_t>(record.field_count())});
  uint8_t* from = out;
  out = std::copy(marker.begin(), marker.end(), out);
  text(from);
  t.used += static_cast<size_t>(out - base);
  ++t.rows;
  ++rows_[record.field_count()];
  return t.cells.size() < t.batch * t.columns || store(t);
}

bool SqliteSink::bind_row(sqlite3_stmt* s, int first, const Cell* cells, size_t columns) {
  for (size_t c = 0; c < columns; ++c) {
    const int param = first + static_cast<int>(c);
    const int rc = cells[c].text != nullptr
                       ? sqlite3_bind_text(s, param, reinterpret_cast<const char*>(cells[c].text),
                                           static_cast<int>(cells[c].number), SQLITE_STATIC)
                       : sqlite3_bind_int64(s, param, cells[c].number);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  }
  return true;
}

bool SqliteSink::store(Table& t) {
  const size_t waiting = t.cells.size() / t.columns;
  bool ok = !failed_;
  if (ok && waiting == t.batch) {
    ok = bind_row(t.insert_many, 1, t.cells.data(), t.cells.size());
    if (ok && sqlite3_step(t.insert_many) != SQLITE_DONE) ok = fail(sqlite3_errmsg(db_));
    sqlite3_reset(t.insert_many);
  } else {
    for (size_t r = 0; ok && r < waiting; ++r) {
      ok = bind_row(t.insert_one, 1, t.cells.data() + r * t.columns, t.columns);
      if (ok && sqlite3_step(t.insert_one) != SQLITE_DONE) ok = fail(sqlite3_errmsg(db_));
      sqlite3_reset(t.insert_one);
    }
  }
  t.cells.clear();
  t.used = 0;
  return ok;
}

void SqliteSink::candidate_skipped(const CandidateSkipped& e) {
  if (failed_ || skipped_ == nullptr) return;
  const std::string_view why = skip_reason_text(e.reason);
  sqlite3_bind_int64(skipped_, 1, e.offset);
  sqlite3_bind_text(skipped_, 2, why.data(), static_cast<int>(why.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(skipped_);
  sqlite3_reset(skipped_);
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
}

void SqliteSink::add_salvage(std::string_view key, std::string_view value) {
  salvage_.emplace_back(key, value);
}

bool SqliteSink::insert_texts(const char* name, std::string_view text) {
  if (!exec(std::string("CREATE TABLE ") + name + " (text TEXT)")) return false;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, (std::string("INSERT INTO ") + name + " VALUES (?1)").c_str(), -1, &s,
                         nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db_));
  }
  sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE || fail(sqlite3_errmsg(db_));
}

void SqliteSink::finish_statements() {
  for (auto& [fields, t] : tables_) {
    sqlite3_finalize(t.insert_one);
    sqlite3_finalize(t.insert_many);
    t.insert_one = t.insert_many = nullptr;
  }
  sqlite3_finalize(skipped_);
  skipped_ = nullptr;
}

bool SqliteSink::close() {
  if (closed_) return !failed_;
  // The dominant table: the realigner's shape, else the name list's count when it has rows,
  // else the most rows (the smaller count on a tie).
  size_t dominant = setup_.realigner != nullptr ? setup_.realigner->columns() : 0;
  if (tables_.count(dominant) == 0) {
    dominant = 0;
    const size_t named = setup_.field_names.size();
    if (tables_.count(named) != 0 && named > 0) {
      dominant = named;
    } else {
      int64_t most = 0;
      for (const auto& [fields, t] : tables_) {
        if (t.rows > most) {
          most = t.rows;
          dominant = fields;
        }
      }
    }
  }
  bool ok = !failed_;
  for (auto& [fields, t] : tables_) ok = ok && store(t);
  finish_statements();
  if (ok && dominant != 0) {
    ok = exec("ALTER TABLE " + quoted_identifier(table_name(dominant)) + " RENAME TO records");
  }
  ok = ok && insert_texts("design", design_) && insert_texts("programming", programming_);
  if (ok) add_salvage("dominant table fields", std::to_string(dominant));
  ok = ok && exec("CREATE TABLE salvage (key TEXT, value TEXT)");
  if (ok) {
    sqlite3_stmt* s = nullptr;
    ok = sqlite3_prepare_v2(db_, "INSERT INTO salvage VALUES (?1, ?2)", -1, &s, nullptr) ==
             SQLITE_OK ||
         fail(sqlite3_errmsg(db_));
    for (size_t i = 0; ok && i < salvage_.size(); ++i) {
      const auto& [key, value] = salvage_[i];
      sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_text(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      ok = sqlite3_step(s) == SQLITE_DONE || fail(sqlite3_errmsg(db_));
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  ok = ok && exec("COMMIT");
  const int rc = sqlite3_close(db_);
  db_ = nullptr;
  closed_ = true;
  if (ok && rc != SQLITE_OK) ok = fail("the database could not be closed");
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(work_path_, path_, ec);
    if (ec) ok = fail(ec.message());
  }
  if (!ok) std::filesystem::remove(work_path_, ec);
  if (ok) dominant_ = dominant;
  return ok;
}

void SqliteSink::abandon() {
  finish_statements();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  closed_ = true;
  std::error_code ec;
  std::filesystem::remove(work_path_, ec);
}

}  // namespace kx
