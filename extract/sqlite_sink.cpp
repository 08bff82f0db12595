// The SQLite database of a run: tables made on first use, rows bound to prepared statements.
#include "extract/sqlite_sink.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "extract/column_names.h"
#include "extract/line_format.h"
#include "extract/summary.h"
#include "platform/host_names.h"

namespace kx {
namespace {

// Room for the converted texts of one batch; a larger row gets room of its own.
constexpr size_t kArenaBytes = 256 * 1024;
// Room for the converted texts of all tables' waiting rows together, whatever their number.
constexpr size_t kArenaBudget = 8 << 20;
// A parcel goes to the writer once it holds this many text bytes, cells or steps: large enough
// that handing over costs nothing beside the rows, small enough that kInFlight of them are
// little memory.
constexpr size_t kParcelBytes = 256 * 1024;
constexpr size_t kParcelCells = 16 * 1024;
constexpr size_t kParcelSteps = 1024;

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

std::unique_ptr<SqliteSink> SqliteSink::create(FileServices& files, const std::string& dos_path,
                                               Setup setup, std::string* error) {
  // Messages name the database by the user's name for it, never its working name.
  const std::string shown = name_to_host(dos_path);
  if (const std::string why = files.prepare_library_file(dos_path); !why.empty()) {
    *error = shown + ": " + why;
    return nullptr;
  }
  auto vfs = std::make_unique<SqliteVfs>(files, dos_path, SqliteVfs::Use::kBuild);
  sqlite3* db = nullptr;
  if (const int rc = vfs->open(&db); rc != SQLITE_OK) {
    *error = shown + ": " +
             plain_reason(db, vfs->last_error(),
                          db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    files.drop_library_file(dos_path);
    return nullptr;
  }
  std::unique_ptr<SqliteSink> sink(
      new SqliteSink(files, std::move(vfs), dos_path, shown, db, std::move(setup)));
  sqlite3_stmt* skipped = nullptr;
  // A new file written by this process alone, committed once: no journal to keep, no sync
  // before the end (close() puts a complete file in place by renaming it).
  if (!sink->exec("PRAGMA page_size=65536") || !sink->exec("PRAGMA journal_mode=OFF") ||
      !sink->exec("PRAGMA synchronous=OFF") || !sink->exec("PRAGMA locking_mode=EXCLUSIVE") ||
      !sink->exec("BEGIN") ||
      !sink->exec(
          "CREATE TABLE skipped (offset INTEGER, reason TEXT, length INTEGER, bytes BLOB)") ||
      sqlite3_prepare_v2(db, "INSERT INTO skipped VALUES (?1, ?2, ?3, ?4)", -1, &skipped,
                         nullptr) != SQLITE_OK) {
    if (sink->error_.empty()) sink->fail(sqlite3_errmsg(db));
    *error = sink->error_;
    sink->abandon();
    return nullptr;
  }
  sink->writer_ =
      std::make_unique<SqliteWriter>(db, *sink->vfs_, shown, sink->setup_.field_names, skipped,
                                     sink->setup_.realigned, sink->setup_.repaired_column);
  if (!sink->writer_->start(error)) {
    sink->abandon();
    return nullptr;
  }
  return sink;
}

SqliteSink::SqliteSink(FileServices& files, std::unique_ptr<SqliteVfs> vfs, std::string dos_path,
                       std::string shown, sqlite3* db, Setup setup)
    : files_(files),
      vfs_(std::move(vfs)),
      dos_path_(std::move(dos_path)),
      path_(std::move(shown)),
      db_(db),
      setup_(std::move(setup)) {}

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
    error_ = path_ + ": " + plain_reason(db_, vfs_->last_error(), what);
  }
  return false;
}

SqliteSink::Table& SqliteSink::table(size_t fields, bool realigned) {
  auto it = tables_.find(fields);
  if (it != tables_.end()) return it->second;
  const bool reserved = fields == setup_.field_names.size() || realigned;
  const size_t columns = writer_->shape(fields).fields;
  if (!reserved && columns > budget_left_) {
    fields = kOtherShapes;
    it = tables_.find(fields);
    if (it != tables_.end()) return it->second;
  } else if (!reserved) {
    budget_left_ -= columns;
  }
  Table t;
  t.fields = fields;
  t.shape = writer_->shape(fields);
  parcel_.steps.push_back({.kind = SqliteParcel::Kind::kTable, .fields = fields});
  return tables_.emplace(fields, std::move(t)).first->second;
}

bool SqliteSink::take(const PlacedRecord& record) {
  // A database that fails stops taking rows but never stops the scan: the record files go on,
  // and close() reports the failure.
  if (!taking()) return true;
  insert(table(record.shape, record.how == Placement::kRealigned), record);
  return true;
}

void SqliteSink::insert(Table& t, const PlacedRecord& record) {
  const size_t n = record.field_count();
  const DecodedRecord& stored = record.stored;
  const size_t fields = t.shape.fields;
  // Every value is converted into the arena, where it stays until its batch is handed over.
  // The marker goes to the column of what made it: _realigned or _repaired.
  const bool repaired = record.how == Placement::kRepaired;
  const std::string marker = cp437_text(record.marker);
  size_t bound = marker.size() + kUtf8Growth * record.rest.size() + 1;
  for (size_t i = 0; i < n; ++i) {
    const size_t len = record.value(i).size();
    bound += i < fields ? kUtf8Growth * len : csv_field_bound(len, true);
  }
  if (t.used + bound > t.arena.size()) {
    // The arena grows as its table's rows need it, up to kArenaBytes (or the one row larger
    // than that), so that a table of a few rows costs a few rows.
    if (t.used > 0 && t.used + bound > kArenaBytes) store(t);
    if (t.used + bound > t.arena.size()) {
      const size_t want = std::max(t.used + bound, std::min(kArenaBytes, 2 * t.arena.size()));
      // All arenas together stay within kArenaBudget: past it the other tables' waiting rows
      // are stored as they are (one statement a row) and their arenas given back.
      if (arenas_ - t.arena.size() + want > kArenaBudget) {
        for (auto& [fields, other] : tables_) {
          if (&other == &t) continue;
          store(other);
          arenas_ -= other.arena.size();
          std::vector<uint8_t>().swap(other.arena);
        }
      }
      arenas_ += want - t.arena.size();
      t.arena.resize(want);
    }
  }
  uint8_t* const arena = t.arena.data();
  uint8_t* out = arena + t.used;
  auto text = [&](uint8_t* from) {
    t.cells.push_back({static_cast<size_t>(from - arena), out - from});
  };
  for (size_t i = 0; i < std::min(n, fields); ++i) {
    uint8_t* from = out;
    const std::span<const uint8_t> v = record.value(i);
    out += ascii_only(v) ? static_cast<size_t>(std::copy(v.begin(), v.end(), out) - out)
                         : encode_cp437_as_utf8(v.data(), v.size(), out);
    text(from);
  }
  if (t.shape.rest) {
    uint8_t* from = out;
    for (size_t i = fields; i < n; ++i) {
      if (i > fields) *out++ = ',';
      const std::span<const uint8_t> v = record.value(i);
      out += encode_csv_field(v.data(), v.size(), true, out);
    }
    // A realigned row's rest is a CSV line of stored bytes already: in UTF-8 as every value.
    if (!record.rest.empty()) {
      if (n > fields) *out++ = ',';
      out += encode_cp437_as_utf8(reinterpret_cast<const uint8_t*>(record.rest.data()),
                                  record.rest.size(), out);
    }
    text(from);
  }
  t.cells.push_back({SqliteCell::kNumber, stored.offset});
  t.cells.push_back({SqliteCell::kNumber, stored.generation});
  t.cells.push_back({SqliteCell::kNumber, static_cast<int64_t>(stored.field_count())});
  uint8_t* from = out;
  if (!repaired) out = std::copy(marker.begin(), marker.end(), out);
  text(from);
  if (setup_.repaired_column) {
    from = out;
    if (repaired) out = std::copy(marker.begin(), marker.end(), out);
    text(from);
  }
  t.used = static_cast<size_t>(out - arena);
  ++t.rows;
  ++rows_[stored.field_count()];
  if (t.cells.size() == t.shape.batch * t.shape.columns) store(t);
}

void SqliteSink::store(Table& t) {
  if (t.cells.empty()) return;
  SqliteParcel& p = parcel_;
  const size_t base = p.texts.size();
  p.steps.push_back({.kind = SqliteParcel::Kind::kRows,
                     .fields = t.fields,
                     .first = p.cells.size(),
                     .rows = t.cells.size() / t.shape.columns});
  p.texts.insert(p.texts.end(), t.arena.begin(), t.arena.begin() + t.used);
  const size_t first = p.cells.size();
  p.cells.resize(first + t.cells.size());
  SqliteCell* to = p.cells.data() + first;
  for (const SqliteCell& c : t.cells) {
    *to = c;
    if (c.at != SqliteCell::kNumber) to->at += base;
    ++to;
  }
  t.cells.clear();
  t.used = 0;
  send(false);
}

void SqliteSink::send(bool now) {
  const SqliteParcel& p = parcel_;
  if (p.steps.empty()) return;
  if (now || p.texts.size() >= kParcelBytes || p.cells.size() >= kParcelCells ||
      p.steps.size() >= kParcelSteps) {
    writer_->send(parcel_);
  }
}

void SqliteSink::skipped(const CandidateSkipped& e) {
  if (!taking()) return;
  SqliteParcel& p = parcel_;
  const bool kept = !e.bytes.empty();
  p.steps.push_back({.kind = SqliteParcel::Kind::kSkipped,
                     .offset = e.offset,
                     .reason = e.reason,
                     .first = p.texts.size(),
                     .rows = e.bytes.size(),
                     .length = e.length,
                     .kept = kept});
  p.texts.insert(p.texts.end(), e.bytes.begin(), e.bytes.end());
  send(false);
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

void SqliteSink::stop_writer(bool drop) {
  if (!writer_) return;
  writer_->finish(drop);
  if (writer_->failed() && !failed_) {
    failed_ = true;
    error_ = writer_->error();
  }
  writer_.reset();
}

bool SqliteSink::close() {
  if (closed_) return !failed_;
  // The table's shape, as the run decided it, becomes `records` when it has a table of its own.
  const size_t dominant = tables_.count(table_shape_) != 0 ? table_shape_ : 0;
  // The rows still waiting go to the writer in table order; once it has stored them and ended,
  // the rest is done on this thread.
  for (auto& [fields, t] : tables_) store(t);
  send(true);
  stop_writer(false);
  bool ok = !failed_;
  if (ok && dominant != 0) {
    ok = exec("ALTER TABLE " + quoted_identifier(record_table_name(dominant)) +
              " RENAME TO records");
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
  if (ok) {
    if (const int error = files_.finish_library_file(dos_path_); error != 0) {
      ok = fail(std::strerror(error));
    }
  }
  if (!ok) files_.drop_library_file(dos_path_);
  if (ok) dominant_ = dominant;
  return ok;
}

void SqliteSink::abandon() {
  stop_writer(true);
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  closed_ = true;
  files_.drop_library_file(dos_path_);
}

bool is_salvage_database(FileServices& files, const std::string& dos_path) {
  SqliteVfs vfs(files, dos_path, SqliteVfs::Use::kInspect);
  sqlite3* db = nullptr;
  bool ours = false;
  if (vfs.open(&db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM salvage WHERE key = ?1", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text(s, 1, kProgramVersionKey, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s, 0);
      ours =
          text != nullptr &&
          std::string_view(reinterpret_cast<const char*>(text)).starts_with(kProgramVersionPrefix);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return ours;
}

}  // namespace kx
